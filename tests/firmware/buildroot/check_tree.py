#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds the Buildroot external tree to the rules Buildroot's own tools
apply, as far as its files show them.

    check_tree.py TREE SOURCE [--release TARBALL VERSION BASE_URL]
                  [--needed "LIB ..." --file-list FILE]

TREE is the external tree (firmware/buildroot, or what release-form wrote),
SOURCE the source tree whose CMakeLists.txt and LICENSE it builds.  With
--release, TREE must be in release form, fetching TARBALL as VERSION from
BASE_URL.  With --needed, every library the program needs (its NEEDED
entries) must come from a package its _DEPENDENCIES reach; FILE maps each
installed file to the package that installed it, one "package,./path" a
line, as Buildroot's packages-file-list.txt does.

Config.in is parsed by Kconfiglib against buildroot-stub.in, which
declares the Buildroot symbols the tree refers to with the dependencies
Buildroot gives them.  The rules (RULES below) are reported as checker.py
reports them; the exit status is 1 when one fails.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from types import SimpleNamespace

import kconfiglib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import checker  # noqa: E402  pylint: disable=wrong-import-position
from checker import Rule  # noqa: E402  pylint: disable=wrong-import-position

HERE = os.path.dirname(os.path.abspath(__file__))
EXTERNAL = "VINDLE2"
PROGRAM = "vindle2"
VIRTUAL = "vindle-platform"
PROVIDER = "vindle-platform-stand-ins"
# The folders Buildroot's web servers serve CGI programs from: lighttpd's
# document root /var/www, BusyBox httpd's home /var/www/data.
SERVED_CGI_BIN = ("/var/www/cgi-bin", "/var/www/data/cgi-bin")
# What the toolchain package installs: the C library and its loader.
TOOLCHAIN_LIBRARY = re.compile(
    r"^(libc|libm|libdl|libpthread|librt|libgcc_s|ld-linux[-a-z0-9_]*)\.so")
TOOLCHAIN_FEATURES = ("BR2_USE_MMU", "BR2_USE_WCHAR", "BR2_INSTALL_LIBSTDCPP",
                      "BR2_TOOLCHAIN_HAS_THREADS", "BR2_TOOLCHAIN_GCC_AT_LEAST_10")
MK_HEADER = ["#" * 80, "#", None, "#", "#" * 80, ""]
# Each package's CPE ID as pkg-generic.mk builds it: the vendor, and the
# product by default the package's name.
CPE_VENDOR = "vindle2_project"
CPE_FIELDS = ("VALID", "PREFIX", "VENDOR", "PRODUCT", "VERSION", "UPDATE")
SHELLCHECK_SOURCE = re.compile(r"#\s*shellcheck\s+source=(\S+)")
SPDX = "# SPDX-License-Identifier: MIT"


def upper(package):
    return package.upper().replace("-", "_")


