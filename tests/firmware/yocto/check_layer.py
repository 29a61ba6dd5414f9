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

--program and --provided are read with the tree's ELF reader for the build
machine, which VINDLE_ELF_DYN names (TREE/host/elf_dyn).

The rules (RULES below) are reported as checker.py reports them; a rule
held to each recipe is named with the recipe's PN.  The exit status is 1
when a rule fails, 2 when the layer cannot be read at all.
"""

import argparse
import glob
import hashlib
import os
import re
import sys
from types import SimpleNamespace

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import checker  # noqa: E402  pylint: disable=wrong-import-position
from checker import Rule  # noqa: E402  pylint: disable=wrong-import-position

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


def layer_rule(c):
    conf, collection, layer, recipes = c.conf, c.collection, c.layer, c.recipes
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


def readme_rule(c):
    layer = c.layer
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


def security_rule(c):
    layer = c.layer
    found = sorted(glob.glob(os.path.join(layer, "SECURITY")) +
                   glob.glob(os.path.join(layer, "SECURITY.*")))
    if not found:
        return ["the layer has no SECURITY.md saying how to report a vulnerability"]
    with open(found[0], encoding="utf-8") as handle:
        text = handle.read()
    return [] if EMAIL.search(text) else [
        f"{os.path.basename(found[0])} gives no address to report a vulnerability to"]


def homepage_rule(c, pn):
    """A release names where it is published, the project's address;
    a checkout has none of its own to name."""
    if c.args.form == "checkout":
        return []
    recipe = c.recipes[pn]
    homepage, release = recipe.get("HOMEPAGE"), recipe.get("VINDLE2_RELEASE_URL")
    if not homepage:
        return ["no HOMEPAGE"]
    return [] if homepage == release else [
        f"HOMEPAGE is {homepage!r}, not the address the release is published at {release!r}"]


def cve_product_rule(c, pn):
    recipe = c.recipes[pn]
    product = recipe.get("CVE_PRODUCT") or recipe.get("BPN")
    wanted = CVE_PRODUCTS.get(pn)
    if wanted is None or product == wanted:
        return []
    return [f"CVE_PRODUCT is {product!r}: the CVE check would report {pn} as "
            f"{product.rpartition(':')[2]}, not {wanted}"]


def dependency_rule(c):
    conf, collection, recipes, providers = c.conf, c.collection, c.recipes, c.providers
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


def licence_rule(c, pn):
    recipe = c.recipes[pn]
    with open(os.path.join(c.args.source, "LICENSE"), "rb") as handle:
        md5 = hashlib.md5(handle.read()).hexdigest()
    problems = []
    if recipe.get("LICENSE") != "MIT":
        problems.append(f"LICENSE is {recipe.get('LICENSE')!r}, not 'MIT'")
    if recipe.get("LIC_FILES_CHKSUM") != f"file://LICENSE;md5={md5}":
        problems.append(f"LIC_FILES_CHKSUM is {recipe.get('LIC_FILES_CHKSUM')!r}, "
                        f"not file://LICENSE;md5={md5}")
    return problems


def hash_rule(c, pn):
    recipe = c.recipes[pn]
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
        elif c.args.tarball and os.path.basename(url) == os.path.basename(
                c.args.tarball):
            actual = checker.sha256_of(c.args.tarball)
            if digest != actual:
                problems.append(f"{url}: SRC_URI[{flag}] is {digest}, the tarball's {actual}")
    return problems


def source_folder_rule(c, pn):
    recipe = c.recipes[pn]
    problems = []
    assigned = recipe.values.get("S")
    if assigned != "${UNPACKDIR}/${BP}":
        if "${WORKDIR}" in assigned or assigned.endswith("/git"):
            problems.append(f"S = {assigned!r}: oe-core stops at that (S defaults under "
                            "UNPACKDIR, to the folder the source unpacks into)")
    if c.args.tarball and c.args.form == "release":
        tops = checker.tarball_tops(c.args.tarball)
        folder = recipe.get("S").rpartition("/")[2]
        if tops != {folder}:
            problems.append(f"S is {recipe.get('S')}, the tarball unpacks into "
                            f"{' '.join(sorted(tops))}")
    return problems


def revision_rule(c, pn):
    recipe = c.recipes[pn]
    problems = []
    for word in ("AUTOREV", "SRCPV"):
        for path, text in zip(recipe.files, recipe.texts):
            code = "\n".join(line for line in text.split("\n")
                             if not line.lstrip().startswith("#"))
            if word in code:
                problems.append(f"{os.path.basename(path)} uses {word}")
    return problems


def network_rule(c, pn):
    recipe = c.recipes[pn]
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


def form_rule(c, pn):
    recipe = c.recipes[pn]
    uris = recipe.words("SRC_URI")
    problems = []
    if c.args.form == "checkout":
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
    version = checker.project_version(c.args.source)
    if recipe.get("PV") != version:
        problems.append(f"PV is {recipe.get('PV')!r}, the tree's version is {version}")
    return problems


def provider_rule(c):
    program, recipes, providers = c.program, c.recipes, c.providers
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


def program_rule(c):
    program = c.program
    options = program.words("EXTRA_OECMAKE")
    problems = [f"EXTRA_OECMAKE leaves out {option}" for option in PROGRAM_OPTIONS + (PATHS_OFF,)
                if option not in options]
    problems += [f"EXTRA_OECMAKE builds the stand-ins too: {option}" for option in options
                 if option.startswith("-DVINDLE_BUILD_PLATFORM=") and option.endswith("=ON")]
    for needed in ("cmake", "pkgconfig"):
        if needed not in program.inherits:
            problems.append(f"{PROGRAM} does not inherit {needed}")
    return problems


def cgi_bin_rule(c):
    program = c.program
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


def needed_rule(c):
    program, providers = c.program, c.providers
    offered = {}
    for name, libraries in ((pn, info[1]) for pn, info in OUTSIDE.items()):
        offered.update({library: name for library in libraries})
    for given in c.args.provided:
        pn, _, folder = given.partition("=")
        offered.update({library: pn for library in checker.sonames_in(folder)})
    depends = set(program.words("DEPENDS"))
    depends |= {pn for virtual, pn in providers.items() if virtual in depends}
    problems = []
    for library in checker.needed_of(c.args.program):
        if IMPLICIT_LIBRARIES.match(library):
            continue
        source = offered.get(library)
        if source is None:
            problems.append(f"the program needs {library}, which no recipe installs")
        elif source not in depends:
            problems.append(f"the program needs {library}, from {source}, which "
                            f"{PROGRAM} does not DEPEND on")
    return problems


def read_layer(args):
    """The layer's conf/layer.conf and its recipes by PN, with the program's
    recipe and the recipe PROVIDING each virtual name."""
    layer = os.path.abspath(args.layer)
    if not os.path.isfile(os.path.join(layer, "conf", "layer.conf")):
        raise checker.CannotCheck(f"no conf/layer.conf in {layer}")
    conf = checker.read_layer_conf(layer)
    recipes = {}
    for pattern in conf.words("BBFILES"):
        for path in sorted(glob.glob(pattern)):
            if path.endswith(".bb"):
                recipe = checker.read_recipe(path, layer)
                recipes[recipe.get("PN")] = recipe
    providers = {virtual: pn for pn, recipe in recipes.items()
                 for virtual in recipe.words("PROVIDES")}
    return SimpleNamespace(args=args, layer=layer, conf=conf, recipes=recipes,
                           program=recipes.get(PROGRAM), providers=providers,
                           collection=(conf.words("BBFILE_COLLECTIONS") or [None])[-1])


def program_found(c):
    return [] if c.program is not None else [f"no recipe {PROGRAM} in the layer"]


def has_program(c):
    return c.program is not None


def each_recipe(c):
    return sorted(c.recipes)


RULES = [
    Rule("layer", "conf/layer.conf names the collection, its pattern, priority, BBPATH and "
         "the long-term series it is for", layer_rule),
    Rule("readme", "a README names a maintainer, how to send patches and an address",
         readme_rule),
    Rule("security", "a SECURITY file gives an address to report a vulnerability to",
         security_rule),
    Rule("program", f"the layer has a recipe {PROGRAM}", program_found),
    Rule("layer-dependencies", "every recipe a recipe DEPENDS on comes from a layer "
         "LAYERDEPENDS names", dependency_rule, applies=has_program),
    Rule("licence", "LICENSE is MIT, LIC_FILES_CHKSUM the md5 of the tree's LICENSE",
         licence_rule, each_recipe, has_program),
    Rule("downloads-hashed", "each download has its sha256 (the tarball's), each git URI a "
         "commit", hash_rule, each_recipe, has_program),
    Rule("source-folder", "S is under UNPACKDIR, the folder the tarball unpacks into",
         source_folder_rule, each_recipe, has_program),
    Rule("no-autorev-srcpv", "no AUTOREV or SRCPV", revision_rule, each_recipe, has_program),
    Rule("no-network-at-parse", "nothing reaches the network while the recipe is parsed",
         network_rule, each_recipe, has_program),
    Rule("form", "the checkout form downloads nothing and skips without EXTERNALSRC; the "
         "release form fetches the release; PV is the tree's version", form_rule, each_recipe,
         has_program),
    Rule("homepage", "a release's HOMEPAGE is the address it is published at", homepage_rule,
         each_recipe, has_program),
    Rule("cve-product", "CVE_PRODUCT is the project's product of the recipe",
         cve_product_rule, each_recipe, has_program),
    Rule("provider", "each virtual DEPENDS has a provider that builds the libraries alone",
         provider_rule, applies=has_program),
    Rule("program-options", f"{PROGRAM} builds the program alone, with cmake and pkgconfig",
         program_rule, applies=has_program),
    Rule("cgi-bin", "the program lands in lighttpd's cgi-bin, a default a build can set",
         cgi_bin_rule, applies=has_program),
    Rule("needed", "every library the program NEEDs comes from a recipe it DEPENDS on",
         needed_rule, applies=lambda c: has_program(c) and c.args.program),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     epilog="rules:\n" + checker.describe(RULES),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("layer")
    parser.add_argument("--form", choices=("checkout", "release"), required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--tarball")
    parser.add_argument("--program")
    parser.add_argument("--provided", action="append", default=[])
    return checker.main(parser, read_layer, RULES, "layer")


if __name__ == "__main__":
    sys.exit(main())
