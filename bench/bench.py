#!/usr/bin/python3
"""Measures vindle2.cgi against its floor and keeps the results.

    bench.py --build DIR --work DIR [--sections a,b,...]

DIR of --build is a configured and built tree of the program whose install
RPATH is WORK/inst/lib; this script installs it to WORK/inst, builds the
floor and the helpers beside it, runs the sections and writes every number
to WORK/results.json, which report.py turns into docs/performance.md.
scripts/bench runs both; see docs/performance.md for what each section does.
"""
import argparse
import hashlib
import json
import os
import platform
import re
import shutil
import socket
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
VALGRIND = shutil.which("valgrind") or "valgrind"
CC = os.environ.get("CC", "cc")
JOBS = "2"

# The requests timed and counted: name, what it is, REQUEST_METHOD, body.
CASES = [
    ("supported", "getSupportedVersions with a context", "POST",
     '{"method":"getSupportedVersions","context":"hello"}'),
    ("refused", "refused request (GET)", "GET", ""),
    ("envelope", "envelope error (no method)", "POST",
     '{"apiVersion":"0.1","context":"hello"}'),
    ("metadata", "getAllMetadata, sample metadata", "POST",
     '{"apiVersion":"0.1","method":"getAllMetadata","context":"hello"}'),
]
MERGE_SIZES = [1000, 10000, 100000, 1000000]
MERGE_COUNTED = [1000, 10000, 100000]  # 1M under callgrind takes minutes
WALL_ROUNDS = 40
WALL_RUNS = 15
SERVER_ROUNDS = 6
SECTIONS = ["instructions", "variants", "wall", "merge", "server"]

# Builds of the program that differ from the shipped one in one thing each.
# Every patch is (file, text, replacement) and must match exactly once.
LINK_OPTIONS = "target_link_options(vindle2.cgi PRIVATE"
LIBC_FIRST = '\n\t"LINKER:--push-state,--no-as-needed,-lc,--pop-state"'
LIB_ORDER = "\tPkgConfig::GLIB PkgConfig::JANSSON cgiparser zvlog vindle)"
PLATFORM_FIRST = "\tcgiparser zvlog vindle PkgConfig::GLIB PkgConfig::JANSSON)"
CMAKE_SRC = "src/CMakeLists.txt"
SERVE = "src/main/serve.cpp"
VARIANTS = [
    ("shipped", "the shipped build", []),
    ("z-now", "-Wl,-z,now: every symbol bound at start-up",
     [(CMAKE_SRC, LINK_OPTIONS, LINK_OPTIONS + " -Wl,-z,now")]),
    ("libc-late", "libc named last, as the compiler driver puts it",
     [(CMAKE_SRC, LIBC_FIRST, "")]),
    ("platform-first", "platform libraries named before GLib and Jansson",
     [(CMAKE_SRC, LIB_ORDER, PLATFORM_FIRST)]),
    ("old-order", "both: the link order before this work",
     [(CMAKE_SRC, LIBC_FIRST, ""), (CMAKE_SRC, LIB_ORDER, PLATFORM_FIRST)]),
    ("no-as-needed", "-Wl,--no-as-needed: libstdc++, libm, libgcc_s loaded",
     [(CMAKE_SRC, "-Wl,--as-needed", "-Wl,--no-as-needed")]),
    ("no-O1", "without -Wl,-O1",
     [(CMAKE_SRC, " -Wl,-O1", "")]),
    ("visible", "-fvisibility=default for the program's code",
     [("CMakeLists.txt", "set(CMAKE_CXX_VISIBILITY_PRESET hidden)",
       "set(CMAKE_CXX_VISIBILITY_PRESET default)"),
      ("CMakeLists.txt", "set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)",
       "set(CMAKE_VISIBILITY_INLINES_HIDDEN OFF)")]),
    ("no-pie", "-no-pie: a fixed-address executable",
     [(CMAKE_SRC, LINK_OPTIONS, LINK_OPTIONS + " -no-pie")]),
    ("no-fd-check", "without reopening closed descriptors 0-2",
     [(SERVE, "\tkeep_standard_descriptors_open();\n",
       "\t(void)keep_standard_descriptors_open;\n")]),
    ("no-allocator", "without the guarded Jansson allocator",
     [(SERVE, "\tjson_guard_install();\n", "")]),
    ("no-release", "without releasing body, message, documents and metadata records",
     [(SERVE, "\tCGI_cleanup();\n\tg_free(message);\n\tjson_decref(ctx.request);\n"
       "\tjson_decref(response);\n", ""),
      ("src/methods/get_all_metadata.cpp", "\treturn merged.release();\n",
       "\t(void)records.release();\n\treturn merged.release();\n")]),
]


