#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the three firmware checkers share: a rule table and its one report
format, the dynamic section of an ELF file, sha256 and tarballs, and the
BitBake reader.

A checker is a table of Rule records and a context.  Each rule's function
returns the problems it finds, none when the rule holds; a rule held to
each of several subjects (a recipe, a package) is reported once per
subject, as "RULE SUBJECT".  Every rule prints one line:

    ok RULE
    FAILS RULE: why        (one line per problem)

and the checker exits 1 when any rule fails, 2 when what it checks cannot
be read at all.

As a command, it gives the shell the BitBake reader's value of a variable:

    checker.py bitbake-value RECIPE NAME [LAYER]

prints NAME as the recipe sets it, expanded, for a target with no
overrides; LAYER (by default the folder above RECIPE that holds
conf/layer.conf) is where its require lines are looked up.
"""

import gzip
import hashlib
import io
import os
import re
import subprocess
import sys
import tarfile
import textwrap
from typing import Callable, NamedTuple, Optional


class CannotCheck(Exception):
    """What a rule needs cannot be read: the rule fails with the reason."""


class Rule(NamedTuple):
    name: str
    checks: str
    function: Callable
    # The subjects the rule is held to one by one (from the context), or
    # None for a rule held once.
    subjects: Optional[Callable] = None
    # Whether the rule applies to this run (from the context); a rule that
    # does not is not reported.
    applies: Optional[Callable] = None


# What a rule's function may raise when a file it reads is missing or
# cannot be understood: the rule fails as "cannot check".
CHECK_ERRORS = (CannotCheck, OSError, RuntimeError, KeyError, IndexError, ValueError)


def report(name, problems):
    """Prints the rule's line or lines; True when it holds."""
    problems = [problem for problem in problems if problem]
    for problem in problems:
        print(f"FAILS {name}: {problem}")
    if not problems:
        print(f"ok {name}")
    return not problems


def held(rule, context, *subject):
    try:
        return rule.function(context, *subject) or []
    except CHECK_ERRORS as error:
        return [f"cannot check: {str(error).strip()}".replace("\n", " ")]


def run_rules(rules, context):
    """Holds CONTEXT to every rule of the table that applies, in the
    table's order, and returns the exit status."""
    failed = False
    for rule in rules:
        if rule.applies is not None and not rule.applies(context):
            continue
        if rule.subjects is None:
            failed |= not report(rule.name, held(rule, context))
            continue
        for subject in rule.subjects(context):
            failed |= not report(f"{rule.name} {subject}", held(rule, context, subject))
    return 1 if failed else 0


def main(parser, context_of, rules, unreadable):
    """The command line of a checker: PARSER's arguments, the context
    CONTEXT_OF makes of them, the table RULES.  When the context cannot be
    made (what is checked cannot be read at all), the rule UNREADABLE fails
    with the reason and the exit status is 2."""
    args = parser.parse_args()
    try:
        context = context_of(args)
    except (CannotCheck, OSError) as error:
        report(unreadable, [str(error).strip().replace("\n", " ")])
        return 2
    return run_rules(rules, context)


def describe(rules):
    """The table as a checker's help text shows it: each rule and what it
    checks."""
    width = max(len(rule.name) for rule in rules)
    return "\n".join(textwrap.fill(rule.checks, 79, initial_indent=f"  {rule.name.ljust(width)}  ",
                                   subsequent_indent=" " * (width + 4)) for rule in rules)


# --- files ---------------------------------------------------------------


