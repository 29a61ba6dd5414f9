#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The layer meta-vindle2 in both its forms against check_layer.py: each
form as it is must pass, and each broken copy in BROKEN must fail the rule
it breaks.  Then release-form's refusals.

usage: rules_test.py SOURCE WORK [check_layer.py options: --program ELF
                                  --provided RECIPE=FOLDER]
"""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import checker  # noqa: E402  pylint: disable=wrong-import-position
PROGRAM = "recipes-web/vindle2/vindle2.bb"
PROVIDER = "recipes-platform/vindle-platform/vindle-platform.bb"
SOURCE_INC = "recipes-web/vindle2/vindle2-source.inc"
LAYER_CONF = "conf/layer.conf"
CGI_BIN = 'VINDLE_CGI_BIN_DIR ??= "/www/pages/cgi-bin"'
SKIP = "python () {\n    if not d.getVar('EXTERNALSRC')"
ANONYMOUS_LS_REMOTE = """
python () {
    import subprocess
    uri = d.getVar('VINDLE2_GIT_URI')
    d.setVar('SRCREV', subprocess.check_output(['git', 'ls-remote', uri]).split()[0].decode())
}
"""

# form, rule that must fail, file, text in it, what it becomes (None: the
# file is gone).  Each is a fault a recipe or layer once had, or one a
# change could bring back.
BROKEN = [
    ("checkout", "readme", "README", None, None),
    ("release", "readme", "README", None, None),
    ("checkout", "readme", "README", "in the project's guide, docs/deployment.md",
     "in the project's README.md"),
    ("checkout", "readme", "README", "\nvindle2 maintainers <maintainers@", "\nvindle2 maintainers <"),
    ("checkout", "security", "SECURITY.md", None, None),
    ("release", "security", "SECURITY.md", None, None),
    ("release", "homepage vindle2", SOURCE_INC, "\nHOMEPAGE = ", "\n# HOMEPAGE = "),
    ("release", "homepage vindle-platform", SOURCE_INC, 'HOMEPAGE = "https://',
     'HOMEPAGE = "https://www.'),
    ("checkout", "cve-product vindle-platform", PROVIDER,
     'CVE_PRODUCT = "vindle2_project:vindle-platform-stand-ins"\n', ""),
    ("checkout", "cve-product vindle2", PROGRAM, 'CVE_PRODUCT = "vindle2_project:vindle2"',
     'CVE_PRODUCT = "vindle2_project:vindle-platform-stand-ins"'),
    ("checkout", "source-folder vindle2", PROGRAM, "inherit cmake pkgconfig\n",
     'inherit cmake pkgconfig\nS = "${WORKDIR}/git"\n'),
    ("checkout", "source-folder vindle2", PROGRAM, "inherit cmake pkgconfig\n",
     'inherit cmake pkgconfig\nS = "${WORKDIR}/vindle2-${PV}"\n'),
    ("release", "source-folder vindle-platform", PROVIDER, 'BPN = "vindle2"\n', ""),
    ("release", "downloads-hashed vindle2", SOURCE_INC, "SRC_URI[sha256sum]", "SRC_URI[md5sum]"),
    ("release", "downloads-hashed vindle2", SOURCE_INC, 'SRC_URI[sha256sum] = "',
     'SRC_URI[sha256sum] = "' + "0" * 64 + '"\nSRC_URI[unused] = "'),
    ("checkout", "downloads-hashed vindle2", SOURCE_INC, 'SRC_URI = ""',
     'SRC_URI = "git://git.host.invalid/vindle2.git;protocol=https;branch=main"\n'
     'SRCREV = "v1.0.0"'),
    ("checkout", "no-autorev-srcpv vindle2", SOURCE_INC, 'SRC_URI = ""',
     'SRC_URI = "git://git.host.invalid/vindle2.git;protocol=https;branch=main"\n'
     'SRCREV ??= "${AUTOREV}"'),
    ("checkout", "no-autorev-srcpv vindle2", SOURCE_INC, 'PV = "1.0.0"', 'PV = "1.0.0+git${SRCPV}"'),
    ("checkout", "no-network-at-parse vindle2", PROGRAM, "inherit cmake pkgconfig\n",
     'inherit cmake pkgconfig\nPR = "r${@bb.fetch2.get_srcrev(d)}"\n'),
    ("checkout", "no-network-at-parse vindle2", PROGRAM, "inherit cmake pkgconfig\n",
     "inherit cmake pkgconfig\n" + ANONYMOUS_LS_REMOTE),
    ("checkout", "layer", LAYER_CONF, 'COMPAT_vindle2 = "scarthgap wrynose"',
     'COMPAT_vindle2 = "scarthgap"'),
    ("checkout", "layer", LAYER_CONF, 'COMPAT_vindle2 = "scarthgap wrynose"',
     'COMPAT_vindle2 = "scarthgap wrynoze"'),
    ("checkout", "layer", LAYER_CONF, 'LAYERSERIES_COMPAT_vindle2 =', "#"),
    ("checkout", "layer", LAYER_CONF, 'BBFILE_COLLECTIONS += "vindle2"', ""),
    ("checkout", "layer", LAYER_CONF, '"^${LAYERDIR}/"', '"^${LAYERDIR}/recipes-none/"'),
    ("checkout", "layer-dependencies", LAYER_CONF, '"core openembedded-layer"', '"core"'),
    ("checkout", "layer-dependencies", LAYER_CONF, '"core openembedded-layer"',
     '"openembedded-layer"'),
    ("checkout", "layer-dependencies", PROGRAM, "glib-2.0 jansson", "glib-2.0 jansson libfoo"),
    ("checkout", "provider", PROVIDER, '\nPROVIDES = "virtual/vindle-platform"',
     '\nPROVIDES = "virtual/vindle-platforms"'),
    ("checkout", "provider", PROVIDER, "-DVINDLE_BUILD_PROGRAM=OFF ", ""),
    ("checkout", "provider", PROVIDER, " -DVINDLE_REPRODUCIBLE_PATHS=OFF", ""),
    ("checkout", "program-options", PROGRAM, "-DVINDLE_BUILD_PLATFORM=OFF ", ""),
    ("checkout", "program-options", PROGRAM, "-DVINDLE_BUILD_PLATFORM=OFF ",
     "-DVINDLE_BUILD_PLATFORM=ON "),
    ("checkout", "program-options", PROGRAM, "-DBUILD_TESTING=OFF ", ""),
    ("checkout", "program-options", PROGRAM, "-DVINDLE_REPRODUCIBLE_PATHS=OFF ", ""),
    ("checkout", "needed", PROGRAM, '"virtual/vindle-platform glib-2.0 jansson"',
     '"virtual/vindle-platform jansson"'),
    ("checkout", "needed", PROGRAM, '"virtual/vindle-platform glib-2.0 jansson"',
     '"glib-2.0 jansson"'),
    ("checkout", "cgi-bin", PROGRAM, CGI_BIN, 'VINDLE_CGI_BIN_DIR ??= "${libdir}/cgi-bin"'),
    ("checkout", "cgi-bin", PROGRAM, CGI_BIN, 'VINDLE_CGI_BIN_DIR = "/www/pages/cgi-bin"'),
    ("checkout", "cgi-bin", PROGRAM, 'FILES:${PN} += "${VINDLE_CGI_BIN_DIR}/vindle2.cgi"', ""),
    ("checkout", "licence vindle2", PROGRAM, "md5=", "md5=0"),
    ("checkout", "licence vindle-platform", PROVIDER, 'LICENSE = "MIT"', 'LICENSE = "BSD"'),
    ("checkout", "form vindle2", SOURCE_INC, 'PV = "1.0.0"', 'PV = "1.0.1"'),
    ("checkout", "form vindle2", SOURCE_INC, SKIP, "python () {\n    if False"),
    ("release", "form vindle2", SOURCE_INC, 'SRC_URI = "${VINDLE2_RELEASE_URL}/',
     'SRC_URI = "https://downloads.host.invalid/'),
]


def tarball(source, folder, top, version):
    """A release tarball as git archive makes it, of the files the
    recipes and release-form read."""
    path = os.path.join(folder, f"vindle2-{version}.tar.gz")
    os.makedirs(folder)
    checker.write_tarball(path, top, source)
    return path


def break_file(path, old, new):
    """Replaces OLD, which must be in PATH once, with NEW; with OLD None,
    removes the file.  False when there is nothing to break."""
    if old is None:
        if not os.path.isfile(path):
            return False
        os.remove(path)
        return True
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    if text.count(old) != 1:
        return False
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text.replace(old, new))
    return True


def release_form(source, *arguments):
    return subprocess.run(["bash", os.path.join(source, "firmware/yocto/release-form"), *arguments],
                          capture_output=True, text=True, check=False)


def check(source, layer, form, tarball_path, extra):
    command = [sys.executable, os.path.join(HERE, "check_layer.py"), layer, "--form", form,
               "--source", source, "--tarball", tarball_path, *extra]
    return subprocess.run(command, capture_output=True, text=True, check=False)


def main():
    source, work, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    version = "1.0.0"
    good = tarball(source, os.path.join(work, "good"), f"vindle2-{version}", version)
    layers = {"checkout": os.path.join(source, "firmware/yocto/meta-vindle2"),
              "release": os.path.join(work, "release")}
    made = release_form(source, "https://downloads.host.invalid/vindle2/", version, good,
                        layers["release"])
    failed = 0
    if made.returncode != 0:
        print(f"release-form failed:\n{made.stdout}{made.stderr}")
        return 1
    for form, layer in layers.items():
        result = check(source, layer, form, good, extra)
        if result.returncode != 0:
            print(f"the {form} form fails:\n{result.stdout}")
            failed = 1
    for number, (form, rule, name, old, new) in enumerate(BROKEN):
        copy = os.path.join(work, f"broken-{number}")
        shutil.copytree(layers[form], copy)
        path = os.path.join(copy, name)
        if not break_file(path, old, new):
            print(f"broken copy {number}: {name} does not hold {old!r} once")
            failed = 1
            continue
        result = check(source, copy, form, good, extra)
        fails = [line for line in result.stdout.splitlines() if line.startswith(f"FAILS {rule}:")]
        if result.returncode != 1 or not fails:
            print(f"broken copy {number} ({form}, {name}: {old!r} -> {new!r}) does not fail "
                  f"{rule}:\n{result.stdout}")
            failed = 1
        elif old is None:
            print(f"{rule}: rejects a layer without {name}")
        else:
            print(f"{rule}: rejects {name}: {old.strip()!r} -> {new.strip()!r}")
    failed |= refusals(source, work, version, good)
    return failed


def refusals(source, work, version, good):
    """release-form writes nothing it cannot stand behind."""
    other_top = tarball(source, os.path.join(work, "other-top"), "vindle2", version)
    older = tarball(source, os.path.join(work, "older"), "vindle2-0.9.0", "0.9.0")
    junk = os.path.join(work, "junk", f"vindle2-{version}.tar.gz")
    os.makedirs(os.path.dirname(junk))
    with open(junk, "w", encoding="utf-8") as handle:
        handle.write("not a tarball\n")
    full = os.path.join(work, "full")
    os.makedirs(full)
    open(os.path.join(full, "something"), "w", encoding="utf-8").close()
    url = "https://downloads.host.invalid/vindle2"
    cases = [
        ("no address", ["", version, good], "not an address"),
        ("a placeholder word", ["vindle2-releases", version, good], "not an address"),
        ("a version of another form", [url, "v1.0.0", good], "not a version"),
        ("a tarball of another name", [url, "0.9.0", good], "not named"),
        ("a tarball with another top folder", [url, version, other_top],
         f"holds files outside vindle2-{version}/"),
        ("a tarball of another version", [url, "0.9.0", older], "holds version"),
        ("a file that is no tarball", [url, version, junk], "is not a gzip tarball"),
    ]
    failed = 0
    for number, (what, arguments, said) in enumerate(cases):
        dest = os.path.join(work, f"refused-{number}")
        result = release_form(source, *arguments, dest)
        if result.returncode == 0 or said not in result.stderr or os.path.exists(dest):
            print(f"release-form takes {what}: {result.returncode} {result.stderr}")
            failed = 1
    result = release_form(source, url, version, good, full)
    if result.returncode == 0 or os.listdir(full) != ["something"]:
        print(f"release-form writes into a folder that holds something: {result.stderr}")
        failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
