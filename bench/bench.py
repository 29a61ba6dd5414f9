#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Measures vindle2.cgi against its floor and keeps the results.

    bench.py --work DIR [--sections a,b,...]

Builds every tree it measures under WORK/trees, each from the default
preset as it ships: the shipped build, one build for each link variant (a
file of bench/variants/ that sets one of the shipped choices of
cmake/shipped.cmake otherwise, handed in as CMAKE_PROJECT_INCLUDE) and one
for each code ablation (a patch of bench/ablations/ applied to a copy of the
source).  Each tree is the product's build, without the bench, and the
bench's own build against it (bench/CMakeLists.txt: the floors, compiled
and linked as that program), both installed to the tree's own prefix.  The
requests are case folders of tests/e2e/cases, read by the case runner
(tests/e2e/README.md), which the bench compiles into WORK.
The sections write every number to WORK/results.json, which report.py puts
into docs/performance.md; scripts/bench runs both.
"""
import argparse
import glob
import hashlib
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
ABLATIONS = os.path.join(BENCH, "ablations")
# The server and the load driver of the HTTP tests.
SERVER = os.path.join(ROOT, "tests", "http", "server.sh")
LOAD_SCRIPT = os.path.join(ROOT, "tests", "http", "load.lua")
VARIANTS = os.path.join(BENCH, "variants")
CASES_DIR = os.path.join(ROOT, "tests", "e2e", "cases")
CASE_SOURCES = [os.path.join(ROOT, "tests", *name.split("/")) for name in
                ("e2e/case_runner.c", "e2e/case_read.c", "support/private_dev_mount.c")]
VALGRIND = shutil.which("valgrind") or "valgrind"
CC = os.environ.get("CC", "cc")
JOBS = "4"
RESULTS_FORMAT = 3

# The requests timed and counted, by their case folder: getSupportedVersions
# with a context, a refused method (GET), an envelope error (no method) and
# getAllMetadata on the sample metadata (whose file the merge section
# replaces).
VERSIONS = "versions-context"
REFUSED = "http-get"
ENVELOPE = "envelope-missing-method"
METADATA = "metadata-bundled-sample"
CASES = [VERSIONS, REFUSED, ENVELOPE, METADATA]
# The variables a case sets for the tests alone: a device logs to the
# system log, not to standard error.
TEST_ONLY_VARIABLES = {"ZV_LOG_STDERR"}
MERGE_SIZES = [1000, 10000, 100000, 1000000]
MERGE_COUNTED = [1000, 10000, 100000]  # 1M under callgrind takes minutes
# The merges counted against the floor over the platform libraries.
ANSWER_SIZES = [1000, 10000]
# The imports that floor is built with one more of (bench/one_import.c).
IMPORTS = ["getauxval", "getrlimit", "setrlimit", "json_dump_callback", "memcpy"]
# The platform library reads at most VINDLE_METADATA_MAX_BYTES of metadata;
# the 1M records are about 70 MiB.  Their answer is larger still, and the
# program sends at most VINDLE_ANSWER_MAX_BYTES.
METADATA_MAX_BYTES = 256 << 20
ANSWER_MAX_BYTES = 1 << 30
WALL_ROUNDS = 40
WALL_RUNS = 15
SERVER_ROUNDS = 6
SECTIONS = ["instructions", "variants", "wall", "merge", "server"]

# Cache values given to every tree that a project may not have yet.
OPTIONAL_VALUES = {"VINDLE_METADATA_MAX_BYTES", "VINDLE_ANSWER_MAX_BYTES"}


def run(cmd, **kwargs):
    kwargs.setdefault("check", True)
    return subprocess.run(cmd, **kwargs)


def output(cmd):
    return run(cmd, capture_output=True, text=True).stdout.strip()


def say(text):
    print(f"bench: {text}", flush=True)


def described(folder, suffix, skip=0):
    """(name, what, path) of each file NAME.suffix in folder: what is the
    first line of the description at its head, after skip lines."""
    found = []
    for path in sorted(glob.glob(os.path.join(folder, "*" + suffix))):
        with open(path) as f:
            what = f.read().splitlines()[skip].lstrip("# ").rstrip(".")
        found.append((os.path.basename(path)[:-len(suffix)], what[0].lower() + what[1:], path))
    return found


def ablations():
    """(name, what, path) of each patch in bench/ablations/."""
    return described(ABLATIONS, ".patch")


def link_variants():
    """(name, what, path) of each file in bench/variants/: one of the
    shipped choices set otherwise.  The floor of each tree takes the same
    choice where it applies to it."""
    return described(VARIANTS, ".cmake", skip=1)


def variant_settings(path):
    """What a variant file sets: {NAME: value}, as the report shows it."""
    with open(path) as f:
        return {m.group(1): m.group(2).strip() or '""'
                for m in re.finditer(r"^set\((\w+)\s*(.*)\)$", f.read(), re.M)}


# ---------------------------------------------------------------- trees

class Tree:
    """One build: its program and its floors, installed to WORK/trees/NAME/inst."""

    def __init__(self, work, name, variant=None, patch=None):
        self.name = name
        self.top = os.path.join(work, "trees", name)
        self.variant = variant
        self.patch = patch
        self.inst = os.path.join(self.top, "inst")
        self.build = os.path.join(self.top, "build")
        self.bench_build = os.path.join(self.top, "bench-build")
        self.program = os.path.join(self.inst, "lib", "cgi-bin", "vindle2.cgi")
        self.floor = os.path.join(self.inst, "lib", "cgi-bin", "floor")
        self.platform_floor = os.path.join(self.inst, "lib", "cgi-bin", "platform-floor")
        self.feed = os.path.join(self.bench_build, "feed")

    def make(self):
        say(f"  building {self.name}")
        source = self.source()
        values = {"BUILD_TESTING": "OFF",
                  # Linked with the RUNPATH of the install, where they run
                  # from: nothing to rewrite, the same in the build tree.
                  "CMAKE_INSTALL_RPATH": os.path.join(self.inst, "lib"),
                  "CMAKE_BUILD_WITH_INSTALL_RPATH": "ON",
                  "VINDLE_METADATA_MAX_BYTES": str(METADATA_MAX_BYTES),
                  "VINDLE_ANSWER_MAX_BYTES": str(ANSWER_MAX_BYTES)}
        if self.variant:
            values["CMAKE_PROJECT_INCLUDE"] = self.variant
        shutil.rmtree(self.inst, ignore_errors=True)
        self.configure(["--preset", "default", "-S", source, "-B", self.build], values)
        # The bench's tree takes the variant, the flags and the RUNPATH from
        # the product's tree it is configured against.
        self.configure(["-S", os.path.join(source, "bench"), "-B", self.bench_build],
                       {"VINDLE_PRODUCT_BUILD": self.build})
        return self

    def configure(self, where, values):
        """Configures, builds and installs one CMake tree."""
        # --fresh: a new cache each time, so no value of an earlier run stays;
        # the objects stay, so only what changed is built again.
        done = run(["cmake", "--fresh"] + where + [f"-D{k}={v}" for k, v in values.items()],
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        unused = unused_values(done.stderr) - OPTIONAL_VALUES
        if unused:
            sys.exit(f"bench: the project has no cache value {', '.join(sorted(unused))}: "
                     f"the build '{self.name}' would not be what it says")
        build = where[where.index("-B") + 1]
        run(["cmake", "--build", build, "-j", JOBS], stdout=subprocess.DEVNULL)
        run(["cmake", "--install", build, "--prefix", self.inst], stdout=subprocess.DEVNULL)

    def recipe(self, folder, target):
        """How target of folder (of a build folder of this tree) is compiled
        and linked, with this tree's paths taken out: the same in two trees
        means the same binary."""
        folder = os.path.join(folder, "CMakeFiles", target + ".dir")
        text = ""
        for name in ("flags.make", "link.txt"):
            with open(os.path.join(folder, name)) as f:
                text += f.read()
        return text.replace(self.top, "TREE")

    def floor_recipe(self):
        return self.recipe(self.bench_build, "bench_floor")

    def program_recipe(self):
        src = os.path.join(self.build, "src")
        return self.recipe(src, "vindle2_core") + self.recipe(src, "vindle2.cgi")

    def source(self):
        """The source tree: the work tree itself, or a patched copy of it."""
        if not self.patch:
            return ROOT
        source = os.path.join(self.top, "source")
        shutil.rmtree(source, ignore_errors=True)
        shutil.copytree(ROOT, source, ignore=shutil.ignore_patterns(
            ".git", "build", "node_modules"))
        # The copy lies inside this work tree: the ceiling keeps git apply
        # to the copy, where it would otherwise skip every file outside it.
        env = dict(os.environ, GIT_CEILING_DIRECTORIES=self.top)
        for check in (["--check"], []):
            done = run(["git", "apply", "-v"] + check + [self.patch], cwd=source, env=env,
                       capture_output=True, text=True, check=False)
            if done.returncode != 0 or "Skipped patch" in done.stderr:
                sys.exit(f"bench: {os.path.relpath(self.patch, ROOT)} no longer applies:\n"
                         f"{done.stderr}\nwrite it anew: see bench/ablations/README.md")
        return source


def unused_values(stderr):
    """The -D values that CMake says the project did not use."""
    listed = re.search(r"Manually-specified variables were not used by the project:\n\n"
                       r"((?:    \S+\n)+)", stderr)
    return set(listed.group(1).split()) if listed else set()


def elf_reader(work):
    """The tree's ELF reader, compiled into work: the one reader of what
    the loader sees of a file."""
    reader = os.path.join(work, "elf_dyn")
    run([CC, "-std=c11", "-O2", "-o", reader, os.path.join(ROOT, "tests", "support", "elf_dyn.c")])
    return reader


def elf_facts(reader, path, key):
    """The values of one key of what reader says of path, in its order."""
    prefix = key + " "
    return [line[len(prefix):] for line in output([reader, path]).splitlines()
            if line.startswith(prefix)]


def loader_flags(reader, program):
    """What of program's link the loader acts on: its dynamic flags
    (immediate binding, PIE), RELRO and its loader."""
    shape = [f"{key} {value}" for key in ("flags", "flags_1")
             for value in elf_facts(reader, program, key)]
    shape += ["GNU_RELRO" for segment in elf_facts(reader, program, "segment")
              if segment.startswith("GNU_RELRO ")]
    shape += [f"interpreter: {path}" for path in elf_facts(reader, program, "interpreter")]
    return ", ".join(shape)


def case_runner(work):
    """The case runner, compiled into work: the one reader of the cases."""
    runner = os.path.join(work, "case_runner")
    run([CC, "-O2", "-I", os.path.join(ROOT, "tests", "support"), "-o", runner] + CASE_SOURCES)
    return runner


def read_case(runner, name, scratch):
    """(body file, [NAME=value...]) of the case folder name, as the tests
    run it, without the variables that only the tests set."""
    folder = os.path.join(CASES_DIR, name)
    if not os.path.isdir(folder):
        sys.exit(f"bench: no case folder {os.path.relpath(folder, ROOT)}")
    body = os.path.join(folder, "body")
    variables = output([runner, "--env-of", folder, scratch]).splitlines()
    return (body if os.path.exists(body) else os.devnull,
            [v for v in variables if v.split("=", 1)[0] not in TEST_ONLY_VARIABLES])


class Bench:
    def __init__(self, args):
        self.work = os.path.abspath(args.work)
        os.makedirs(self.work, exist_ok=True)
        self.results_file = os.path.join(self.work, "results.json")
        self.results = {"format": RESULTS_FORMAT}
        if os.path.exists(self.results_file):
            with open(self.results_file) as f:
                kept = json.load(f)
            if kept.get("format") == RESULTS_FORMAT:
                self.results = kept
        scratch = os.path.join(self.work, "scratch")
        os.makedirs(scratch, exist_ok=True)
        runner = case_runner(self.work)
        self.elf_dyn = elf_reader(self.work)
        self.cases = {name: read_case(runner, name, scratch) for name in CASES}
        self.python = os.path.join(BENCH, "python_peer.py")
        self.trees = {}
        self.feed = self.tree("shipped").feed

    def tree(self, name):
        """The tree of that name, built once a run."""
        if name not in self.trees:
            variant = os.path.join(VARIANTS, name + ".cmake")
            patch = os.path.join(ABLATIONS, name + ".patch")
            if name == "shipped":
                tree = Tree(self.work, name)
            elif os.path.exists(variant):
                tree = Tree(self.work, name, variant=variant)
            elif os.path.exists(patch):
                tree = Tree(self.work, name, patch=patch)
            else:
                sys.exit(f"bench: no link variant or ablation '{name}'")
            self.trees[name] = tree.make()
            # The floors take the tree's choices with the program's: a floor
            # linked otherwise would measure another loader's work.
            for floor in (tree.floor, tree.platform_floor):
                if loader_flags(self.elf_dyn, floor) != loader_flags(self.elf_dyn, tree.program):
                    sys.exit(f"bench: {floor} is linked otherwise than the program:\n"
                             f"  floor:   {loader_flags(self.elf_dyn, floor)}\n"
                             f"  program: {loader_flags(self.elf_dyn, tree.program)}")
            # A variant that sets a name the build does not read, or the
            # shipped value, would be the shipped build in disguise.
            if tree.variant and tree.program_recipe() == self.tree("shipped").program_recipe():
                sys.exit(f"bench: {os.path.relpath(tree.variant, ROOT)} changes nothing in how "
                         "the program is compiled or linked")
        return self.trees[name]

    def save(self):
        with open(self.results_file, "w") as f:
            json.dump(self.results, f, indent=1)

    def command(self, case, program, wrapper=(), metadata=None, extra=()):
        """feed BODY VARS... [wrapper] program, as a web server would start it
        for the case folder case; metadata names another metadata file."""
        body, variables = self.cases[case]
        if metadata:
            variables = [v for v in variables if not v.startswith("VINDLE_METADATA_FILE=")]
            variables.append(f"VINDLE_METADATA_FILE={metadata}")
        return [self.feed, body, *variables, *extra, *wrapper, program]

    def system_calls(self, case, program):
        """The system calls of one run after the program starts, by name."""
        trace = os.path.join(self.work, "strace.txt")
        run(["strace", "-o", trace] + self.command(case, program), stdout=subprocess.DEVNULL)
        with open(trace) as f:
            lines = f.read().splitlines()
        start = max(i for i, line in enumerate(lines) if line.startswith("execve("))
        counts = {}
        for line in lines[start:]:
            name = re.match(r"(\w+)\(", line)
            if name:
                counts[name.group(1)] = counts.get(name.group(1), 0) + 1
        return counts

    def bindings(self, case, program):
        """Symbols the loader binds in one run, by the object that asks."""
        done = run(self.command(case, program, extra=["LD_DEBUG=bindings"]),
                   capture_output=True, text=True)
        counts = {}
        for asker in re.findall(r"binding file (\S+) \[\d+\] to", done.stderr):
            counts[os.path.basename(asker)] = counts.get(os.path.basename(asker), 0) + 1
        return counts

    def callgrind(self, case, program, out, metadata=None):
        wrapper = [VALGRIND, "--tool=callgrind", f"--callgrind-out-file={out}"]
        done = run(self.command(case, program, wrapper, metadata), capture_output=True,
                   check=False)
        counted = re.search(rb"Collected : (\d+)", done.stderr)
        if not counted:
            sys.exit(f"bench: callgrind failed on {program}:\n{done.stderr.decode()}")
        return int(counted.group(1)), done.stdout, done.returncode

    def counts(self, program, out=None):
        """Instructions of each request, the callgrind files in out."""
        return {case: self.callgrind(case, program,
                                     os.path.join(out, case) if out else "/dev/null")[0]
                for case in CASES}

    # ------------------------------------------------------ instructions

    def instructions(self):
        say("instructions per request (callgrind), immediate and lazy binding")
        shipped, lazy = self.tree("shipped"), self.tree("lazy")
        programs = {"program": shipped.program, "floor": shipped.floor,
                    "program_lazy": lazy.program, "floor_lazy": lazy.floor}
        cg = os.path.join(self.work, "callgrind")
        os.makedirs(cg, exist_ok=True)
        table = {}
        for name in CASES:
            row = {}
            answers = {}
            for who, program in programs.items():
                count, out, status = self.callgrind(name, program,
                                                    os.path.join(cg, f"{name}.{who}"))
                row[who] = count
                answers[who] = (out, status)
            done = run(self.command(name, self.python), capture_output=True, check=False)
            answers["python"] = (done.stdout, done.returncode)
            # The Python CGI quotes no Jansson error texts.
            for who in answers:
                if answers[who] != answers["program"] and (who, name) != ("python", ENVELOPE):
                    sys.exit(f"bench: {who} answers '{name}' differently from the program")
            table[name] = row
        self.results["instructions"] = table
        self.results["breakdown"] = {
            who: breakdown(os.path.join(cg, f"{VERSIONS}.{who}")) for who in programs}
        self.results["bindings"] = {who: self.bindings(VERSIONS, p)
                                    for who, p in programs.items()}
        self.results["needed"] = elf_facts(self.elf_dyn, shipped.program, "needed")
        self.results["system_calls"] = {who: self.system_calls(VERSIONS, p)
                                        for who, p in (("program", shipped.program),
                                                       ("floor", shipped.floor))}
        self.results["top"] = self_cost_difference(os.path.join(cg, f"{VERSIONS}.program"),
                                                    os.path.join(cg, f"{VERSIONS}.floor"))
        self.results["answers"] = self.answers(shipped)
        self.results["imports"] = self.imports(shipped)
        self.save()

    def imports(self, tree):
        """Instructions of getSupportedVersions through the floor over the
        platform libraries with one import more each, and with none."""
        folder = os.path.join(tree.inst, "lib", "cgi-bin")
        return {name: self.callgrind(VERSIONS, os.path.join(folder, f"platform-floor-{name}"),
                                     "/dev/null")[0]
                for name in ["none"] + IMPORTS}

    def metadata_file(self, records):
        """The generated metadata of that many records."""
        folder = os.path.join(self.work, "metadata")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"{records}.json")
        if not os.path.exists(path):
            generate_metadata(records, path)
        return path

    def answers(self, tree):
        """getSupportedVersions, and getAllMetadata on generated metadata,
        against the floor over the platform libraries, which must answer
        with the same bytes: {name: {who: instructions}}."""
        requests = [("versions", VERSIONS, None)] + [
            (str(records), METADATA, self.metadata_file(records)) for records in ANSWER_SIZES]
        rows = {}
        for name, case, metadata in requests:
            row, answers = {}, {}
            for who, program in (("program", tree.program),
                                 ("platform_floor", tree.platform_floor)):
                row[who], out, status = self.callgrind(case, program, "/dev/null", metadata)
                answers[who] = (out, status)
            if answers["program"] != answers["platform_floor"]:
                sys.exit(f"bench: the floor over the platform libraries answers '{name}' "
                         "differently from the program")
            rows[name] = row
        return rows

    # ---------------------------------------------------------- variants

    def variants(self):
        cuts, links = ablations(), link_variants()
        say(f"{len(links)} link variants and {len(cuts)} code ablations")
        shipped = self.tree("shipped")
        rows = [{"name": "shipped", "what": "the shipped build", "kind": "shipped",
                 "counts": self.counts(shipped.program),
                 "floor": self.counts(shipped.floor)}]
        for name, what, path in links:
            tree = self.tree(name)
            same = tree.floor_recipe() == shipped.floor_recipe()
            rows.append({"name": name, "what": what, "kind": "link",
                         "sets": variant_settings(path), "counts": self.counts(tree.program),
                         "floor": None if same else self.counts(tree.floor)})
            say(f"  {name}: {rows[-1]['counts'][VERSIONS]}")
        for name, what, _ in cuts:
            tree = self.tree(name)
            rows.append({"name": name, "what": what, "kind": "ablation",
                         "counts": self.counts(tree.program)})
            say(f"  {name}: {rows[-1]['counts'][VERSIONS]}")
        self.results["variants"] = rows
        self.save()

    # -------------------------------------------------------- wall clock

    def wall(self):
        say(f"wall clock (hyperfine, {WALL_ROUNDS} rounds), immediate and lazy binding")
        shipped, lazy = self.tree("shipped"), self.tree("lazy")
        programs = [("floor", shipped.floor), ("program", shipped.program),
                    ("floor_lazy", lazy.floor), ("program_lazy", lazy.program),
                    ("python", self.python)]
        pooled = {who: [] for who, _ in programs}
        rounds = []
        export = os.path.join(self.work, "hyperfine.json")
        for n in range(WALL_ROUNDS):
            # Each round starts with another program, so that no program
            # always meets the machine in the same state.
            k = n % len(programs)
            order = programs[k:] + programs[:k]
            run(["hyperfine", "-N", "--warmup", "3", "--runs", str(WALL_RUNS),
                 "--style", "none", "--export-json", export] +
                [" ".join(self.command(VERSIONS, p)) for _, p in order],
                stderr=subprocess.DEVNULL)
            with open(export) as f:
                measured = json.load(f)["results"]
            medians = {}
            for (who, _), m in zip(order, measured):
                pooled[who] += m["times"]
                medians[who] = m["median"]
            rounds.append(medians)
        self.results["wall"] = {who: summary(times) for who, times in pooled.items()}
        self.results["wall_rounds"] = rounds
        self.results["wall_setup"] = {"rounds": WALL_ROUNDS, "runs": WALL_RUNS, "warmup": 3}
        self.save()

    # ------------------------------------------------------------- merge

    def merge(self):
        say("merge scaling")
        programs = [("program", self.tree("shipped").program),
                    ("floor", self.tree("shipped").floor),
                    ("unreleased", self.tree("no-release").program)]
        rows = []
        for records in [0] + MERGE_SIZES:
            path = self.metadata_file(records)
            if os.path.getsize(path) > METADATA_MAX_BYTES:
                sys.exit(f"bench: {path} is larger than the METADATA_MAX_BYTES the "
                         "bench builds with")
            row = {"records": records, "bytes": os.path.getsize(path)}
            for who, program in programs:
                cmd = self.command(METADATA, program, metadata=path)
                runs = [timed(cmd, self.work) for _ in range(3 if records >= 1000000 else 5)]
                if any(status != 0 for _, _, status in runs):
                    sys.exit(f"bench: {who} fails on {records} records of metadata")
                row[who] = {"seconds": min(r[0] for r in runs),
                            "rss_kib": max(r[1] for r in runs)}
                counted = MERGE_COUNTED if who != "unreleased" else MERGE_COUNTED[:2]
                if records == 0 or records in counted:
                    row[who]["instructions"] = self.callgrind(METADATA, program,
                                                              "/dev/null", path)[0]
            if records in (1000, 100000):
                digests = {who: digest(self.command(METADATA, p, metadata=path))
                           for who, p in programs[:2]}
                if digests["program"] != digests["floor"]:
                    sys.exit(f"bench: the floor merges {records} records differently")
            say(f"  {records} records: {row['program']}")
            rows.append(row)
        self.results["merge"] = rows
        self.save()

    # ------------------------------------------------------------ server

    def server(self):
        say("requests per second through lighttpd (wrk)")
        shipped = self.tree("shipped")
        with open(self.cases[VERSIONS][0]) as f:
            body = f.read()
        expected = run(self.command(VERSIONS, shipped.program),
                       capture_output=True).stdout.split(b"\n\n", 1)[1]
        servers = {}
        try:
            for who, program in (("program", shipped.program), ("floor", shipped.floor)):
                servers[who] = self.start_server(who, program)
                if post(servers[who], body) != expected:
                    sys.exit(f"bench: the {who} answers differently through lighttpd")
            rates = {"program": [], "floor": []}
            for n in range(SERVER_ROUNDS):
                pair = ["floor", "program"]
                for who in pair[n % 2:] + pair[:n % 2]:
                    rates[who].append(wrk(servers[who], self.cases[VERSIONS][0]))
        finally:
            for who in servers:
                run(["bash", SERVER, "stop", self.server_state(who)])
        self.results["server"] = {who: sorted(r)[len(r) // 2] for who, r in rates.items()}
        self.results["server_rounds"] = rates
        self.results["server_setup"] = (f"wrk -t2 -c4 -d5s, {SERVER_ROUNDS} rounds, each "
                                        "starting with the other program")
        self.save()

    def sample_metadata(self):
        """The metadata file of the getAllMetadata case."""
        for variable in self.cases[METADATA][1]:
            name, _, value = variable.partition("=")
            if name == "VINDLE_METADATA_FILE":
                return value
        sys.exit(f"bench: the case {METADATA} names no metadata file")

    def server_state(self, who):
        return os.path.join(self.work, "server", who)

    def start_server(self, who, program):
        """scripts/serve --server lighttpd serving program on a free loopback
        port, through tests/http/server.sh as the HTTP tests start it: the
        port."""
        state = self.server_state(who)
        done = run(["bash", SERVER, "start", "lighttpd", state, program, self.sample_metadata()],
                   stdout=subprocess.DEVNULL, check=False)
        if done.returncode != 0:
            sys.exit(f"bench: lighttpd did not start (tests/http/server.sh: status "
                     f"{done.returncode})")
        with open(os.path.join(state, "port")) as f:
            return int(f.read())

    # ----------------------------------------------------------- machine

    def machine(self):
        def first_line(cmd):
            done = run(cmd, capture_output=True, text=True, check=False)
            return (done.stdout or done.stderr).strip().splitlines()[0]
        model = "unknown"
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
        with open("/proc/meminfo") as f:
            memory = int(f.readline().split()[1]) // 1024 // 1024
        with open("/etc/os-release") as f:
            system = dict(line.rstrip().split("=", 1) for line in f if "=" in line)
        self.results["machine"] = {
            "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
            "cpu": model, "arch": platform.machine(), "cores": os.cpu_count(),
            "memory_gib": memory, "kernel": platform.release(),
            "system": system.get("PRETTY_NAME", "?").strip('"'),
            "libc": first_line(["ldd", "--version"]),
            "glib": output(["pkg-config", "--modversion", "glib-2.0"]),
            "jansson": output(["pkg-config", "--modversion", "jansson"]),
            "compiler": first_line([CC, "--version"]),
            "valgrind": first_line([VALGRIND, "--version"]),
            "hyperfine": first_line(["hyperfine", "--version"]),
            "wrk": first_line(["wrk", "-v"]),
            "lighttpd": first_line(["lighttpd", "-v"]),
        }
        self.save()


# ------------------------------------------------------------ callgrind

def annotate(path, inclusive):
    text = output(["callgrind_annotate", f"--inclusive={'yes' if inclusive else 'no'}",
                   "--auto=no", "--threshold=100", path])
    rows = []
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+) \([ \d.]+%\)\s+(\S.*)$", line)
        if not m or "PROGRAM TOTALS" in line:
            continue
        where = m.group(2)
        obj = re.search(r"\[(.*)\]\s*$", where)
        function = re.sub(r"\s*\[.*\]\s*$", "", where).split(":", 1)[-1]
        rows.append((int(m.group(1).replace(",", "")), function,
                     os.path.basename(obj.group(1)) if obj else ""))
    return rows


def platform_interface():
    """The SONAMEs and the functions of the platform interface, from its one
    list (SONAME FUNCTION SINCE a line)."""
    sonames, calls = [], []
    with open(os.path.join(ROOT, "platform", "interface.txt")) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if len(words) == 3:
                sonames.append(words[0])
                calls.append(words[1])
    return tuple(dict.fromkeys(sonames)), tuple(calls)


PLATFORM_SONAMES, PLATFORM_CALLS = platform_interface()
# A library's file is named for its SONAME, then perhaps the rest of its
# version (libzvlog.so.1.0.0).
PLATFORM_LIBS = tuple(soname.split(".so", 1)[0] + ".so" for soname in PLATFORM_SONAMES)


def breakdown(path):
    """Where one run's instructions go, by phase."""
    rows = annotate(path, inclusive=True)

    def total(test):
        # Rows without an object are the lines a function took from inlined
        # files; the row with the object already holds them.
        return sum(count for count, function, obj in rows if obj and test(function, obj))
    with open(path) as f:
        everything = int(re.search(r"summary: (\d+)", f.read()).group(1))
    return {
        "total": everything,
        "loader": total(lambda f, o: f == "_dl_start" and o.startswith("ld-linux")),
        "lazy": total(lambda f, o: f.startswith("_dl_runtime_resolve")),
        "main": total(lambda f, o: f == "main" and not o.startswith("lib")),
        "exit": total(lambda f, o: f == "exit" and o.startswith("libc")),
        "platform": total(lambda f, o: f in PLATFORM_CALLS and o.startswith(PLATFORM_LIBS)),
    }


