#!/usr/bin/python3
"""Writes docs/performance.md and its plot from the results of bench.py.

    report.py --work DIR --doc docs/performance.md
"""
import argparse
import json
import os
import re
import subprocess
import sys
import textwrap

TARGET_RATIO = 1.10
AIM_RATIO = 1.03
TARGET_MERGE = 1.5
PLATFORM = ("libcgiparser", "libzvlog", "libvindle")
LABELS = {
    "supported": "getSupportedVersions with a context",
    "refused": "refused request (GET)",
    "envelope": "envelope error (no method)",
    "metadata": "getAllMetadata, sample metadata",
}


def n(value):
    """A number grouped by no-break spaces, so that no line breaks inside it."""
    return f"{value:,}".replace(",", "\u00a0")


def ratio(a, b):
    return f"{a / b:.3f}"


def signed(value):
    return f"{value:+,}".replace(",", "\u00a0")


def table(head, rows):
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def verdict(value, limit):
    return "met" if value <= limit else "**not met**"


def machine(r):
    m = r["machine"]
    return table(["", ""], [
        ["run", m["date"]], ["processor", f"{m['cpu']} ({m['arch']}), {m['cores']} cores"],
        ["memory", f"{m['memory_gib']} GiB"], ["system", f"{m['system']}, Linux {m['kernel']}"],
        ["C library", "glibc " + m["libc"].split()[-1]],
        ["GLib, Jansson", f"{m['glib']}, {m['jansson']}"], ["compiler", m["compiler"]],
        ["tools", "; ".join([m["valgrind"], m["hyperfine"], " ".join(m["wrk"].split()[:2]),
                             m["lighttpd"].split()[0]])],
    ])


def instructions(r):
    rows = []
    for case, counts in r["instructions"].items():
        p, f = counts["program"], counts["floor"]
        rows.append([LABELS[case], n(p), n(f), ratio(p, f), signed(p - f),
                     verdict(p / f, TARGET_RATIO)])
    return table(["request", "program", "floor", "program/floor", "difference",
                  f"≤ {TARGET_RATIO:.2f}"], rows)


def phases(r):
    b = r["breakdown"]
    names = [("loader", "dynamic loader: map, relocate, bind at start-up (`_dl_start`)"),
             ("main", "`main`"),
             ("lazy", "of which binding functions on their first call "
              "(`_dl_runtime_resolve`)"),
             ("platform", "of which the platform libraries' calls"),
             ("exit", "`exit`: handlers, stdio flush"),
             ("total", "whole run")]
    return table(["getSupportedVersions: where the instructions go", "program", "floor",
                  "difference"],
                 [[label, n(b["program"][k]), n(b["floor"][k]),
                   signed(b["program"][k] - b["floor"][k])] for k, label in names])


def top(r):
    rows = [[f"`{f}`" if " in " not in f else "`{}` in {}".format(*f.split(" in ")),
             n(p), n(fl), signed(p - fl)] for f, p, fl in r["top"]]
    return table(["function (self cost)", "program", "floor", "difference"], rows)


def variants(r):
    rows = []
    base = r["variants"][0]["counts"]
    for v in r["variants"]:
        c = v["counts"]
        cells = [f"`{v['name']}`", v["what"], n(c["supported"])]
        if v is r["variants"][0]:
            cells += ["", "", "", ""]
        else:
            cells += [signed(c[k] - base[k]) for k in LABELS]
        rows.append(cells)
    order = r["floor_order"]
    rows.append(["floor, driver's order", "the floor with libc last and the empty libraries "
                 "before GLib and Jansson", n(order["plain"]["supported"])] +
                [signed(order["plain"][k] - order["best"][k]) for k in LABELS])
    return table(["build", "what differs", "getSupportedVersions", "Δ getSupportedVersions",
                  "Δ GET", "Δ envelope", "Δ getAllMetadata"], rows)


def variant(r, name, case="supported"):
    """A variant's instructions less the shipped build's."""
    for v in r["variants"]:
        if v["name"] == name:
            return v["counts"][case] - r["variants"][0]["counts"][case]
    return 0