def sha256_of(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


def tarball_tops(path):
    """The top folders of a tarball's members."""
    with tarfile.open(path) as archive:
        return {member.name.split("/")[0] for member in archive.getmembers()}


def write_tarball(path, top, source, version=None):
    """A release-shaped tarball at PATH: TOP/ with the LICENSE and CMakeLists.txt
    (its project version changed to VERSION when given), gzip with no name
    and no time, as git archive | gzip -n writes."""
    data = io.BytesIO()
    with open(os.path.join(source, "CMakeLists.txt"), "rb") as f:
        cmake = f.read()
    if version is not None:
        cmake = re.sub(rb"(project\(vindle2 VERSION )[0-9.]+", rb"\g<1>" + version.encode(), cmake)
    with tarfile.open(fileobj=data, mode="w", format=tarfile.PAX_FORMAT) as tar:
        folder = tarfile.TarInfo(top + "/")
        folder.type, folder.mode = tarfile.DIRTYPE, 0o755
        tar.addfile(folder)
        tar.add(os.path.join(source, "LICENSE"), top + "/LICENSE")
        member = tarfile.TarInfo(top + "/CMakeLists.txt")
        member.size, member.mode = len(cmake), 0o644
        tar.addfile(member, io.BytesIO(cmake))
    with open(path, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0) as z:
            z.write(data.getvalue())


def project_version(source):
    """The version project() gives in SOURCE's CMakeLists.txt, or None."""
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as handle:
        match = re.search(r"^project\([^)]*VERSION ([0-9.]+)", handle.read(), re.M)
    return match.group(1) if match else None


# --- ELF -----------------------------------------------------------------

# The tree's ELF reader for the build machine (tests/support/elf_dyn.c,
# TREE/host/elf_dyn), named by the environment: the one reader of what the
# loader sees of a file.
ELF_READER = "VINDLE_ELF_DYN"


def elf_dynamic(path):
    """The DT_NEEDED entries and the DT_SONAME (or None) of an ELF file of
    either class and byte order, or None when it is not one."""
    reader = os.environ.get(ELF_READER)
    if not reader:
        raise CannotCheck(f"no ELF reader: {ELF_READER} names none (TREE/host/elf_dyn)")
    try:
        done = subprocess.run([reader, path], capture_output=True, text=True, check=False)
    except OSError as error:
        raise CannotCheck(f"the ELF reader {reader} does not run: {error}") from error
    # 1: not an ELF file, or one cut short.
    if done.returncode == 1:
        return None
    if done.returncode != 0:
        raise CannotCheck(f"the ELF reader cannot read {path}: {done.stderr.strip()}")
    needed, soname = [], None
    for line in done.stdout.splitlines():
        key, _, value = line.partition(" ")
        if key == "needed":
            needed.append(value)
        elif key == "soname":
            soname = value
    return needed, soname


def needed_of(path):
    """The libraries an ELF program needs; CannotCheck when it is none."""
    dynamic = elf_dynamic(path)
    if dynamic is None:
        raise CannotCheck(f"{path} is not an ELF file")
    return dynamic[0]


def sonames_in(folder):
    """The SONAMEs of the shared libraries under FOLDER."""
    found = set()
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            if ".so" in name and not os.path.islink(path):
                dynamic = elf_dynamic(path)
                if dynamic and dynamic[1]:
                    found.add(dynamic[1])
    return found


# --- BitBake -------------------------------------------------------------

ASSIGNMENT = re.compile(
    r"^(?P<export>export\s+)?(?P<name>[A-Za-z0-9_${}/.+:-]+?)(?:\[(?P<flag>[A-Za-z0-9_.-]+)\])?"
    r"\s*(?P<op>\?\?=|\?=|:=|\+=|=\+|\.=|=\.|=)\s*\"(?P<value>.*)\"\s*$")
DIRECTIVE = re.compile(r"^(?P<word>require|include|inherit)\s+(?P<rest>.+)$")
FUNCTION_START = re.compile(r"^(python\s*(?P<pyname>[A-Za-z0-9_:-]*)\s*\(\)|"
                            r"(?P<shname>[A-Za-z0-9_:${}.-]+)\s*\(\))\s*\{\s*$")
REFERENCE = re.compile(r"\$\{([A-Za-z0-9_:/+.-]+)\}")
OVERRIDE_OPS = ("append", "prepend", "remove")


class Recipe:
    """The variables of one file as bitbake's parser leaves them for a
    target with no overrides active, its inherits and the text of its
    functions.  Values are kept unexpanded and expanded on reading.
    A file the parser would not take raises CannotCheck."""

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
                raise CannotCheck(f"{path}: require {rest}: no such file in the layer")
            return
        match = ASSIGNMENT.match(line)
        if not match:
            raise CannotCheck(f"{path}: a line bitbake's parser does not take: {line}")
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
            raise CannotCheck(f"{self.path}: a variable refers to itself: {text}")

        def one(match):
            value = self.raw(match.group(1))
            return match.group(0) if value is None else self.expand(value, depth + 1)

        return REFERENCE.sub(one, text)

    def words(self, name):
        return (self.get(name) or "").split()


def recipe_builtins(path, layer):
    """What bitbake.conf gives every recipe: its name and version from the
    file's name, and the folders."""
    stem = os.path.splitext(os.path.basename(path))[0]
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
    recipe = Recipe(path, layer, recipe_builtins(path, layer))
    recipe.read(path)
    return recipe


def read_layer_conf(layer):
    path = os.path.join(layer, "conf", "layer.conf")
    conf = Recipe(path, layer, {"LAYERDIR": layer})
    conf.read(path)
    return conf


def layer_of(path):
    """The folder above PATH that holds conf/layer.conf."""
    folder = os.path.dirname(os.path.abspath(path))
    while not os.path.isfile(os.path.join(folder, "conf", "layer.conf")):
        parent = os.path.dirname(folder)
        if parent == folder:
            raise CannotCheck(f"{path} is in no layer (no conf/layer.conf above it)")
        folder = parent
    return folder


def command(arguments):
    if len(arguments) not in (3, 4) or arguments[0] != "bitbake-value":
        print("usage: checker.py bitbake-value RECIPE NAME [LAYER]", file=sys.stderr)
        return 2
    try:
        recipe_path, name = arguments[1], arguments[2]
        layer = arguments[3] if len(arguments) == 4 else layer_of(recipe_path)
        value = read_recipe(recipe_path, os.path.abspath(layer)).get(name)
    except (CannotCheck, OSError) as error:
        print(f"checker.py: {error}", file=sys.stderr)
        return 2
    print(value or "")
    return 0


if __name__ == "__main__":
    sys.exit(command(sys.argv[1:]))