def run(cmd, **kwargs):
    kwargs.setdefault("check", True)
    return subprocess.run(cmd, **kwargs)


def output(cmd):
    return run(cmd, capture_output=True, text=True).stdout.strip()


def say(text):
    print(f"bench: {text}", flush=True)


# ---------------------------------------------------------------- set-up

def install_program(build, prefix):
    run(["cmake", "--install", build, "--prefix", prefix], stdout=subprocess.DEVNULL)
    return os.path.join(prefix, "lib", "cgi-bin", "vindle2.cgi")


def build_floor(work, libdir, link_order="best", name="floor"):
    """The floor program, its three empty libraries in libdir, and feed."""
    empties = []
    os.makedirs(os.path.join(libdir, "cgi-bin"), exist_ok=True)
    for n in (1, 2, 3):
        lib = os.path.join(libdir, f"libempty{n}.so.1")
        run([CC, "-O2", "-shared", "-fPIC", f"-Wl,-soname,libempty{n}.so.1", "-o", lib,
             os.path.join(BENCH, "empty.c")])
        empties.append(lib)
    flags = output(["pkg-config", "--cflags", "--libs", "glib-2.0", "jansson"]).split()
    libs = ["-lc"] + flags + empties if link_order == "best" else empties + flags
    floor = os.path.join(libdir, "cgi-bin", name)
    run([CC, "-O2", "-g", "-std=c11", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
         "-D_POSIX_C_SOURCE=200809L", os.path.join(BENCH, "floor.c"), "-o", floor,
         "-Wl,-O1", "-Wl,--no-as-needed", f"-Wl,-rpath,{libdir}"] + libs)
    feed = os.path.join(work, "feed")
    if not os.path.exists(feed):
        run([CC, "-O2", "-static", "-o", feed, os.path.join(BENCH, "feed.c")])
    return floor


def write_inputs(work):
    inputs = os.path.join(work, "inputs")
    os.makedirs(inputs, exist_ok=True)
    for name, _, _, body in CASES:
        with open(os.path.join(inputs, name + ".json"), "w") as f:
            f.write(body)
    return inputs