def self_cost_difference(program, floor, count=12):
    def by_function(path):
        costs = {}
        for n, function, obj in annotate(path, inclusive=False):
            # A library without symbols names its functions by address.
            if function.startswith("0x"):
                function = f"{function} in {obj or '?'}"
            costs[function] = costs.get(function, 0) + n
        return costs
    a, b = by_function(program), by_function(floor)
    rows = [(f, a.get(f, 0), b.get(f, 0)) for f in set(a) | set(b)]
    rows.sort(key=lambda r: r[2] - r[1])
    return rows[:count]


# ----------------------------------------------------------------- helpers

def generate_metadata(records, path):
    """records objects, each adding one member and replacing a shared one."""
    with open(path, "w") as f:
        f.write("[\n")
        for i in range(records):
            comma = "," if i < records - 1 else ""
            f.write(f'  {{"sensor{i:07d}": {{"reading": {i}, "unit": "C"}}, '
                    f'"updated": {i}}}{comma}\n')
        f.write("]\n")


def timed(cmd, work):
    """(wall seconds, peak resident KiB, exit status) of one run, output
    discarded.

    GNU time takes the peak: a child of this process would count the
    interpreter's own memory, which it shares until it executes the program."""
    report = os.path.join(work, "time.txt")
    start = time.perf_counter()
    done = run(["/usr/bin/time", "-f", "%M", "-o", report] + cmd, stdout=subprocess.DEVNULL,
               check=False)
    seconds = time.perf_counter() - start
    with open(report) as f:
        return seconds, int(f.read().split()[-1]), done.returncode