class Tree:
    def __init__(self, tree, source):
        self.tree = os.path.abspath(tree)
        self.source = os.path.abspath(source)

    def package_dir(self, package):
        return os.path.join(self.tree, "package", package)

    def packages(self):
        folder = os.path.join(self.tree, "package")
        return sorted(p for p in os.listdir(folder) if os.path.isdir(os.path.join(folder, p)))

    def mk_path(self, package):
        return os.path.join(self.package_dir(package), package + ".mk")

    def make_vars(self, package, names, config=None):
        """The variables NAMES as GNU make reads PACKAGE's .mk, with the
        infrastructure's macros left empty and CONFIG's BR2_ values."""
        config = config or {}
        lines = ['qstrip = $(strip $(subst ",,$(1)))',
                 "BR2_EXTERNAL_%s_PATH := %s" % (EXTERNAL, self.tree)]
        lines += ["%s := %s" % (k, v) for k, v in config.items()]
        lines.append("include %s" % self.mk_path(package))
        lines += ["$(info %s=$(strip $(%s)))" % (n, n) for n in names]
        lines.append("all: ; @:")
        with tempfile.NamedTemporaryFile("w", suffix=".mk", delete=False) as f:
            f.write("\n".join(lines) + "\n")
        try:
            out = subprocess.run(["make", "-s", "-f", f.name], capture_output=True, text=True)
        finally:
            os.unlink(f.name)
        if out.returncode != 0:
            raise RuntimeError("make cannot read %s: %s" % (self.mk_path(package), out.stderr))
        values = {}
        for line in out.stdout.splitlines():
            name, _, value = line.partition("=")
            values[name] = value
        return values

    def mk(self, package, config=None):
        p = upper(package)
        names = ["VERSION", "SITE", "SITE_METHOD", "SOURCE", "DL_SUBDIR", "LICENSE",
                 "LICENSE_FILES", "DEPENDENCIES", "PROVIDES", "CONF_OPTS", "INSTALL_STAGING",
                 "INSTALL_TARGET"] + ["CPE_ID_" + field for field in CPE_FIELDS]
        values = self.make_vars(package, [p + "_" + n for n in names], config)
        v = {n: values[p + "_" + n] for n in names}
        # What pkg-generic.mk makes of what the .mk leaves unset.
        if not v["SITE_METHOD"]:
            m = re.match(r"^([a-z][a-z0-9+.-]*)://", v["SITE"])
            v["SITE_METHOD"] = m.group(1) if m else ""
            if v["SITE_METHOD"] in ("http", "https", "ftp", "file"):
                v["SITE_METHOD"] = "wget" if v["SITE_METHOD"] != "file" else "file"
        if not v["SOURCE"] and v["VERSION"] and v["SITE_METHOD"] != "local":
            v["SOURCE"] = "%s-%s.tar.gz" % (package, v["VERSION"])
        return v

    def hashes(self, package):
        """{file: [sha256, ...]} of PACKAGE's .hash."""
        found = {}
        path = os.path.join(self.package_dir(package), package + ".hash")
        if not os.path.exists(path):
            return found
        with open(path) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 3 and fields[0] == "sha256":
                    found.setdefault(fields[2], []).append(fields[1])
        return found

    def project_version(self):
        with open(os.path.join(self.source, "CMakeLists.txt")) as f:
            text = f.read()
        minimum = re.search(r"cmake_minimum_required\(VERSION ([0-9]+)\.([0-9]+)", text)
        version = re.search(r"project\([^)]*VERSION ([0-9.]+)", text)
        return (minimum.group(1), minimum.group(2)), version.group(1)


# --- Kconfig -------------------------------------------------------------


def kconfig(tree):
    os.environ["BR2_EXTERNAL_%s_PATH" % EXTERNAL] = tree.tree
    kconf = kconfiglib.Kconfig(os.path.join(HERE, "buildroot-stub.in"), warn_to_stderr=False)
    return kconf


def configure(kconf, values):
    """Sets VALUES ({name: "y"/"n"/text}) in that order and returns the
    warnings Kconfiglib gave while every symbol was evaluated."""
    kconf.unset_values()
    del kconf.warnings[:]
    for name, value in values.items():
        kconf.syms[name].set_value(value)
    for sym in kconf.unique_defined_syms:
        sym.str_value
    return list(kconf.warnings)


def toolchain(**changes):
    values = {name: "y" for name in TOOLCHAIN_FEATURES}
    values["BR2_STATIC_LIBS"] = "n"
    values.update(changes)
    return values


def package_symbol(package):
    return "BR2_PACKAGE_" + upper(package)


def check_kconfig(c):
    t, kconf = c.tree, c.kconf()
    problems = []
    undefined = sorted(name for name, sym in kconf.syms.items() if not sym.nodes
                       and sym is not kconf.modules and name not in ("y", "m", "n"))
    if undefined:
        problems.append("refers to symbols nothing defines: " + " ".join(undefined))
    parsed = {os.path.relpath(os.path.join(kconf.srctree, f), t.tree)
              for f in kconf.kconfig_filenames}
    for package in t.packages():
        if os.path.join("package", package, "Config.in") not in parsed:
            problems.append("Config.in does not source package/%s/Config.in" % package)
    for package in (PROGRAM, PROVIDER):
        sym = kconf.syms.get(package_symbol(package))
        if sym is None or not sym.nodes or sym.orig_type != kconfiglib.BOOL:
            problems.append("no bool %s" % package_symbol(package))
    return problems


def enable(kconf, values, packages):
    """Enables PACKAGES over VALUES; the warnings and whether each is y."""
    values = dict(values)
    for package in packages:
        values[package_symbol(package)] = "y"
    warnings = configure(kconf, values)
    return warnings, {p: kconf.syms[package_symbol(p)].tri_value == 2 for p in packages}


