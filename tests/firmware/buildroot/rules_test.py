#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The external tree and its release form pass check_tree.py, and each
broken copy of them, one fault at a time, fails the rule that is about it.

    rules_test.py SOURCE WORK

SOURCE is the source tree, WORK a folder of the test's own (emptied first).
The release is a tarball of the test's own, named and laid out as a
release's (vindle2-VERSION/ at its top), written by release-form.
"""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import checker  # noqa: E402  pylint: disable=wrong-import-position
CHECK = os.path.join(HERE, "check_tree.py")
BASE_URL = "https://releases.example.test/vindle2"

P = "package/vindle2/"
S = "package/vindle-platform-stand-ins/"
V = "package/vindle-platform/"
CHECKOUT_SITE = "VINDLE2_SITE = $(BR2_EXTERNAL_VINDLE2_PATH)/../..\nVINDLE2_SITE_METHOD = local\n"
CHECKOUT_VERSION = "_VERSION = $(shell sed -nE 's/^project.vindle2 VERSION"
DIRECTIVE = "# shellcheck source=SCRIPTDIR/../release-checks.sh"

# (rule, form, file, text, replacement): the copy of the tree in FORM with
# TEXT in FILE replaced must fail RULE.  The faults the old recipe had come
# first.
FAULTS = [
    ("hash", "checkout", P + "vindle2.mk", CHECKOUT_SITE,
     "VINDLE2_VERSION = v1.0.0\nVINDLE2_SITE = https://git.example/vindle2.git\n"
     "VINDLE2_SITE_METHOD = git\n"),
    ("host-cmake", "checkout", P + "Config.in", "\tselect BR2_HOST_CMAKE_AT_LEAST_3_25\n", ""),
    ("host-cmake", "checkout", S + "Config.in", "BR2_HOST_CMAKE_AT_LEAST_3_25", "BR2_HOST_CMAKE_AT_LEAST_3_24"),
    ("static-libs", "checkout", P + "Config.in", "\tdepends on !BR2_STATIC_LIBS # the platform libraries are shared\n", ""),
    ("static-libs", "checkout", S + "Config.in", "\tdepends on !BR2_STATIC_LIBS # shared libraries only\n", ""),
    ("virtual", "checkout", P + "Config.in", "\tdepends on BR2_PACKAGE_HAS_VINDLE_PLATFORM\n", ""),
    ("virtual", "checkout", S + "Config.in", "\tselect BR2_PACKAGE_HAS_VINDLE_PLATFORM\n", ""),
    ("virtual", "checkout", S + "Config.in", 'default "vindle-platform-stand-ins"', 'default "stand-ins"'),
    ("virtual", "checkout", S + "vindle-platform-stand-ins.mk",
     "VINDLE_PLATFORM_STAND_INS_PROVIDES = vindle-platform\n", ""),
    ("virtual", "checkout", V + "Config.in", "BR2_PACKAGE_HAS_VINDLE_PLATFORM\n\tbool\n",
     'BR2_PACKAGE_HAS_VINDLE_PLATFORM\n\tbool "vindle platform"\n'),
    ("virtual", "checkout", V + "Config.in", "\tdepends on BR2_PACKAGE_HAS_VINDLE_PLATFORM\n", ""),
    ("virtual", "checkout", V + "vindle-platform.mk", "virtual-package", "generic-package"),
    ("virtual", "checkout", P + "vindle2.mk", "= vindle-platform libglib2", "= libglib2"),
    ("needed", "checkout", P + "vindle2.mk", "= vindle-platform libglib2", "= libglib2"),
    ("needed", "checkout", P + "vindle2.mk", "libglib2 jansson", "libglib2"),
    ("needed", "checkout", S + "vindle-platform-stand-ins.mk",
     "VINDLE_PLATFORM_STAND_INS_PROVIDES = vindle-platform\n", ""),
    ("cgi-bin", "checkout", P + "vindle2.mk",
     "-DVINDLE_CGI_BIN_DIR=$(call qstrip,$(BR2_PACKAGE_VINDLE2_CGI_BIN_DIR))",
     "-DVINDLE_CGI_BIN_DIR=/usr/lib/cgi-bin"),
    ("cgi-bin", "checkout", P + "Config.in", 'default "/var/www/cgi-bin"', 'default "/usr/lib/cgi-bin"'),
    ("cgi-bin", "checkout", P + "Config.in", '\tstring "cgi-bin folder"', "\tstring"),
    ("spdx", "checkout", P + "vindle2.mk", "\n\n# SPDX-License-Identifier: MIT\n",
     "\n# SPDX-License-Identifier: MIT\n\n"),
    ("spdx", "checkout", S + "Config.in", "# SPDX-License-Identifier: MIT\n", ""),
    ("select-deps", "checkout", P + "Config.in", "\tdepends on BR2_USE_WCHAR # libglib2\n", ""),
    ("select-deps", "checkout", S + "Config.in", "\tdepends on BR2_USE_MMU # libglib2\n", ""),
    ("options", "checkout", P + "vindle2.mk", "\t-DVINDLE_BUILD_PLATFORM=OFF \\\n", ""),
    ("options", "checkout", P + "vindle2.mk", "\t-DBUILD_TESTING=OFF \\\n", ""),
    ("options", "checkout", S + "vindle-platform-stand-ins.mk", "-DVINDLE_BUILD_PROGRAM=OFF", "-DVINDLE_BUILD_PROGRAM=ON"),
    ("options", "checkout", S + "vindle-platform-stand-ins.mk", "INSTALL_STAGING = YES", "INSTALL_STAGING = NO"),
    ("kconfig", "checkout", P + "Config.in", "select BR2_PACKAGE_LIBGLIB2", "select BR2_PACKAGE_LIBGLIB"),
    ("kconfig", "checkout", "Config.in", 'source "$BR2_EXTERNAL_VINDLE2_PATH/package/vindle-platform-stand-ins/Config.in"\n', ""),
    ("external", "checkout", "external.desc", "name: VINDLE2", "name: VINDLE"),
    ("external", "checkout", "external.mk", "package/*/*.mk", "package/vindle2/*.mk"),
    ("hash", "checkout", P + "vindle2.hash", "  LICENSE", "  COPYING"),
    ("hash", "release", S + "vindle-platform-stand-ins.hash", "  vindle2-@VERSION@.tar.gz", "  vindle2.tar.gz"),
    ("hash", "release", P + "vindle2.hash", "sha256  @SHA256@  vindle2", "sha256  " + "0" * 64 + "  vindle2"),
    ("hash", "release", P + "vindle2.mk", "VINDLE2_VERSION = @VERSION@", "VINDLE2_VERSION = 0.9.0"),
    ("hash", "release", S + "vindle-platform-stand-ins.mk", "_SITE = " + BASE_URL, "_SITE = https://git.example/vindle2.git"),
    ("hash", "release", P + "vindle2.mk", "VINDLE2_SITE = " + BASE_URL + "\n",
     "VINDLE2_SITE = " + BASE_URL + "\nVINDLE2_SITE_METHOD = git\n"),
    ("version", "checkout", P + "vindle2.mk", "VINDLE2" + CHECKOUT_VERSION, "# VINDLE2" + CHECKOUT_VERSION),
    ("version", "checkout", S + "vindle-platform-stand-ins.mk", "STAND_INS" + CHECKOUT_VERSION,
     "STAND_INS_VERSION = 0.9.0\n# STAND_INS" + CHECKOUT_VERSION),
    ("cpe", "checkout", P + "vindle2.mk", "VINDLE2_CPE_ID_VALID = YES\n", ""),
    ("cpe", "checkout", S + "vindle-platform-stand-ins.mk",
     "VINDLE_PLATFORM_STAND_INS_CPE_ID_VENDOR = vindle2_project\n", ""),
    ("cpe", "checkout", P + "vindle2.mk", "VINDLE2_CPE_ID_VALID = YES\n",
     "VINDLE2_CPE_ID_VALID = YES\nVINDLE2_CPE_ID_VENDOR = vindle2_project\n"),
    ("cpe", "release", S + "vindle-platform-stand-ins.mk", "_CPE_ID_VENDOR = vindle2_project",
     "_CPE_ID_VENDOR = vindle2\nVINDLE_PLATFORM_STAND_INS_CPE_ID_PRODUCT = vindle2"),
    ("shellcheck-source", "checkout", "release-form", DIRECTIVE,
     "# shellcheck source=firmware/release-checks.sh"),
    ("shellcheck-source", "checkout", "release-form", DIRECTIVE,
     "# shellcheck source=SCRIPTDIR/release-checks.sh"),
]

# A program's libraries, as the firmware build finds them, and where each
# comes from, as the installs of its packages record them.
NEEDED = "libcgiparser.so.1 libzvlog.so.1 libvindle.so.1 libglib-2.0.so.0 libjansson.so.4 libc.so.6"
FILE_LIST = """vindle-platform-stand-ins,./usr/lib/libcgiparser.so.1
vindle-platform-stand-ins,./usr/lib/libzvlog.so.1
vindle-platform-stand-ins,./usr/lib/libvindle.so.1
libglib2,./usr/lib/libglib-2.0.so.0
jansson,./usr/lib/libjansson.so.4
"""

# release-form's arguments it must refuse, with the words it says why.
REFUSALS = [
    (["releases.example.test", "@VERSION@", "TARBALL"], "is not an address"),
    ([BASE_URL, "1.0", "TARBALL"], "is not a version"),
    ([BASE_URL, "9.9.9", "TARBALL"], "is not named vindle2-9.9.9.tar.gz"),
    ([BASE_URL, "@VERSION@", "WRONG_TOP"], "holds files outside vindle2-@VERSION@/"),
    ([BASE_URL, "@VERSION@", "OTHER_VERSION"], "holds version '9.9.9', not @VERSION@"),
    ([BASE_URL, "@VERSION@", "TARBALL", "FULL"], "is not empty"),
]


def copy_tree(source, tree, form, folder):
    """A copy of TREE in FOLDER to break, and the source it builds.  A
    checkout's copy is a checkout of its own, with the files the tree
    reads of it (its version, licence and the checks release-form shares),
    so that only the fault put in fails."""
    if form == "release":
        shutil.copytree(tree, folder)
        return folder, source
    copy = os.path.join(folder, "firmware", "buildroot")
    shutil.copytree(tree, copy)
    for name in ("CMakeLists.txt", "LICENSE", os.path.join("firmware", "release-checks.sh")):
        shutil.copy(os.path.join(source, name), os.path.join(folder, name))
    return copy, folder


def check(tree, source, release, extra=()):
    args = [sys.executable, CHECK, tree, source, "--needed", NEEDED, "--file-list", release["list"]]
    if release["form"] == "release":
        args += ["--release", release["tarball"], release["version"], BASE_URL]
    out = subprocess.run(args + list(extra), capture_output=True, text=True)
    return out.returncode, out.stdout + out.stderr


def main():
    source, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    version = checker.project_version(source)
    tarball = os.path.join(work, "vindle2-%s.tar.gz" % version)
    checker.write_tarball(tarball, "vindle2-" + version, source)
    file_list = os.path.join(work, "packages-file-list.txt")
    with open(file_list, "w") as f:
        f.write(FILE_LIST)
    release_form = os.path.join(source, "firmware", "buildroot", "release-form")
    released = os.path.join(work, "release")
    out = subprocess.run([release_form, BASE_URL, version, tarball, released],
                         capture_output=True, text=True)
    if out.returncode != 0:
        print("release-form failed:\n" + out.stderr)
        return 1
    trees = {"checkout": os.path.join(source, "firmware", "buildroot"), "release": released}
    failed = 0

    for form, tree in trees.items():
        release = {"form": form, "tarball": tarball, "version": version, "list": file_list}
        status, text = check(tree, source, release)
        if status != 0:
            print("the %s form fails its check:\n%s" % (form, text))
            failed = 1
        else:
            print("ok the %s form passes" % form)

    sha256 = checker.sha256_of(tarball)
    for n, (rule, form, name, text, replacement) in enumerate(FAULTS):
        copy, top = copy_tree(source, trees[form], form, os.path.join(work, "fault-%02d" % n))
        path = os.path.join(copy, name)
        text = text.replace("@VERSION@", version).replace("@SHA256@", sha256)
        with open(path) as f:
            content = f.read()
        what = "%s: %s in %s form: '%s'" % (rule, name, form, text.strip())
        if text not in content:
            print("FAILS %s is not in the tree any more: the table is out of date" % what)
            failed = 1
            continue
        with open(path, "w") as f:
            f.write(content.replace(text, replacement, 1))
        release = {"form": form, "tarball": tarball, "version": version, "list": file_list}
        status, out = check(copy, top, release)
        if status == 1 and ("FAILS %s:" % rule) in out:
            print("ok rejected, %s" % what)
            shutil.rmtree(os.path.join(work, "fault-%02d" % n))
        else:
            print("FAILS not rejected by rule %s: %s\n%s" % (rule, what, out))
            failed = 1

    wrong_top = os.path.join(work, "wrong", "vindle2-%s.tar.gz" % version)
    os.makedirs(os.path.dirname(wrong_top))
    checker.write_tarball(wrong_top, "vindle2", source)
    other_version = os.path.join(work, "other", "vindle2-%s.tar.gz" % version)
    os.makedirs(os.path.dirname(other_version))
    checker.write_tarball(other_version, "vindle2-" + version, source, "9.9.9")
    full = os.path.join(work, "full")
    os.makedirs(full)
    open(os.path.join(full, "old"), "w").close()
    places = {"TARBALL": tarball, "WRONG_TOP": wrong_top, "OTHER_VERSION": other_version,
              "@VERSION@": version}
    for args, words in REFUSALS:
        args = [places.get(a, a) for a in args]
        dest = full if args[-1] == "FULL" else os.path.join(work, "refused")
        args = args[:3] + [dest]
        out = subprocess.run([release_form] + args, capture_output=True, text=True)
        words = words.replace("@VERSION@", version)
        if out.returncode == 1 and words in out.stderr and not os.path.exists(
                os.path.join(work, "refused")):
            print("ok release-form refuses %s: %s" % (args[:3], words))
        else:
            print("FAILS release-form accepts %s (status %d, %s)" % (args, out.returncode,
                                                                     out.stderr.strip()))
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