class Bench:
    def __init__(self, args):
        self.work = os.path.abspath(args.work)
        self.build = os.path.abspath(args.build)
        os.makedirs(self.work, exist_ok=True)
        self.results_file = os.path.join(self.work, "results.json")
        self.results = {}
        if os.path.exists(self.results_file):
            with open(self.results_file) as f:
                self.results = json.load(f)
        self.inst = os.path.join(self.work, "inst")
        self.libdir = os.path.join(self.inst, "lib")
        self.feed = os.path.join(self.work, "feed")
        self.inputs = write_inputs(self.work)
        self.metadata = os.path.join(ROOT, "data", "metadata.json")
        say("installing the program and building the floor")
        self.program = install_program(self.build, self.inst)
        self.floor = build_floor(self.work, self.libdir)
        self.python = os.path.join(BENCH, "api.py")

    def save(self):
        with open(self.results_file, "w") as f:
            json.dump(self.results, f, indent=1)

    def command(self, case, program, wrapper=(), metadata=None, extra=()):
        """feed BODY VARS... [wrapper] program, as a web server would start it."""
        name, _, method, body = next(c for c in CASES if c[0] == case)
        return [self.feed, os.path.join(self.inputs, name + ".json"),
                f"REQUEST_METHOD={method}", "CONTENT_TYPE=application/json",
                f"CONTENT_LENGTH={len(body.encode())}",
                f"VINDLE_METADATA_FILE={metadata or self.metadata}", *extra, *wrapper,
                program]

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

    # ------------------------------------------------------ instructions

    def instructions(self):
        say("instructions per request (callgrind)")
        cg = os.path.join(self.work, "callgrind")
        os.makedirs(cg, exist_ok=True)
        table = {}
        for name, _, _, _ in CASES:
            row = {}
            answers = {}
            for who, program in (("program", self.program), ("floor", self.floor),
                                 ("python", self.python)):
                if who == "python":
                    done = run(self.command(name, program), capture_output=True, check=False)
                    answers[who] = (done.stdout, done.returncode)
                    continue
                count, out, status = self.callgrind(name, program,
                                                    os.path.join(cg, f"{name}.{who}"))
                row[who] = count
                answers[who] = (out, status)
            # The Python CGI quotes no Jansson error texts.
            for who in ("floor", "python") if name != "envelope" else ("floor",):
                if answers[who] != answers["program"]:
                    sys.exit(f"bench: {who} answers '{name}' differently from the program")
            table[name] = row
        self.results["instructions"] = table
        self.results["breakdown"] = {
            who: breakdown(os.path.join(cg, f"supported.{who}")) for who in ("program", "floor")}
        self.results["bindings"] = {who: self.bindings("supported", p)
                                    for who, p in (("program", self.program),
                                                   ("floor", self.floor))}
        self.results["needed"] = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]",
                                            output(["readelf", "-d", self.program]))
        self.results["system_calls"] = {who: self.system_calls("supported", p)
                                        for who, p in (("program", self.program),
                                                       ("floor", self.floor))}
        self.results["top"] = self_cost_difference(os.path.join(cg, "supported.program"),
                                                    os.path.join(cg, "supported.floor"))
        self.save()

    # ---------------------------------------------------------- variants

    def variants(self):
        say(f"{len(VARIANTS)} builds that differ in one option each")
        rows = []
        for index, (name, what, patches) in enumerate(VARIANTS):
            program = self.build_variant(index, patches)
            counts = {}
            for case, _, _, _ in CASES:
                counts[case] = self.callgrind(case, program, "/dev/null")[0]
            rows.append({"name": name, "what": what, "counts": counts})
            say(f"  {name}: {counts['supported']}")
        # The same question for any program: the floor in the driver's order.
        plain = build_floor(self.work, os.path.join(self.work, "v", "fl", "lib"), "plain")
        best = build_floor(self.work, os.path.join(self.work, "v", "fb", "lib"))
        self.results["floor_order"] = {
            "best": {c[0]: self.callgrind(c[0], best, "/dev/null")[0] for c in CASES},
            "plain": {c[0]: self.callgrind(c[0], plain, "/dev/null")[0] for c in CASES},
        }
        self.results["variants"] = rows
        self.save()

    def build_variant(self, index, patches):
        top = os.path.join(self.work, "v", f"{index:02d}")
        source = os.path.join(top, "src")
        shutil.rmtree(top, ignore_errors=True)
        shutil.copytree(ROOT, source, ignore=shutil.ignore_patterns(
            ".git", "build", "tests", "docs", "bench", "scripts"))
        for file, text, replacement in patches:
            path = os.path.join(source, file)
            with open(path) as f:
                content = f.read()
            if content.count(text) != 1:
                sys.exit(f"bench: variant patch no longer fits {file}: {text!r}")
            with open(path, "w") as f:
                f.write(content.replace(text, replacement))
        build = os.path.join(top, "build")
        run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
             "-DBUILD_TESTING=OFF", f"-DCMAKE_INSTALL_RPATH={top}/i/lib"],
            stdout=subprocess.DEVNULL)
        run(["cmake", "--build", build, "-j", JOBS], stdout=subprocess.DEVNULL)
        return install_program(build, os.path.join(top, "i"))

    # -------------------------------------------------------- wall clock

    def wall(self):
        say(f"wall clock (hyperfine, {WALL_ROUNDS} rounds)")
        programs = [("floor", self.floor), ("program", self.program),
                    ("python", self.python)]
        pooled = {who: [] for who, _ in programs}
        rounds = []
        export = os.path.join(self.work, "hyperfine.json")
        for n in range(WALL_ROUNDS):
            # Each round starts with another program, so that no program
            # always meets the machine in the same state.
            order = programs[n % 3:] + programs[:n % 3]
            run(["hyperfine", "-N", "--warmup", "3", "--runs", str(WALL_RUNS),
                 "--style", "none", "--export-json", export] +
                [" ".join(self.command("supported", p)) for _, p in order],
                stderr=subprocess.DEVNULL)
            with open(export) as f:
                measured = json.load(f)["results"]
            medians = {}
            for (who, _), m in zip(order, measured):
                pooled[who] += m["times"]
                medians[who] = m["median"]
            rounds.append(medians["program"] / medians["floor"])
        self.results["wall"] = {who: summary(times) for who, times in pooled.items()}
        self.results["wall_rounds"] = rounds
        self.results["wall_setup"] = (f"{WALL_ROUNDS} rounds of {WALL_RUNS} timings "
                                      "each after 3 warm-up runs")
        self.save()

    # ------------------------------------------------------------- merge

    def merge(self):
        say("merge scaling")
        folder = os.path.join(self.work, "metadata")
        os.makedirs(folder, exist_ok=True)
        rows = []
        for records in [0] + MERGE_SIZES:
            path = os.path.join(folder, f"{records}.json")
            if not os.path.exists(path):
                generate_metadata(records, path)
            row = {"records": records, "bytes": os.path.getsize(path)}
            for who, program in self.merge_programs():
                cmd = self.command("metadata", program, metadata=path)
                runs = [timed(cmd, self.work) for _ in range(3 if records >= 1000000 else 5)]
                row[who] = {"seconds": min(r[0] for r in runs),
                            "rss_kib": max(r[1] for r in runs)}
                counted = MERGE_COUNTED if who != "unreleased" else MERGE_COUNTED[:2]
                if records == 0 or records in counted:
                    row[who]["instructions"] = self.callgrind("metadata", program,
                                                              "/dev/null", path)[0]
            if records in (1000, 100000):
                digests = {who: digest(self.command("metadata", p, metadata=path))
                           for who, p in (("program", self.program), ("floor", self.floor))}
                if digests["program"] != digests["floor"]:
                    sys.exit(f"bench: the floor merges {records} records differently")
            say(f"  {records} records: {row['program']}")
            rows.append(row)
        self.results["merge"] = rows
        self.save()

    def merge_programs(self):
        """The program, the floor, and the program that releases nothing
        (built by the variants section) to show what releasing costs."""
        programs = [("program", self.program), ("floor", self.floor)]
        index = [v[0] for v in VARIANTS].index("no-release")
        unreleased = os.path.join(self.work, "v", f"{index:02d}", "i", "lib", "cgi-bin",
                                  "vindle2.cgi")
        if os.path.exists(unreleased):
            programs.append(("unreleased", unreleased))
        return programs

    # ------------------------------------------------------------ server

    def server(self):
        say("requests per second through lighttpd (wrk)")
        body = CASES[0][3]
        expected = run(self.command("supported", self.program),
                       capture_output=True).stdout.split(b"\n\n", 1)[1]
        servers = {}
        try:
            for who, program in (("program", self.program), ("floor", self.floor)):
                servers[who] = self.start_server(who, program)
                if post(servers[who][1], body) != expected:
                    sys.exit(f"bench: the {who} answers differently through lighttpd")
            rates = {"program": [], "floor": []}
            for n in range(SERVER_ROUNDS):
                pair = ["floor", "program"]
                for who in pair[n % 2:] + pair[:n % 2]:
                    rates[who].append(wrk(servers[who][1], body))
        finally:
            for server, _ in servers.values():
                server.terminate()
                server.wait(timeout=10)
        self.results["server"] = {who: sorted(r)[len(r) // 2] for who, r in rates.items()}
        self.results["server_rounds"] = rates
        self.results["server_setup"] = (f"wrk -t2 -c4 -d5s, {SERVER_ROUNDS} rounds, each "
                                        "starting with the other program")
        self.save()

    def start_server(self, who, program):
        """A lighttpd serving program as scripts/serve configures it
        (scripts/lighttpd-conf), on a free loopback port: (process, port)."""
        folder = os.path.join(self.work, "server", who)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "uploads"))
        port = free_port()
        conf = os.path.join(folder, "lighttpd.conf")
        with open(conf, "w") as out:
            run([os.path.join(ROOT, "scripts", "lighttpd-conf"), "--port", str(port),
                 "--program", program, "--metadata", os.path.join(ROOT, "data", "metadata.json"),
                 "--web", os.path.join(ROOT, "web"), "--run", os.path.join(folder, "uploads")],
                stdout=out)
        with open(os.path.join(folder, "lighttpd.log"), "w") as log:
            server = subprocess.Popen(["lighttpd", "-D", "-f", conf], stdin=subprocess.DEVNULL,
                                      stdout=log, stderr=subprocess.STDOUT)
        wait_for_port(port)
        return server, port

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