def check_host_cmake(c):
    t, kconf = c.tree, c.kconf()
    problems = []
    (major, minor), _ = t.project_version()
    wanted = "BR2_HOST_CMAKE_AT_LEAST_%s_%s" % (major, minor)
    for package in (PROGRAM, PROVIDER):
        _, on = enable(kconf, alone(package, toolchain()), [package])
        if not on[package]:
            problems.append("%s cannot be enabled with every toolchain feature" % package)
            continue
        if kconf.syms[wanted].tri_value != 2:
            problems.append("%s does not select %s (CMakeLists.txt needs CMake %s.%s)"
                            % (package, wanted, major, minor))
    return problems


def alone(package, values):
    """VALUES with what PACKAGE needs beside it: the program a provider of
    the platform, a device's own, which asks nothing of the toolchain."""
    values = dict(values)
    if package == PROGRAM:
        values["BR2_PACKAGE_DEVICE_PLATFORM"] = "y"
    return values


def check_static_libs(c):
    kconf = c.kconf()
    problems = []
    for package in (PROGRAM, PROVIDER):
        _, on = enable(kconf, alone(package, toolchain(BR2_STATIC_LIBS="y")), [package])
        if on[package]:
            problems.append("%s can be enabled with BR2_STATIC_LIBS: the platform "
                            "libraries are shared libraries only" % package)
    return problems


def check_select_deps(c):
    """Whatever a package selects, its own dependencies hold whenever the
    package can be enabled: no toolchain feature missing gives Kconfig's
    'unmet direct dependencies'."""
    kconf = c.kconf()
    problems = []
    for package in (PROGRAM, PROVIDER):
        for feature in TOOLCHAIN_FEATURES:
            warnings, _ = enable(kconf, alone(package, toolchain(**{feature: "n"})), [package])
            unmet = [w.splitlines()[0] for w in warnings if "direct dependencies" in w]
            if unmet:
                problems.append("%s without %s: %s" % (package, feature, "; ".join(unmet)))
    return problems


def check_virtual(c):
    t, kconf = c.tree, c.kconf()
    problems = []
    has = "BR2_PACKAGE_HAS_" + upper(VIRTUAL)
    provides = "BR2_PACKAGE_PROVIDES_" + upper(VIRTUAL)
    for name, kind in ((has, kconfiglib.BOOL), (provides, kconfiglib.STRING)):
        sym = kconf.syms.get(name)
        if sym is None or not sym.nodes or sym.orig_type != kind:
            problems.append("no %s %s" % (kconfiglib.TYPE_TO_STR[kind], name))
            return problems
        if any(node.prompt for node in sym.nodes):
            problems.append("%s has a prompt: only providers set it" % name)
    if kconf.syms[has] not in kconfiglib.expr_items(kconf.syms[provides].direct_dep):
        problems.append("%s does not depend on %s" % (provides, has))
    with open(t.mk_path(VIRTUAL)) as f:
        if "$(eval $(virtual-package))" not in f.read():
            problems.append("package/%s/%s.mk does not evaluate virtual-package"
                            % (VIRTUAL, VIRTUAL))
    # The stand-ins are a provider: they select HAS and name themselves.
    enable(kconf, toolchain(), [PROVIDER])
    if kconf.syms[has].tri_value != 2:
        problems.append("%s does not select %s" % (PROVIDER, has))
    if kconf.syms[provides].str_value != PROVIDER:
        problems.append("with %s, %s is '%s'"
                        % (PROVIDER, provides, kconf.syms[provides].str_value))
    if VIRTUAL not in t.mk(PROVIDER)["PROVIDES"].split():
        problems.append("%s_PROVIDES does not name %s" % (upper(PROVIDER), VIRTUAL))
    # The program needs a provider, whichever it is, and builds after it.
    _, on = enable(kconf, toolchain(), [PROGRAM])
    if on[PROGRAM]:
        problems.append("%s can be enabled with no provider of %s" % (PROGRAM, VIRTUAL))
    _, on = enable(kconf, alone(PROGRAM, toolchain()), [PROGRAM])
    if not on[PROGRAM]:
        problems.append("%s cannot be enabled with a device's own provider" % PROGRAM)
    if VIRTUAL not in t.mk(PROGRAM)["DEPENDENCIES"].split():
        problems.append("%s_DEPENDENCIES does not name %s" % (upper(PROGRAM), VIRTUAL))
    return problems