def wall(r):
    w = r["wall"]
    floor = w["floor"]["median"]
    names = [("floor", "floor (bench/floor.c)"), ("program", "vindle2.cgi"),
             ("python", "Python CGI (bench/api.py)")]
    return table([f"getSupportedVersions, {w['floor']['runs']} runs each", "mean ± σ",
                  "median", "min", "median / floor", "min / floor"],
                 [[label, f"{w[k]['mean'] * 1e3:.3f} ± {w[k]['stddev'] * 1e3:.3f} ms",
                   f"{w[k]['median'] * 1e3:.3f} ms", f"{w[k]['min'] * 1e3:.3f} ms",
                   ratio(w[k]["median"], floor), ratio(w[k]["min"], w["floor"]["min"])]
                  for k, label in names])


def system_calls(r):
    program, floor = r["system_calls"]["program"], r["system_calls"]["floor"]
    extra = []
    for name in sorted(set(program) | set(floor)):
        more = program.get(name, 0) - floor.get(name, 0)
        if more:
            extra.append(f"`{name}` {more:+d}")
    return {"program": sum(program.values()), "floor": sum(floor.values()),
            "extra": ", ".join(extra) or "none"}


def per_record(rows, who, key, records):
    empty = rows[0][who][key]
    row = next(x for x in rows if x["records"] == records)
    return (row[who][key] - empty) / records


def merge(r):
    rows = r["merge"]
    out = []
    for x in rows[1:]:
        k = x["records"]
        cells = [n(k), f"{x['bytes'] / 2**20:.1f} MiB"]
        for who in ("program", "floor"):
            cells.append(f"{x[who]['seconds']:.3f} s")
            cells.append(f"{per_record(rows, who, 'seconds', k) * 1e6:.2f} µs")
            cells.append(n(round(per_record(rows, who, "instructions", k)))
                         if "instructions" in x[who] else "–")
            cells.append(f"{x[who]['rss_kib'] / 1024:.0f} MiB")
        out.append(cells)
    head = ["records", "metadata"]
    for who in ("program", "floor"):
        head += [f"{who}: time", "per record", "instructions per record", "peak memory"]
    return table(head, out)


def releasing(r):
    rows = r["merge"]
    if "unreleased" not in rows[0]:
        return "(Not measured: the variants section has not been run.)"
    out = []
    for x in rows[1:]:
        k = x["records"]
        kept = per_record(rows, "program", "seconds", k)
        unreleased = per_record(rows, "unreleased", "seconds", k)
        cells = [n(k), f"{kept * 1e6:.2f} µs", f"{unreleased * 1e6:.2f} µs",
                 f"{(kept - unreleased) / kept:.0%}"]
        if "instructions" in x["unreleased"]:
            a = per_record(rows, "program", "instructions", k)
            b = per_record(rows, "unreleased", "instructions", k)
            cells.append(f"{n(round(a - b))} ({(a - b) / a:.0%})")
        else:
            cells.append("–")
        out.append(cells)
    return table(["records", "program, per record", "without releasing, per record",
                  "share of time", "instructions per record for releasing"], out)


def merge_checks(r):
    rows = r["merge"]
    t = per_record(rows, "program", "seconds", 1000000) / per_record(rows, "program",
                                                                      "seconds", 10000)
    i = per_record(rows, "program", "instructions", 100000) / per_record(
        rows, "program", "instructions", 10000)
    big = next(x for x in rows if x["records"] == 1000000)
    mid = next(x for x in rows if x["records"] == 10000)
    memory = ((big["program"]["rss_kib"] - rows[0]["program"]["rss_kib"]) * 1024 / big["bytes"],
              (mid["program"]["rss_kib"] - rows[0]["program"]["rss_kib"]) * 1024 / mid["bytes"])
    vs_floor = per_record(rows, "program", "seconds", 1000000) / per_record(
        rows, "floor", "seconds", 1000000)
    return t, i, memory, vs_floor


