#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes musl or uClibc-ng versions of the libstdc++ target headers that the
glibc cross compiler configured for glibc, from the installed headers
themselves.

usage: libstdcxx_overlay.py musl|uclibc TARGET_HEADERS OUT

TARGET_HEADERS is the cross compiler's target folder of libstdc++ headers
(/usr/aarch64-linux-gnu/include/c++/N/aarch64-linux-gnu); OUT receives
bits/<name> for each header rewritten, to be searched before TARGET_HEADERS.
Each rewrite must change its header: a header of another GCC that no longer
reads as expected stops the build here rather than in the program.
"""
import re
import sys
from pathlib import Path


def no_glibc_version(text):
    # musl is no glibc of any version.
    return re.sub(r"__GLIBC_PREREQ\s*\(\s*\d+\s*,\s*\d+\s*\)", "0", text)


def posix_locale_type(text):
    # glibc's private name of the locale type; musl has only the POSIX one.
    return re.sub(r"\b__locale_t\b", "locale_t", text)


def own_ctype_masks(text):
    # glibc's ctype.h defines the _IS* class bits; musl has none.  Any
    # distinct bits serve: the program classifies no characters through a
    # locale, and musl has no C++ runtime whose tables they must match.
    bits = {}

    def bit(match):
        bits.setdefault(match.group(0), len(bits))
        return f"(1 << {bits[match.group(0)]})"

    return re.sub(r"\b_IS[a-z]+\b", bit, text)


def undefine(pattern):
    """A rewrite that turns each `#define NAME 1` whose NAME matches off."""

    def rewrite(text):
        return re.sub(
            rf"^#define ({pattern}) 1$", r"/* #undef \1 */", text, flags=re.MULTILINE
        )

    return rewrite


# Neither has pthread_cond_clockwait nor the clocklock calls.
PTHREAD_CLOCK = r"_GLIBCXX_USE_PTHREAD_\w*CLOCK\w*"
REWRITES = {
    "musl": {
        "os_defines.h": no_glibc_version,
        "c++locale.h": posix_locale_type,
        "ctype_base.h": own_ctype_masks,
        "c++config.h": undefine(PTHREAD_CLOCK),
    },
    # uClibc-ng calls itself glibc 2.2 and, with locale support, has glibc's
    # locale and ctype names; 1.0.35 lacks quick_exit and timespec_get.
    "uclibc": {
        "c++config.h": undefine(
            rf"{PTHREAD_CLOCK}|_GLIBCXX_HAVE_(AT_)?QUICK_EXIT|_GLIBCXX_HAVE_TIMESPEC_GET"
        ),
    },
}


def main(argv):
    if len(argv) != 4 or argv[1] not in REWRITES:
        sys.stderr.write(__doc__)
        return 2
    source, out = Path(argv[2]) / "bits", Path(argv[3]) / "bits"
    out.mkdir(parents=True, exist_ok=True)
    for name, rewrite in REWRITES[argv[1]].items():
        text = (source / name).read_text()
        changed = rewrite(text)
        if changed == text:
            print(f"{source / name}: nothing to rewrite for {argv[1]}", file=sys.stderr)
            return 1
        (out / name).write_text(changed)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