def check_cgi_bin(c):
    t, kconf = c.tree, c.kconf()
    problems = []
    name = package_symbol(PROGRAM) + "_CGI_BIN_DIR"
    sym = kconf.syms.get(name)
    if sym is None or not sym.nodes or sym.orig_type != kconfiglib.STRING or \
            not any(node.prompt for node in sym.nodes):
        problems.append("no string option %s" % name)
        return problems
    enable(kconf, alone(PROGRAM, toolchain()), [PROGRAM])
    if sym.str_value not in SERVED_CGI_BIN:
        problems.append("%s defaults to '%s', which none of Buildroot's web servers serves (%s)"
                        % (name, sym.str_value, ", ".join(SERVED_CGI_BIN)))
    options = t.mk(PROGRAM, {name: '"/srv/www/cgi"'})["CONF_OPTS"].split()
    if "-DVINDLE_CGI_BIN_DIR=/srv/www/cgi" not in options:
        problems.append("%s=/srv/www/cgi does not reach the build: %s" % (name, " ".join(options)))
    return problems


# --- the .mk and .hash files ---------------------------------------------


def check_options(c):
    t = c.tree
    problems = []
    program = t.mk(PROGRAM)
    for option in ("-DVINDLE_BUILD_PLATFORM=OFF", "-DBUILD_TESTING=OFF"):
        if option not in program["CONF_OPTS"].split():
            problems.append("%s_CONF_OPTS lacks %s" % (upper(PROGRAM), option))
    for package in ("libglib2", "jansson"):
        if package not in program["DEPENDENCIES"].split():
            problems.append("%s_DEPENDENCIES lacks %s" % (upper(PROGRAM), package))
    provider = t.mk(PROVIDER)
    if "-DVINDLE_BUILD_PROGRAM=OFF" not in provider["CONF_OPTS"].split():
        problems.append("%s_CONF_OPTS lacks -DVINDLE_BUILD_PROGRAM=OFF" % upper(PROVIDER))
    if provider["INSTALL_STAGING"] != "YES":
        problems.append("%s installs nothing into staging, where the program builds against it"
                        % PROVIDER)
    if "libglib2" not in provider["DEPENDENCIES"].split():
        problems.append("%s_DEPENDENCIES lacks libglib2" % upper(PROVIDER))
    return problems


def check_hashes(c):
    t, release = c.tree, c.release
    problems = []
    licence = checker.sha256_of(os.path.join(t.source, "LICENSE"))
    for package in t.packages():
        v = t.mk(package)
        if package == VIRTUAL:
            continue
        hashes = t.hashes(package)
        for name in v["LICENSE_FILES"].split():
            if licence not in hashes.get(name, []) or len(hashes[name]) != 1:
                problems.append("%s.hash does not carry the sha256 of %s (%s)"
                                % (package, name, licence))
        downloads = v["SITE_METHOD"] != "local" and v["SOURCE"]
        if downloads and not hashes.get(v["SOURCE"]):
            problems.append("%s downloads %s (%s), which %s.hash does not list: check-hash "
                            "stops the download"
                            % (package, v["SOURCE"], v["SITE_METHOD"], package))
        if release is None:
            if v["SITE_METHOD"] != "local":
                problems.append("%s: the checkout form builds from the checkout (site method "
                                "local), not '%s'" % (package, v["SITE_METHOD"]))
            elif not os.path.samefile(v["SITE"], t.source):
                problems.append("%s: %s is not the source tree" % (package, v["SITE"]))
            continue
        tarball, version, base_url = release
        wanted = {"VERSION": version, "SITE": base_url.rstrip("/"),
                  "SOURCE": os.path.basename(tarball)}
        for name, value in wanted.items():
            if v[name] != value:
                problems.append("%s_%s is '%s', not '%s'" % (upper(package), name, v[name], value))
        if v["SITE_METHOD"] in ("local", "git"):
            problems.append("%s: the release form fetches the tarball, not by '%s'"
                            % (package, v["SITE_METHOD"]))
        digest = checker.sha256_of(tarball)
        if hashes.get(v["SOURCE"]) and hashes[v["SOURCE"]] != [digest]:
            problems.append("%s.hash has %s for %s; the tarball's sha256 is %s"
                            % (package, hashes[v["SOURCE"]], v["SOURCE"], digest))
    return problems


def check_version(c):
    """The checkout form builds the checkout's version: without one,
    legal-info leaves the package out and show-info names no version."""
    t, release = c.tree, c.release
    problems = []
    if release is not None:
        return problems
    _, version = t.project_version()
    for package in t.packages():
        if package == VIRTUAL:
            continue
        given = t.mk(package)["VERSION"]
        if given != version:
            problems.append("%s_VERSION is '%s', the checkout's version is %s"
                            % (upper(package), given, version))
    return problems