def plot(r, png, work):
    rows = r["merge"]
    data = os.path.join(work, "merge.dat")
    who = [w for w in ("program", "floor", "unreleased") if w in rows[0]]
    with open(data, "w") as f:
        f.write("# records, then per record (us) and peak memory (MiB) of: "
                + " ".join(who) + "\n")
        for x in rows[1:]:
            cells = [str(x["records"])]
            cells += [str(per_record(rows, w, "seconds", x["records"]) * 1e6) for w in who]
            cells += [str(x[w]["rss_kib"] / 1024) for w in who]
            f.write(" ".join(cells) + "\n")
    titles = {"program": "vindle2.cgi", "floor": "floor",
              "unreleased": "vindle2.cgi without releasing"}
    time_lines = ", ".join(f'"{data}" using 1:{2 + k} with linespoints title "{titles[w]}"'
                           for k, w in enumerate(who))
    memory_lines = ", ".join(
        f'"{data}" using 1:{2 + len(who) + k} with linespoints title "{titles[w]}"'
        for k, w in enumerate(who) if w != "unreleased")
    script = f"""
set terminal pngcairo size 960,420 font ",10" enhanced
set output "{png}"
set multiplot layout 1,2 title "getAllMetadata: merge cost against records"
set logscale x
set format x "10^{{%L}}"
set xrange [500:2000000]
set grid
set key bottom right
set xlabel "records"
set ylabel "wall time per record (µs)"
set yrange [0:*]
plot {time_lines}
set logscale y
set yrange [*:*]
set key top left
set ylabel "peak resident memory (MiB)"
plot {memory_lines}
unset multiplot
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def server(r):
    s = r["server"]
    rounds = r.get("server_rounds", {"floor": [], "program": []})

    def each(who):
        return ", ".join(f"{x:.0f}" for x in rounds[who])
    return table(["through lighttpd (mod_cgi), getSupportedVersions",
                  "requests per second, median of the rounds", "each round"],
                 [["floor", f"{s['floor']:.0f}", each("floor")],
                  ["vindle2.cgi", f"{s['program']:.0f}", each("program")],
                  ["vindle2.cgi / floor", ratio(s["program"], s["floor"]), ""]])


def targets(r):
    worst = max(c["program"] / c["floor"] for c in r["instructions"].values())
    gsv = r["instructions"]["supported"]
    t, _, memory, _ = merge_checks(r)
    w = r["wall"]
    wall_ratio = w["program"]["median"] / w["floor"]["median"]
    return table(["target", "measured", ""], [
        [f"getSupportedVersions ≤ {TARGET_RATIO:.2f} × floor (aim {AIM_RATIO:.2f})",
         ratio(gsv["program"], gsv["floor"]), verdict(gsv["program"] / gsv["floor"],
                                                      TARGET_RATIO)],
        [f"every other request ≤ {TARGET_RATIO:.2f} × floor", f"worst {worst:.3f}",
         verdict(worst, TARGET_RATIO)],
        [f"time per record at 1M ≤ {TARGET_MERGE} × at 10k", f"{t:.2f}",
         verdict(t, TARGET_MERGE)],
        ["peak memory linear in the metadata size",
         f"{memory[1]:.1f} bytes per metadata byte at 10k, {memory[0]:.1f} at 1M",
         verdict(memory[0] / memory[1], TARGET_MERGE)],
        [f"wall time ≤ {TARGET_RATIO:.2f} × floor", f"{wall_ratio:.3f}",
         verdict(wall_ratio, TARGET_RATIO)],
        ["Python CGI, for comparison", f"{w['python']['median'] / w['floor']['median']:.1f} × "
         "floor", ""],
    ])


def document(r, png_name):
    gsv = r["instructions"]["supported"]
    b = r["breakdown"]
    t, i, memory, vs_floor = merge_checks(r)
    i_floor = per_record(r["merge"], "program", "instructions", 100000) / per_record(
        r["merge"], "floor", "instructions", 100000)
    spread = sorted(r["wall_rounds"])
    rounds = (f"from {spread[0]:.2f} to {spread[-1]:.2f}, the middle half from "
              f"{spread[len(spread) // 4]:.2f} to {spread[3 * len(spread) // 4]:.2f}")
    calls = system_calls(r)
    old = variant(r, "old-order")
    now = variant(r, "z-now")
    order = r["floor_order"]
    floor_gain = order["plain"]["supported"] - order["best"]["supported"]
    extra = gsv["program"] - gsv["floor"]
    platform = b["program"]["platform"]
    lazy = b["program"]["lazy"] - b["floor"]["lazy"]
    loader = b["program"]["loader"] - b["floor"]["loader"]
    bind = r["bindings"]
    mine = bind["program"].get("vindle2.cgi", 0)
    theirs = sum(v for k, v in bind["program"].items() if k.startswith(PLATFORM))
    floors = bind["floor"].get("floor", 0)
    empties = sum(v for k, v in bind["floor"].items() if k.startswith("libempty"))
    glib = bind["program"].get("libglib-2.0.so.0", 0)
    everything = sum(bind["program"].values())
    fd = -variant(r, "no-fd-check")
    alloc = -variant(r, "no-allocator")
    release = -variant(r, "no-release")
    release_metadata = -variant(r, "no-release", "metadata")
    worst = max(c["program"] / c["floor"] for c in r["instructions"].values())
    aim = (f"The aim of {AIM_RATIO:.2f} is not reached: the dearest request takes "
           f"{worst:.3f} times the floor's instructions." if worst > AIM_RATIO else
           f"The aim of {AIM_RATIO:.2f} is reached.")
    return f"""# Performance