PLATFORM_LIBS = ("libcgiparser", "libzvlog", "libvindle")
PLATFORM_CALLS = ("CGI_save_env", "CGI_get_query", "zv_log_syslog", "vindle_get_metadata")


def breakdown(path):
    """Where one run's instructions go, by phase."""
    rows = annotate(path, inclusive=True)

    def total(test):
        # Rows without an object are the lines a function took from inlined
        # files; the row with the object already holds them.
        return sum(count for count, function, obj in rows if obj and test(function, obj))
    everything = int(re.search(r"summary: (\d+)", open(path).read()).group(1))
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
    """(wall seconds, peak resident KiB) of one run, output discarded.

    GNU time takes the peak: a child of this process would count the
    interpreter's own memory, which it shares until it executes the program."""
    report = os.path.join(work, "time.txt")
    start = time.perf_counter()
    run(["/usr/bin/time", "-f", "%M", "-o", report] + cmd, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    with open(report) as f:
        return seconds, int(f.read().split()[-1])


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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port):
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit("bench: lighttpd did not start")


ENDPOINT = "cgi-bin/vindle2.cgi"


def post(port, body):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/{ENDPOINT}", data=body.encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return answer.read()


def wrk(port, body):
    done = run(["wrk", "-t2", "-c4", "-d5s", "-s", os.path.join(BENCH, "post.lua"),
                f"http://127.0.0.1:{port}/{ENDPOINT}"],
               capture_output=True, text=True, env=dict(os.environ, BENCH_BODY=body))
    if "Non-2xx" in done.stdout or "Socket errors" in done.stdout:
        sys.exit(f"bench: wrk saw errors on port {port}:\n{done.stdout}")
    return float(re.search(r"Requests/sec:\s+([\d.]+)", done.stdout).group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--sections", default=",".join(SECTIONS))
    args = parser.parse_args()
    bench = Bench(args)
    bench.machine()
    for section in args.sections.split(","):
        if section not in SECTIONS:
            sys.exit(f"bench: no section '{section}' ({', '.join(SECTIONS)})")
        getattr(bench, section)()


if __name__ == "__main__":
    main()
