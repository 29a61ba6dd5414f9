#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds the layer meta-vindle2, in either form, to the rules bitbake and
oe-core apply to it, as far as its files show them.

usage: check_layer.py LAYER --form checkout|release --source TREE
           [--tarball FILE] [--program ELF] [--provided RECIPE=FOLDER]...

  LAYER       the layer's folder (conf/layer.conf, recipes-*/)
  --form      checkout: the source is EXTERNALSRC's; release: a tarball
  --source    the tree the layer is for: its LICENSE and project(VERSION)
  --tarball   the release's tarball: its sha256 and its top folder
  --program   the program as built from the layer's program recipe: every
              library it NEEDs must come from a recipe it DEPENDS on
  --provided  the folder a recipe of the layer installs into: the SONAMEs
              of the shared libraries there are what the recipe provides

Prints one line per rule, "ok RULE" or "FAILS RULE: why", and exits 1 when
any rule fails, 2 when the layer cannot be read at all.
"""

import argparse
import glob
import hashlib
import os
import re
import struct
import sys
import tarfile

# The series of oe-core (blacksail: its master after wrynose): the layer
# must name the long-term ones still maintained, and nothing that is not a
# series.
SERIES = {
    "kirkstone", "langdale", "mickledore", "nanbield", "scarthgap", "styhead",
    "walnascar", "whinlatter", "wrynose", "blacksail",
}
LONG_TERM = ("scarthgap", "wrynose")

# Where a recipe outside this layer comes from on the releases the layer
# names, and the libraries it installs.  The C library and the compiler's
# runtime come with every recipe's default dependencies.
OUTSIDE = {
    "glib-2.0": ("core", ("libglib-2.0.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0",
                          "libgmodule-2.0.so.0", "libgthread-2.0.so.0")),
    "jansson": ("openembedded-layer", ("libjansson.so.4",)),
}
IMPLICIT_LIBRARIES = re.compile(
    r"^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|"
    r"ld-linux[-a-z0-9_]*\.so\.[0-9]+|libgcc_s\.so\.1|libstdc\+\+\.so\.6)$")
# What a value may not ask for while bitbake parses: a revision resolved
# on the remote, or a fetcher, socket or program run from Python.
NETWORK_AT_PARSE = re.compile(
    r"AUTOREV|bb\.fetch2?\b|get_srcrev|urllib|http\.client|socket|subprocess|"
    r"ls-remote|os\.system|os\.popen")
REMOTE_SCHEMES = ("http", "https", "ftp", "sftp", "s3", "gs")
PROGRAM = "vindle2"
PROVIDER_OPTION = "-DVINDLE_BUILD_PROGRAM=OFF"
PROGRAM_OPTIONS = ("-DVINDLE_BUILD_PLATFORM=OFF", "-DBUILD_TESTING=OFF")
PATHS_OFF = "-DVINDLE_REPRODUCIBLE_PATHS=OFF"
CGI_BIN_DEFAULT = "/www/pages/cgi-bin"
# What the CVE check reports each recipe as (CVE_PRODUCT, "vendor:product",
# by default ${BPN}): the stand-ins share the program's BPN, not its name.
CVE_PRODUCTS = {"vindle2": "vindle2_project:vindle2",
                "vindle-platform": "vindle2_project:vindle-platform-stand-ins"}
# yocto-check-layer's test_readme: a README (any suffix) in the layer's
# folder that names a maintainer, how to send patches and an address; and
# test_security: a SECURITY file, here in the layer itself, since a release
# of the layer is a folder of its own, outside any git tree.
EMAIL = re.compile(r"[^@\s<>]+@[^@\s<>]+\.[a-z]+")

ASSIGNMENT = re.compile(
    r"^(?P<export>export\s+)?(?P<name>[A-Za-z0-9_${}/.+:-]+?)(?:\[(?P<flag>[A-Za-z0-9_.-]+)\])?"
    r"\s*(?P<op>\?\?=|\?=|:=|\+=|=\+|\.=|=\.|=)\s*\"(?P<value>.*)\"\s*$")
DIRECTIVE = re.compile(r"^(?P<word>require|include|inherit)\s+(?P<rest>.+)$")
FUNCTION_START = re.compile(r"^(python\s*(?P<pyname>[A-Za-z0-9_:-]*)\s*\(\)|"
                            r"(?P<shname>[A-Za-z0-9_:${}.-]+)\s*\(\))\s*\{\s*$")
REFERENCE = re.compile(r"\$\{([A-Za-z0-9_:/+.-]+)\}")
OVERRIDE_OPS = ("append", "prepend", "remove")


class ParseError(Exception):
    pass


class Recipe:
    """The variables of one file as bitbake's parser leaves them for a
    target with no overrides active, its inherits and the text of its
    functions.  Values are kept unexpanded and expanded on reading."""

    def __init__(self, path, layer, builtins):
        self.path = path
        self.layer = layer
        self.values = dict(builtins)
        self.flags = {}
        self.weak = {}
        self.extras = {}
        self.inherits = []
        self.functions = []
        self.texts = []
        self.files = []

    def read(self, path):
        self.files.append(path)
        with open(path, encoding="utf-8") as handle:
            lines = handle.read().split("\n")
        self.texts.append("\n".join(lines))
        index = 0
        while index < len(lines):
            line = lines[index]
            index += 1
            while line.endswith("\\") and index < len(lines):
                line = line[:-1] + " " + lines[index].strip()
                index += 1
            stripped = line.strip()
            if not stripped or stripped.startswith("#"):
                continue
            start = FUNCTION_START.match(stripped)
            if start:
                body = []
                while index < len(lines) and not lines[index].startswith("}"):
                    body.append(lines[index])
                    index += 1
                index += 1
                self.functions.append((start.group("pyname") or start.group("shname") or "",
                                       stripped.startswith("python"), "\n".join(body)))
                continue
            self.statement(stripped, path)

    def statement(self, line, path):
        directive = DIRECTIVE.match(line)
        if directive:
            word, rest = directive.group("word"), self.expand(directive.group("rest"))
            if word == "inherit":
                self.inherits.extend(rest.split())
                return
            target = self.locate(rest, path)
            if target:
                self.read(target)
            elif word == "require":
                raise ParseError(f"{path}: require {rest}: no such file in the layer")
            return
        match = ASSIGNMENT.match(line)
        if not match:
            raise ParseError(f"{path}: a line bitbake's parser does not take: {line}")
        name = self.expand_name(match.group("name"))
        op, value, flag = match.group("op"), match.group("value"), match.group("flag")
        if flag:
            self.flags[(name, flag)] = value
            return
        base, _, override = name.rpartition(":")
        if base and override in OVERRIDE_OPS:
            self.extras.setdefault(base, []).append((override, value))
            return
        self.assign(name, op, value)

    def assign(self, name, op, value):
        current = self.values.get(name)
        if op == "=":
            self.values[name] = value
        elif op == "?=":
            self.values.setdefault(name, value)
        elif op == "??=":
            self.weak[name] = value
        elif op == ":=":
            self.values[name] = self.expand(value)
        elif op in ("+=", ".="):
            join = " " if op == "+=" else ""
            self.values[name] = (current + join + value) if current is not None else value
        elif op in ("=+", "=."):
            join = " " if op == "=+" else ""
            self.values[name] = (value + join + current) if current is not None else value

    def locate(self, name, path):
        for folder in (os.path.dirname(path), self.layer):
            candidate = os.path.join(folder, name)
            if os.path.isfile(candidate):
                return candidate
        return None

    def expand_name(self, name):
        return REFERENCE.sub(lambda m: self.get(m.group(1)) if m.group(1) == "PN" else m.group(0),
                             name)

    def raw(self, name):
        if name in self.values:
            value = self.values[name]
        elif name in self.weak:
            value = self.weak[name]
        else:
            return None
        removed = []
        for op, extra in self.extras.get(name, []):
            if op == "append":
                value += extra
            elif op == "prepend":
                value = extra + value
            else:
                removed.extend(self.expand(extra).split())
        if removed:
            value = " ".join(word for word in self.expand(value).split() if word not in removed)
        return value

    def get(self, name):
        value = self.raw(name)
        return None if value is None else self.expand(value)

    def expand(self, text, depth=0):
        if depth > 20:
            raise ParseError(f"{self.path}: a variable refers to itself: {text}")

        def one(match):
            value = self.raw(match.group(1))
            return match.group(0) if value is None else self.expand(value, depth + 1)

        return REFERENCE.sub(one, text)

    def words(self, name):
        return (self.get(name) or "").split()

    def text(self):
        return "\n".join(self.texts)


def builtins_for(path, layer):
    stem = os.path.basename(path)[:-len(".bb")]
    pn, _, pv = stem.partition("_")
    return {
        "PN": pn, "BPN": pn, "PV": pv or "1.0", "BP": "${BPN}-${PV}", "P": "${PN}-${PV}",
        "prefix": "/usr", "exec_prefix": "/usr", "bindir": "/usr/bin", "sbindir": "/usr/sbin",
        "libdir": "/usr/lib", "includedir": "/usr/include", "datadir": "/usr/share",
        "sysconfdir": "/etc", "localstatedir": "/var", "base_libdir": "/lib",
        "WORKDIR": "/WORKDIR", "UNPACKDIR": "${WORKDIR}/sources", "S": "${UNPACKDIR}/${BP}",
        "B": "${WORKDIR}/build", "LAYERDIR": layer,
    }


def read_recipe(path, layer):
    recipe = Recipe(path, layer, builtins_for(path, layer))
    recipe.read(path)
    return recipe


def elf_dynamic(path):
    """The DT_NEEDED entries and the DT_SONAME of an ELF file, or None
    when it is not one."""
    with open(path, "rb") as handle:
        data = handle.read()
    if data[:4] != b"\x7fELF":
        return None
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    if wide:
        shoff, = struct.unpack_from(order + "Q", data, 0x28)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 0x3A)
        section = order + "IIQQQQIIQQ"
    else:
        shoff, = struct.unpack_from(order + "I", data, 0x20)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 0x2E)
        section = order + "IIIIIIIIII"
    sections = [struct.unpack_from(section, data, shoff + i * shentsize) for i in range(shnum)]
    needed, soname = [], None
    for _, kind, _, _, offset, size, link, _, _, entsize in sections:
        if kind != 6:  # SHT_DYNAMIC
            continue
        strings = sections[link][4]
        entry = order + ("qQ" if wide else "iI")
        for at in range(offset, offset + size, entsize):
            tag, value = struct.unpack_from(entry, data, at)
            if tag == 0:
                break
            if tag in (1, 14):  # DT_NEEDED, DT_SONAME
                end = data.index(b"\0", strings + value)
                name = data[strings + value:end].decode()
                if tag == 1:
                    needed.append(name)
                else:
                    soname = name
    return needed, soname


def sonames_in(folder):
    found = set()
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            if ".so" in name and not os.path.islink(path):
                dynamic = elf_dynamic(path)
                if dynamic and dynamic[1]:
                    found.add(dynamic[1])
    return found


class Checker:
    def __init__(self, args):
        self.args = args
        self.failures = 0

    def rule(self, name, problems):
        problems = [problem for problem in problems if problem]
        if problems:
            self.failures += 1
            for problem in problems:
                print(f"FAILS {name}: {problem}")
        else:
            print(f"ok {name}")

    def run(self):
        layer = os.path.abspath(self.args.layer)
        conf_path = os.path.join(layer, "conf", "layer.conf")
        if not os.path.isfile(conf_path):
            self.rule("layer", [f"no conf/layer.conf in {layer}"])
            return
        conf = Recipe(conf_path, layer, {"LAYERDIR": layer})
        conf.read(conf_path)
        recipes = {}
        for pattern in conf.words("BBFILES"):
            for path in sorted(glob.glob(pattern)):
                if path.endswith(".bb"):
                    recipe = read_recipe(path, layer)
                    recipes[recipe.get("PN")] = recipe
        program = recipes.get(PROGRAM)
        providers = {virtual: pn for pn, recipe in recipes.items()
                     for virtual in recipe.words("PROVIDES")}
        collection = (conf.words("BBFILE_COLLECTIONS") or [None])[-1]
        self.rule("layer", self.layer_rule(conf, collection, layer, recipes))
        self.rule("readme", self.readme_rule(layer))
        self.rule("security", self.security_rule(layer))
        if program is None:
            self.rule("program", [f"no recipe {PROGRAM} in the layer"])
            return
        self.rule("layer-dependencies", self.dependency_rule(conf, collection, recipes, providers))
        for pn, recipe in sorted(recipes.items()):
            self.rule(f"licence {pn}", self.licence_rule(recipe))
            self.rule(f"downloads-hashed {pn}", self.hash_rule(recipe))
            self.rule(f"source-folder {pn}", self.source_folder_rule(recipe))
            self.rule(f"no-autorev-srcpv {pn}", self.revision_rule(recipe))
            self.rule(f"no-network-at-parse {pn}", self.network_rule(recipe))
            self.rule(f"form {pn}", self.form_rule(recipe))
            self.rule(f"homepage {pn}", self.homepage_rule(recipe))
            self.rule(f"cve-product {pn}", self.cve_product_rule(pn, recipe))
        self.rule("provider", self.provider_rule(program, recipes, providers))
        self.rule("program-options", self.program_rule(program))
        self.rule("cgi-bin", self.cgi_bin_rule(program))
        if self.args.program:
            self.rule("needed", self.needed_rule(program, providers))

    @staticmethod
    def layer_rule(conf, collection, layer, recipes):
        problems = []
        if not collection:
            return ["conf/layer.conf adds no name to BBFILE_COLLECTIONS"]
        pattern = conf.get(f"BBFILE_PATTERN_{collection}")
        if not pattern or not re.match(pattern, layer + "/"):
            problems.append(f"BBFILE_PATTERN_{collection} does not match the layer's folder")
        if not (conf.get(f"BBFILE_PRIORITY_{collection}") or "").isdigit():
            problems.append(f"no number in BBFILE_PRIORITY_{collection}")
        if ":${LAYERDIR}" not in (conf.raw("BBPATH") or ""):
            problems.append("BBPATH does not take in the layer")
        if not recipes:
            problems.append("BBFILES finds no recipe")
        compat = conf.words(f"LAYERSERIES_COMPAT_{collection}")
        unknown = [name for name in compat if name not in SERIES]
        if unknown:
            problems.append(f"LAYERSERIES_COMPAT_{collection} names no series: {' '.join(unknown)}")
        missing = [name for name in LONG_TERM if name not in compat]
        if missing:
            problems.append(f"LAYERSERIES_COMPAT_{collection} leaves out {' '.join(missing)}")
        return problems

    @staticmethod
    def readme_rule(layer):
        found = sorted(glob.glob(os.path.join(layer, "[Rr][Ee][Aa][Dd][Mm][Ee]*")))
        if not found:
            return ["the layer has no README"]
        with open(found[0], encoding="utf-8") as handle:
            text = handle.read()
        problems = [f"{os.path.basename(found[0])} does not say {what}"
                    for word, what in (("maintainer", "who maintains the layer"),
                                       ("patch", "how to send patches"))
                    if word not in text.lower()]
        if not EMAIL.search(text):
            problems.append(f"{os.path.basename(found[0])} gives no address to write to")
        # yocto-check-layer takes a README that names another README as
        # pointing there, and reads no further.
        if "readme" in text.lower():
            problems.append(f"{os.path.basename(found[0])} names a README: its own must do")
        return problems

    @staticmethod
    def security_rule(layer):
        found = sorted(glob.glob(os.path.join(layer, "SECURITY")) +
                       glob.glob(os.path.join(layer, "SECURITY.*")))
        if not found:
            return ["the layer has no SECURITY.md saying how to report a vulnerability"]
        with open(found[0], encoding="utf-8") as handle:
            text = handle.read()
        return [] if EMAIL.search(text) else [
            f"{os.path.basename(found[0])} gives no address to report a vulnerability to"]

    def homepage_rule(self, recipe):
        """A release names where it is published, the project's address;
        a checkout has none of its own to name."""
        if self.args.form == "checkout":
            return []
        homepage, release = recipe.get("HOMEPAGE"), recipe.get("VINDLE2_RELEASE_URL")
        if not homepage:
            return ["no HOMEPAGE"]
        return [] if homepage == release else [
            f"HOMEPAGE is {homepage!r}, not the address the release is published at {release!r}"]

    @staticmethod
    def cve_product_rule(pn, recipe):
        product = recipe.get("CVE_PRODUCT") or recipe.get("BPN")
        wanted = CVE_PRODUCTS.get(pn)
        if wanted is None or product == wanted:
            return []
        return [f"CVE_PRODUCT is {product!r}: the CVE check would report {pn} as "
                f"{product.rpartition(':')[2]}, not {wanted}"]

    @staticmethod
    def dependency_rule(conf, collection, recipes, providers):
        declared = conf.words(f"LAYERDEPENDS_{collection}")
        problems = [] if "core" in declared else [f"LAYERDEPENDS_{collection} leaves out core"]
        for pn, recipe in sorted(recipes.items()):
            for depend in recipe.words("DEPENDS"):
                if depend in recipes or depend in providers:
                    continue
                if depend not in OUTSIDE:
                    problems.append(f"{pn} DEPENDS on {depend}, from no layer this check knows")
                elif OUTSIDE[depend][0] not in declared:
                    problems.append(f"{pn} DEPENDS on {depend}, from {OUTSIDE[depend][0]}, "
                                    f"which LAYERDEPENDS_{collection} does not name")
        return problems

    def licence_rule(self, recipe):
        with open(os.path.join(self.args.source, "LICENSE"), "rb") as handle:
            md5 = hashlib.md5(handle.read()).hexdigest()
        problems = []
        if recipe.get("LICENSE") != "MIT":
            problems.append(f"LICENSE is {recipe.get('LICENSE')!r}, not 'MIT'")
        if recipe.get("LIC_FILES_CHKSUM") != f"file://LICENSE;md5={md5}":
            problems.append(f"LIC_FILES_CHKSUM is {recipe.get('LIC_FILES_CHKSUM')!r}, "
                            f"not file://LICENSE;md5={md5}")
        return problems

    def hash_rule(self, recipe):
        problems = []
        for entry in recipe.words("SRC_URI"):
            url, *parameters = entry.split(";")
            scheme = url.partition("://")[0]
            parameters = dict(p.partition("=")[::2] for p in parameters)
            name = parameters.get("name")
            if scheme == "git" or scheme == "gitsm":
                revision = recipe.get(f"SRCREV_{name}" if name else "SRCREV") or ""
                if not re.fullmatch(r"[0-9a-f]{40}", revision):
                    problems.append(f"{url}: SRCREV {revision!r} is not a commit")
                continue
            if scheme not in REMOTE_SCHEMES:
                continue
            flag = f"{name}.sha256sum" if name else "sha256sum"
            digest = recipe.flags.get(("SRC_URI", flag), "")
            if not re.fullmatch(r"[0-9a-f]{64}", digest):
                problems.append(f"{url}: no SRC_URI[{flag}]")
            elif self.args.tarball and os.path.basename(url) == os.path.basename(
                    self.args.tarball):
                with open(self.args.tarball, "rb") as handle:
                    actual = hashlib.sha256(handle.read()).hexdigest()
                if digest != actual:
                    problems.append(f"{url}: SRC_URI[{flag}] is {digest}, the tarball's {actual}")
        return problems

    def source_folder_rule(self, recipe):
        problems = []
        assigned = recipe.values.get("S")
        if assigned != "${UNPACKDIR}/${BP}":
            if "${WORKDIR}" in assigned or assigned.endswith("/git"):
                problems.append(f"S = {assigned!r}: oe-core stops at that (S defaults under "
                                "UNPACKDIR, to the folder the source unpacks into)")
        if self.args.tarball and self.args.form == "release":
            with tarfile.open(self.args.tarball) as archive:
                tops = {member.name.split("/")[0] for member in archive.getmembers()}
            folder = recipe.get("S").rpartition("/")[2]
            if tops != {folder}:
                problems.append(f"S is {recipe.get('S')}, the tarball unpacks into "
                                f"{' '.join(sorted(tops))}")
        return problems

    @staticmethod
    def revision_rule(recipe):
        problems = []
        for word in ("AUTOREV", "SRCPV"):
            for path, text in zip(recipe.files, recipe.texts):
                code = "\n".join(line for line in text.split("\n")
                                 if not line.lstrip().startswith("#"))
                if word in code:
                    problems.append(f"{os.path.basename(path)} uses {word}")
        return problems

    @staticmethod
    def network_rule(recipe):
        problems = []
        for name, value in sorted(recipe.values.items()):
            for inline in re.findall(r"\$\{@(.*?)\}", value):
                if NETWORK_AT_PARSE.search(inline):
                    problems.append(f"{name} runs {inline!r} while the recipe is parsed")
        for name, is_python, body in recipe.functions:
            if is_python and name == "" and NETWORK_AT_PARSE.search(body):
                problems.append("its anonymous Python, run while the recipe is parsed, reaches "
                                f"out: {NETWORK_AT_PARSE.search(body).group(0)}")
        return problems

    def form_rule(self, recipe):
        uris = recipe.words("SRC_URI")
        problems = []
        if self.args.form == "checkout":
            if any(not uri.startswith("file://") for uri in uris):
                problems.append(f"SRC_URI {' '.join(uris)}: a checkout needs no download")
            skips = [body for name, is_python, body in recipe.functions
                     if is_python and name == "" and "getVar('EXTERNALSRC')" in body
                     and "SkipRecipe" in body]
            if not skips:
                problems.append("nothing skips the recipe when no EXTERNALSRC names the checkout")
        else:
            release = "${VINDLE2_RELEASE_URL}/vindle2-${PV}.tar.gz"
            if recipe.raw("SRC_URI") != release:
                problems.append(f"SRC_URI is {recipe.raw('SRC_URI')!r}, not {release!r}")
            if not re.fullmatch(r"[a-z][a-z0-9+.-]*://\S+", recipe.get("VINDLE2_RELEASE_URL") or ""):
                problems.append("VINDLE2_RELEASE_URL is no address")
        version = project_version(self.args.source)
        if recipe.get("PV") != version:
            problems.append(f"PV is {recipe.get('PV')!r}, the tree's version is {version}")
        return problems

    @staticmethod
    def provider_rule(program, recipes, providers):
        problems = []
        for depend in program.words("DEPENDS"):
            if depend.startswith("virtual/") and depend not in providers:
                problems.append(f"{PROGRAM} DEPENDS on {depend}, which no recipe PROVIDES")
        for virtual, pn in sorted(providers.items()):
            recipe = recipes[pn]
            options = recipe.words("EXTRA_OECMAKE")
            for option in (PROVIDER_OPTION, PATHS_OFF):
                if option not in options:
                    problems.append(f"{pn}, the provider of {virtual}, builds without {option}")
            if "cmake" not in recipe.inherits:
                problems.append(f"{pn} does not inherit cmake")
        return problems

    @staticmethod
    def program_rule(program):
        options = program.words("EXTRA_OECMAKE")
        problems = [f"EXTRA_OECMAKE leaves out {option}" for option in PROGRAM_OPTIONS + (PATHS_OFF,)
                    if option not in options]
        problems += [f"EXTRA_OECMAKE builds the stand-ins too: {option}" for option in options
                     if option.startswith("-DVINDLE_BUILD_PLATFORM=") and option.endswith("=ON")]
        for needed in ("cmake", "pkgconfig"):
            if needed not in program.inherits:
                problems.append(f"{PROGRAM} does not inherit {needed}")
        return problems

    @staticmethod
    def cgi_bin_rule(program):
        problems = []
        default = program.weak.get("VINDLE_CGI_BIN_DIR") or program.values.get("VINDLE_CGI_BIN_DIR")
        if default is None or program.expand(default) != CGI_BIN_DEFAULT:
            problems.append(f"VINDLE_CGI_BIN_DIR defaults to {default!r}, not {CGI_BIN_DEFAULT} "
                            "(lighttpd's document root is /www/pages)")
        if "VINDLE_CGI_BIN_DIR" not in program.weak:
            problems.append("VINDLE_CGI_BIN_DIR is not a default (??=) a build can set")
        if "-DVINDLE_CGI_BIN_DIR=${VINDLE_CGI_BIN_DIR}" not in (program.raw("EXTRA_OECMAKE") or ""):
            problems.append("EXTRA_OECMAKE does not pass -DVINDLE_CGI_BIN_DIR=${VINDLE_CGI_BIN_DIR}")
        files = program.words(f"FILES:{PROGRAM}")
        folder = program.get("VINDLE_CGI_BIN_DIR") or ""
        if not any(path == folder or path.startswith(folder + "/") for path in files):
            problems.append(f"FILES:{PROGRAM} does not take {folder}")
        return problems

    def needed_rule(self, program, providers):
        offered = {}
        for name, libraries in ((pn, info[1]) for pn, info in OUTSIDE.items()):
            offered.update({library: name for library in libraries})
        for given in self.args.provided:
            pn, _, folder = given.partition("=")
            offered.update({library: pn for library in sonames_in(folder)})
        depends = set(program.words("DEPENDS"))
        depends |= {pn for virtual, pn in providers.items() if virtual in depends}
        dynamic = elf_dynamic(self.args.program)
        if dynamic is None:
            return [f"{self.args.program} is not an ELF file"]
        problems = []
        for library in dynamic[0]:
            if IMPLICIT_LIBRARIES.match(library):
                continue
            source = offered.get(library)
            if source is None:
                problems.append(f"the program needs {library}, which no recipe installs")
            elif source not in depends:
                problems.append(f"the program needs {library}, from {source}, which "
                                f"{PROGRAM} does not DEPEND on")
        return problems


def project_version(source):
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as handle:
        match = re.search(r"^project\(\S+ VERSION ([0-9.]+)", handle.read(), re.M)
    return match.group(1) if match else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("layer")
    parser.add_argument("--form", choices=("checkout", "release"), required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--tarball")
    parser.add_argument("--program")
    parser.add_argument("--provided", action="append", default=[])
    args = parser.parse_args()
    checker = Checker(args)
    try:
        checker.run()
    except (ParseError, OSError) as error:
        print(f"FAILS layer: {error}")
        return 2
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())