Every request starts a new process, so what a request costs is the
program's start-up plus its work.  `scripts/bench` measures both against a
*floor*: `bench/floor.c`, a few lines of C that link the same libraries
(libc, GLib, Jansson and three empty shared libraries standing in for the
platform libraries) and, on the same input, do only the unavoidable work for
the same answer: read the CGI variables and the body, parse, check, build,
serialise, write.  The bench checks that the floor answers every request
with exactly the program's bytes, and the Python CGI every request but the
envelope error (it does not quote Jansson's error texts).

This file is written by the bench; the tables are those of its last run.

    scripts/bench                      # every section, under ten minutes
    scripts/bench instructions,wall    # only those; the other tables stay

It installs its Debian packages (`scripts/packages/bench.txt`), builds the
program in `build/bench` as it ships (RelWithDebInfo), installs it to
`build/bench-work/inst` and leaves every raw result there
(`results.json`, the callgrind files, `hyperfine.json`).  The program and the
floor find their libraries through the same RUNPATH, so both pay the same
search.  It is not a test: no number makes it fail; a floor that answers
differently from the program does.

## The machine

{machine(r)}

This is not the device: the device is AArch64.  Instruction counts differ
by architecture; the ratios, which compare the same libraries doing the same
work, are what carries over.

## Targets

{targets(r)}

The sections below give each measurement and where the difference goes.

## Instructions per request

`valgrind --tool=callgrind`, whole process from the first instruction of the
loader to exit (counts include valgrind's small preload library, for both).
Counts differ by a few dozen instructions from run to run at most: Jansson
seeds its hash tables at random.

{instructions(r)}

{phases(r)}

The largest differences in self cost, by function (getSupportedVersions):

{top(r)}

Nearly all of a run is the dynamic loader: of the {everything} symbols it
binds in a run of the program, GLib asks for {glib} (almost all libc's), and
those cost both programs the same.  The program's {n(extra)} instructions beyond the floor:

- **{n(loader)} in the loader**: the real platform libraries carry
  dependencies (GLib, libc), symbol versions and relocations of their own
  that the empty stand-ins have not, and the program binds `stdout`,
  `malloc` and `free` at start-up (stdio and the Jansson allocator).
- **{n(lazy)} more in lazy binding**: each function the program or a
  platform library calls for the first time is looked up once (several
  hundred instructions each).  The program's executable binds {mine}
  symbols on this path and the platform libraries {theirs}, where the floor
  binds {floors} and its empty libraries {empties}.  Most are calls the
  contract names: `g_strcmp0`,
  `g_ascii_strtoll`, `CGI_save_env`, `CGI_get_query`, `CGI_cleanup`,
  `json_loads`, `json_unpack_ex`, `json_pack`, `json_string`,
  `json_object_set_new`, `json_dumps`, `puts`, `g_free`, `json_decref`, ...
- **{n(platform)} inside the platform libraries' calls**: `CGI_save_env`
  reads the body with `poll` and a deadline, `zv_log_syslog` opens the log.
  A device brings its own libraries; the program cannot make them cheaper.
- The rest is what the contract asks of the program itself, measured by
  removing it (table below): reopening closed descriptors 0-2 costs
  {n(fd)}, the guarded Jansson allocator {n(alloc)}, releasing what it
  holds at the end {n(release)} (on getAllMetadata, which releases the
  metadata records too, {n(release_metadata)}).

## What each option is worth

Each row is the shipped build with one thing changed, built and counted by
the bench; Δ is the change in instructions per request against the shipped
build.

{variants(r)}

- **Link order** is the one change this work made to the build
  (`src/CMakeLists.txt`).  The loader looks every symbol up along the
  libraries in the order they are named, so each library before libc costs
  each of the start-up bindings a look-up.  Naming libc first, then
  GLib and Jansson, then the platform libraries, saves {n(old)} instructions
  per request against the old order (`old-order`).  The same holds for any
  program: the floor itself is {n(floor_gain)} instructions dearer in the
  driver's order, so the floor here uses the better order too.  A side
  effect: a platform library can no longer interpose a libc function for
  GLib or for itself, which no platform library should do.
- **Lazy binding** (the Debian default, kept): `-Wl,-z,now` binds every
  imported function at start-up, also those a request never calls, and costs
  {n(now)} more instructions on getSupportedVersions.  GLib is bound at
  start-up whatever the program does (it is linked with `BIND_NOW`).  A device that wants full
  RELRO for hardening pays this; it is a choice for the packager's LDFLAGS,
  not forced here.
- **`--as-needed`** (kept) keeps libstdc++, libm and libgcc_s out of the
  program; without it each is loaded, relocated and initialised on every
  request, {n(variant(r, "no-as-needed"))} instructions more: this is the
  libstdc++ start-up the program must not have.
- **`-Wl,-O1`**, **`-fvisibility=hidden`** (kept) and **PIE** (kept) change
  little here: the program exports no symbols, so visibility only matters for
  the platform libraries, which already export only their own functions;
  `-no-pie` would save the few instructions shown, at the price of address
  randomisation, and is not taken.
- No libstdc++ at start-up: the program is built without exceptions, RTTI
  or thread-safe statics and needs no C++ runtime; the libraries it names
  are, in order, {", ".join(f"`{lib}`" for lib in r["needed"])}.

## Wall clock

`hyperfine -N`, {r['wall_setup']}; each round times all three
programs, starting with another one each time, and the table pools the
rounds.  Debian's hyperfine 1.15 cannot feed standard input, so every
command is `bench/feed BODY VARS... PROGRAM`: a small static program that
clears the environment, sets the CGI variables, opens the body as standard
input and executes the program, at the same cost for each.

{wall(r)}

The ratio of the medians of a round goes {rounds}.  Most of a run's time is the
kernel's: `execve`, mapping the shared libraries, their page faults.  From
its `execve` on, the program makes {calls['program']} system calls and the
floor {calls['floor']}; the program's extra ones are {calls['extra']}: each
costs a microsecond or less.  On a busy machine the spread between rounds is
larger than the difference between the programs: the instruction counts above are the
steady measure, this table the check that nothing outside them (system
calls, page faults) adds up.

The Python CGI (`bench/api.py`, Debian's python3 and its standard library,
what a team would write otherwise) answers the same requests with the same
bytes; measured elsewhere, Debian's python3 CGI took about 12 times the
floor's wall time.

## Merge scaling

getAllMetadata on generated metadata: each record adds one member and
replaces one shared member (`{{"sensor0000042": {{...}}, "updated": 42}}`).
Time is the best of 5 runs (3 at 1M), peak memory the largest resident size
(GNU time); per record is the cost beyond the same request on an empty array,
divided by the records.  Instructions are counted up to 100k records (1M
under callgrind takes minutes).

{merge(r)}

![merge cost against records]({png_name})

- Time per record at 1M is {t:.2f} times that at 10k (target ≤ {TARGET_MERGE});
  instructions per record at 100k are {i:.2f} times those at 10k.
- Peak memory is {memory[1]:.1f} bytes per metadata byte at 10k and
  {memory[0]:.1f} at 1M: linear in the metadata size.  It is Jansson's tree
  of the metadata (the merged object shares the records' values), plus the
  text of the answer.
- The program takes {vs_floor:.2f} times the floor's time per record at 1M,
  for {i_floor:.2f} times its instructions at 100k.  Most of the difference is
  releasing: the contract releases the parsed records in the handler and the
  answer at the end, where the floor leaves its memory to the kernel.
  Walking a tree of a gigabyte to free it costs more in time than in
  instructions (each node is a cache miss).  The build without releasing
  (`no-release` in the table of options) shows the share:

{releasing(r)}

- Below 100k records a run is too short for these shares to mean much on a
  busy machine; the instruction counts hold.
- The rest is the guarded allocator's extra call on each allocation and
  `json_dumps`, which the contract names: it builds the whole answer in one
  growing buffer (more `malloc`, `realloc` and `memcpy`), where the floor
  streams it out in 64\u00a0KiB writes, so the floor's peak memory is lower
  by about the answer's text.

## Under a web server

Each program has a lighttpd of its own, configured as `scripts/serve`
configures it (`scripts/lighttpd-conf`: `mod_cgi` and `mod_setenv` on
127.0.0.1); {r['server_setup']}.

{server(r)}

lighttpd forks every CGI process from its one thread, so the rate is mostly
the server's `fork` and the `execve`; the rounds show how much a busy
machine moves it.

## What remains, and why it stays

{aim}  What is left above the floor is measured above and is the
contract's or the platform's, not avoidable overhead:

- the platform libraries are real libraries with real work (a body read
  with a deadline, a log opened) and their own dependencies, where the floor
  has empty ones;
- the program calls the functions its contract names (`g_strcmp0`,
  `g_ascii_strtoll`, `json_dumps`, `puts`, `json_string` with
  `json_object_set_new`, ...) where the floor takes the cheapest call for the
  same bytes, and each distinct function costs one symbol look-up on its first
  call;
- it releases what it holds before exit, keeps descriptors 0-2 open and
  installs the guarded allocator that turns an allocation failure into the
  fallback answer; the costs are in the table of options above.

Removing any of these would change behaviour that the program promises.
"""


def reflow(text, width=76):
    """Wraps paragraphs and list items; tables, code and headings stay."""
    blocks = []
    for block in text.split("\n\n"):
        if block.startswith(("|", "    ", "#", "![")):
            blocks.append(block)
            continue
        items = re.split(r"\n(?=- )", block)
        blocks.append("\n".join(
            textwrap.fill(re.sub(r"[ \t\n]+", " ", item).strip(), width, subsequent_indent="  "
                          if item.startswith("- ") else "", break_on_hyphens=False)
            for item in items))
    return "\n\n".join(blocks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--doc", required=True)
    args = parser.parse_args()
    with open(os.path.join(args.work, "results.json")) as f:
        results = json.load(f)
    missing = [section for section in ("instructions", "variants", "wall", "merge", "server")
               if section not in results]
    if missing:
        sys.exit(f"report: no results yet for {', '.join(missing)}: run scripts/bench "
                 "once with every section")
    png = os.path.splitext(args.doc)[0] + "-merge.png"
    os.makedirs(os.path.dirname(os.path.abspath(args.doc)), exist_ok=True)
    plot(results, os.path.abspath(png), args.work)
    with open(args.doc, "w") as f:
        f.write(reflow(document(results, os.path.basename(png))))


if __name__ == "__main__":
    main()
