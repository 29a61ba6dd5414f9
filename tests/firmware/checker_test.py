#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the three firmware checkers share (checker.py), held to what they
rely on: a rule table's report and exit status, a rule that cannot read
what it needs failing rather than passing, the BitBake reader's grammar
from the command line the shell asks, and the ELF reader on this tree's
program and libraries.

usage: checker_test.py WORK PROGRAM LIBRARY
  PROGRAM  this tree's vindle2.cgi; LIBRARY  its libcgiparser.so.1
"""

import contextlib
import io
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import checker  # noqa: E402  pylint: disable=wrong-import-position
from checker import Rule  # noqa: E402  pylint: disable=wrong-import-position


def unreadable(_):
    raise OSError("no such file: external.desc")


# (what, table, the lines printed, exit status)
TABLES = [
    ("a rule that holds", [Rule("a", "", lambda c: [])], ["ok a"], 0),
    ("a rule with two problems, after one that holds",
     [Rule("a", "", lambda c: []), Rule("b", "", lambda c: ["one", "two"])],
     ["ok a", "FAILS b: one", "FAILS b: two"], 1),
    ("a rule that cannot read what it needs", [Rule("external", "", unreadable)],
     ["FAILS external: cannot check: no such file: external.desc"], 1),
    ("a rule that cannot make sense of a value",
     [Rule("cpe", "", lambda c: [int("x")])],
     ["FAILS cpe: cannot check: invalid literal for int() with base 10: 'x'"], 1),
    ("a rule held to each subject",
     [Rule("licence", "", lambda c, pn: [] if pn == "b" else [f"{pn} is not MIT"],
           lambda c: ["a", "b"])],
     ["FAILS licence a: a is not MIT", "ok licence b"], 1),
    ("a rule that does not apply", [Rule("date", "", lambda c: ["x"], applies=lambda c: False)],
     [], 0),
]

# (what, the recipe, NAME, its value); the layer also holds
# recipes-x/inc/common.inc: COMMON = "from the include", PV = "2.1.0".
RECIPES = [
    ("=, then += and .=", 'A = "one"\nA += "two"\nA .= "three"\n', "A", "one twothree"),
    ("=+ and =. put in front", 'A = "mid"\nA =+ "front"\nA =. "x"\n', "A", "xfront mid"),
    ("?= after = leaves it", 'A = "set"\nA ?= "default"\n', "A", "set"),
    ("??= is the weakest default", 'A ??= "weak"\nA ?= "default"\n', "A", "default"),
    ("??= alone", 'A ??= "weak"\n', "A", "weak"),
    (":append, :prepend and :remove", 'A = "b c"\nA:append = " d"\nA:prepend = "a "\n'
     'A:remove = "c"\n', "A", "a b d"),
    ("expansion on reading, of what comes later", 'A = "${B}/x"\nB = "${libdir}"\n', "A",
     "/usr/lib/x"),
    (":= expands at once", 'B = "old"\nA := "${B}"\nB = "new"\n', "A", "old"),
    ("require, from the layer", "require recipes-x/inc/common.inc\n", "COMMON",
     "from the include"),
    ("the version the include sets", "require recipes-x/inc/common.inc\n", "PV", "2.1.0"),
    ("a line continued", 'A = "one \\\n    two"\n', "A", "one  two"),
    ("a flag is not the value", 'A = "v"\nA[doc] = "flag"\n', "A", "v"),
    ("comments and functions are skipped",
     '# A = "no"\ndo_install() {\n    A = "no"\n}\nA = "yes"\n', "A", "yes"),
    ("a name set by nothing", 'A = "v"\n', "UNSET", ""),
]


def tables():
    failed = 0
    for what, rules, lines, status in TABLES:
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            got = checker.run_rules(rules, None)
        if out.getvalue().splitlines() != lines or got != status:
            print(f"FAILS {what}: printed {out.getvalue().splitlines()}, exit {got}; "
                  f"wanted {lines}, exit {status}")
            failed = 1
        else:
            print(f"ok {what}")
    return failed


def bitbake_values(work):
    layer = os.path.join(work, "meta-test")
    os.makedirs(os.path.join(layer, "conf"))
    os.makedirs(os.path.join(layer, "recipes-x", "inc"))
    with open(os.path.join(layer, "conf", "layer.conf"), "w", encoding="utf-8") as handle:
        handle.write('BBPATH .= ":${LAYERDIR}"\n')
    with open(os.path.join(layer, "recipes-x", "inc", "common.inc"), "w",
              encoding="utf-8") as handle:
        handle.write('COMMON = "from the include"\nPV = "2.1.0"\n')
    failed = 0
    for number, (what, text, name, value) in enumerate(RECIPES):
        recipe = os.path.join(layer, "recipes-x", f"case{number}.bb")
        with open(recipe, "w", encoding="utf-8") as handle:
            handle.write(text)
        done = subprocess.run([sys.executable, os.path.join(HERE, "checker.py"),
                               "bitbake-value", recipe, name],
                              capture_output=True, text=True, check=False)
        if done.returncode != 0 or done.stdout != value + "\n":
            print(f"FAILS bitbake-value, {what}: {name} is {done.stdout!r} "
                  f"(exit {done.returncode}, {done.stderr.strip()}), not {value!r}")
            failed = 1
        else:
            print(f"ok bitbake-value, {what}")
    bad = os.path.join(layer, "recipes-x", "bad.bb")
    with open(bad, "w", encoding="utf-8") as handle:
        handle.write("A = unquoted\n")
    done = subprocess.run([sys.executable, os.path.join(HERE, "checker.py"), "bitbake-value",
                           bad, "A"], capture_output=True, text=True, check=False)
    if done.returncode != 2 or "does not take" not in done.stderr:
        print(f"FAILS bitbake-value takes a line bitbake does not: {done.stdout!r}")
        failed = 1
    else:
        print("ok bitbake-value refuses a line bitbake does not take")
    return failed


def elf(program, library):
    needed, soname = checker.elf_dynamic(program)
    failed = 0
    for what, holds in (("the program needs libcgiparser.so.1", "libcgiparser.so.1" in needed),
                        ("the program has no SONAME", soname is None),
                        ("libcgiparser's SONAME", checker.elf_dynamic(library)[1]
                         == "libcgiparser.so.1"),
                        ("a script is no ELF file",
                         checker.elf_dynamic(os.path.abspath(__file__)) is None)):
        print(f"{'ok' if holds else 'FAILS'} ELF: {what}")
        failed |= not holds
    return failed


def main():
    work, program, library = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    return tables() | bitbake_values(work) | elf(program, library)


if __name__ == "__main__":
    sys.exit(main())