def cpe_id(package, v):
    """The CPE ID pkg-generic.mk gives PACKAGE, or None when it gives none
    (no _CPE_ID_ variable set)."""
    fields = {field: v["CPE_ID_" + field] for field in CPE_FIELDS}
    if not any(fields.values()):
        return None
    defaults = {"PREFIX": "cpe:2.3:a", "VENDOR": package + "_project", "PRODUCT": package,
                "VERSION": v["VERSION"], "UPDATE": "-"}
    parts = [fields[f] or defaults[f] for f in ("PREFIX", "VENDOR", "PRODUCT", "VERSION", "UPDATE")]
    return ":".join(parts) + ":*:*:*:*:*:*"


def check_cpe(c):
    """Each package has the CPE ID of the vindle2 project's product of its
    name, set as check-package wants it: no variable at its default, and
    _CPE_ID_VALID only when no other is set."""
    t = c.tree
    problems = []
    for package in t.packages():
        if package == VIRTUAL:
            continue
        v = t.mk(package)
        wanted = "cpe:2.3:a:%s:%s:%s:-:*:*:*:*:*:*" % (CPE_VENDOR, package, v["VERSION"])
        given = cpe_id(package, v)
        if given != wanted:
            problems.append("%s's CPE ID is %s, not %s" % (package, given, wanted))
        defaults = {"VENDOR": package + "_project", "PRODUCT": package, "PREFIX": "cpe:2.3:a"}
        for field, default in defaults.items():
            if v["CPE_ID_" + field] == default:
                problems.append("%s_CPE_ID_%s is set to its default '%s'"
                                % (upper(package), field, default))
        others = [f for f in CPE_FIELDS if f != "VALID" and v["CPE_ID_" + f]]
        if v["CPE_ID_VALID"] and others:
            problems.append("%s_CPE_ID_VALID beside _CPE_ID_%s, which implies it"
                            % (upper(package), others[0]))
    return problems


def check_shellcheck_source(c):
    """A script's "shellcheck source=" directive names its file from the
    script's own folder (SCRIPTDIR), so that shellcheck, and check-package
    from Buildroot's top, finds it wherever it is started."""
    t = c.tree
    problems = []
    for root, _, files in os.walk(t.tree):
        for name in files:
            path = os.path.join(root, name)
            with open(path, errors="replace") as f:
                text = f.read()
            for target in SHELLCHECK_SOURCE.findall(text):
                where = os.path.relpath(path, t.tree)
                if not target.startswith("SCRIPTDIR/"):
                    problems.append("%s: source=%s is taken from the folder shellcheck is started "
                                    "in, not from the script's (SCRIPTDIR/...)" % (where, target))
                elif not os.path.isfile(os.path.join(root, target[len("SCRIPTDIR/"):])):
                    problems.append("%s: source=%s names no file" % (where, target))
    return problems


def check_spdx(c):
    """In a .mk the SPDX line comes after check-package's header and its
    blank line; elsewhere within the first two lines."""
    t = c.tree
    problems = []
    for root, _, files in os.walk(t.tree):
        for name in files:
            path = os.path.join(root, name)
            with open(path) as f:
                lines = f.read().splitlines()
            where = os.path.relpath(path, t.tree)
            if name.endswith(".mk") and name != "external.mk":
                header = [h if h is not None else lines[2] for h in MK_HEADER]
                if lines[:6] != header or lines[2] != "# " + name[:-3]:
                    problems.append("%s does not start with the package header and a blank line"
                                    % where)
                elif len(lines) < 7 or lines[6] != SPDX:
                    problems.append("%s: line 7, after the header and its blank line, is not '%s'"
                                    % (where, SPDX))
            elif not any(line == SPDX for line in lines[:2]) and \
                    not (lines[:1] and lines[0].startswith("#!") and lines[1:2] == [SPDX]):
                problems.append("%s: no '%s' in its first two lines" % (where, SPDX))
    return problems


def check_external(c):
    """external.desc names the tree as its files call it, and external.mk
    takes in every package; a missing file fails as "cannot check"."""
    t = c.tree
    problems = []
    with open(os.path.join(t.tree, "external.desc")) as f:
        names = re.findall(r"^name: +(.*)$", f.read(), re.M)
    if names != [EXTERNAL]:
        problems.append("external.desc names %s, not %s, which Config.in and the .mk files use"
                        % (names, EXTERNAL))
    with open(os.path.join(t.tree, "external.mk")) as f:
        if "include $(sort $(wildcard $(BR2_EXTERNAL_%s_PATH)/package/*/*.mk))" % EXTERNAL \
                not in f.read():
            problems.append("external.mk does not include package/*/*.mk")
    return problems