def summary(times):
    times = sorted(times)
    mean = sum(times) / len(times)
    return {"mean": mean, "median": times[len(times) // 2], "min": times[0],
            "max": times[-1], "runs": len(times),
            "stddev": (sum((t - mean) ** 2 for t in times) / (len(times) - 1)) ** 0.5}


def digest(cmd):
    child = subprocess.Popen(cmd, stdout=subprocess.PIPE)
    h = hashlib.sha256()
    for block in iter(lambda: child.stdout.read(1 << 20), b""):
        h.update(block)
    child.wait()
    return h.hexdigest()


ENDPOINT = "cgi-bin/vindle2.cgi"


def post(port, body):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/{ENDPOINT}", data=body.encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return answer.read()


def wrk(port, body_file):
    """Requests per second, POSTing the body in body_file through the load
    script of the HTTP tests, which leaves the answers to wrk alone when it is
    given no expected answer."""
    done = run(["wrk", "-t2", "-c4", "-d5s", "-s", LOAD_SCRIPT,
                f"http://127.0.0.1:{port}/{ENDPOINT}", "--", body_file],
               capture_output=True, text=True)
    if "Non-2xx" in done.stdout or "Socket errors" in done.stdout:
        sys.exit(f"bench: wrk saw errors on port {port}:\n{done.stdout}")
    return float(re.search(r"Requests/sec:\s+([\d.]+)", done.stdout).group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--sections", default=",".join(SECTIONS))
    args = parser.parse_args()
    chosen = args.sections.split(",")
    for section in chosen:
        if section not in SECTIONS:
            sys.exit(f"bench: no section '{section}' ({', '.join(SECTIONS)})")
    bench = Bench(args)
    bench.machine()
    for section in chosen:
        getattr(bench, section)()


if __name__ == "__main__":
    main()