def check_needed(c):
    """Every library the program needs comes from a package that its
    _DEPENDENCIES reach: by name, as the provider a virtual package's
    BR2_PACKAGE_PROVIDES_ names, or as the toolchain."""
    t, kconf, needed, file_list = c.tree, c.kconf(), c.needed, c.file_list
    problems = []
    owner = {}
    with open(file_list) as f:
        for line in f:
            package, _, path = line.strip().partition(",")
            owner.setdefault(os.path.basename(path), package)
    enable(kconf, toolchain(), [PROVIDER, PROGRAM])
    reached = set()
    for dependency in t.mk(PROGRAM)["DEPENDENCIES"].split():
        reached.add(dependency)
        provides = kconf.syms.get("BR2_PACKAGE_PROVIDES_" + upper(dependency))
        if provides is not None and provides.str_value:
            provider = provides.str_value
            # pkg-generic.mk refuses a provider that does not claim it.
            if os.path.isdir(t.package_dir(provider)) and \
                    dependency in t.mk(provider)["PROVIDES"].split():
                reached.add(provider)
    for library in needed:
        if TOOLCHAIN_LIBRARY.match(library):
            continue
        package = owner.get(library)
        if package is None:
            problems.append("no package installs %s, which %s needs" % (library, PROGRAM))
        elif package not in reached:
            problems.append("%s needs %s, which %s installs, and %s_DEPENDENCIES (%s) does not "
                            "reach %s" % (PROGRAM, library, package, upper(PROGRAM),
                                          t.mk(PROGRAM)["DEPENDENCIES"], package))
    return problems


def read_tree(args):
    """The tree and the source it builds; Config.in is parsed by the first
    rule that needs it, so that a tree Kconfiglib refuses fails those rules
    and the others still run."""
    tree = Tree(args.tree, args.source)
    parsed = {}

    def kconf():
        if "kconf" not in parsed:
            try:
                parsed["kconf"] = kconfig(tree)
            except kconfiglib.KconfigError as error:
                parsed["kconf"] = checker.CannotCheck(str(error))
        if isinstance(parsed["kconf"], checker.CannotCheck):
            raise parsed["kconf"]
        return parsed["kconf"]

    return SimpleNamespace(tree=tree, release=args.release, kconf=kconf,
                           needed=(args.needed or "").split(), file_list=args.file_list,
                           asks_needed=args.needed is not None)


RULES = [
    Rule("external", "external.desc names the tree VINDLE2, external.mk takes in every package",
         check_external),
    Rule("spdx", "every file carries its SPDX line where check-package wants it", check_spdx),
    Rule("options", "the program and the stand-ins are built alone, with their dependencies",
         check_options),
    Rule("hash", "the .hash files hold the licence's and each download's sha256; the checkout "
         "form builds the checkout, the release form fetches the release", check_hashes),
    Rule("version", "the checkout form's version is the checkout's", check_version),
    Rule("cpe", "each package's CPE ID is the project's product of its name, set as "
         "check-package wants it", check_cpe),
    Rule("shellcheck-source", "shellcheck source= directives name their files from SCRIPTDIR",
         check_shellcheck_source),
    Rule("kconfig", "Config.in sources every package and defines every symbol it uses",
         check_kconfig),
    Rule("host-cmake", "each package selects the host CMake CMakeLists.txt needs",
         check_host_cmake),
    Rule("static-libs", "no package can be enabled with BR2_STATIC_LIBS", check_static_libs),
    Rule("select-deps", "no missing toolchain feature gives unmet direct dependencies",
         check_select_deps),
    Rule("virtual", "vindle-platform is a virtual package the stand-ins provide and the "
         "program depends on", check_virtual),
    Rule("cgi-bin", "the program lands in a CGI folder of Buildroot's web servers, a string "
         "option that reaches the build", check_cgi_bin),
    Rule("needed", "every library the program needs comes from a package its "
         "_DEPENDENCIES reach", check_needed, applies=lambda c: c.asks_needed),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     epilog="rules:\n" + checker.describe(RULES),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("tree")
    parser.add_argument("source")
    parser.add_argument("--release", nargs=3, metavar=("TARBALL", "VERSION", "BASE_URL"))
    parser.add_argument("--needed")
    parser.add_argument("--file-list")
    return checker.main(parser, read_tree, RULES, "tree")


if __name__ == "__main__":
    sys.exit(main())
