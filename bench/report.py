#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Fills the marked regions of docs/performance.md from the results of bench.py.

    report.py --work DIR --doc docs/performance.md

The document is written by hand.  Each region

    <!-- bench:NAME -->
    ...
    <!-- /bench:NAME -->

is replaced by the table or figure NAME of the last run (REGIONS below);
everything outside the regions stays as it is, and so does a region whose
sections have no results yet (a first run of only some sections).  A region
the report does not know, one it knows that the document lacks, or an
unclosed one stops it.
"""
import argparse
import json
import os
import re
import subprocess
import sys

TARGET_RATIO = 1.10
AIM_RATIO = 1.03
TARGET_MERGE = 1.5
PLATFORM = ("libcgiparser", "libzvlog", "libvindle")
# The requests by their case folder (bench.py's CASES).
VERSIONS = "versions-context"
LABELS = {
    VERSIONS: "getSupportedVersions with a context",
    "http-get": "refused request (GET)",
    "envelope-missing-method": "envelope error (no method)",
    "metadata-bundled-sample": "getAllMetadata, sample metadata",
}
SHORT = {VERSIONS: "getSupportedVersions", "http-get": "GET",
         "envelope-missing-method": "envelope", "metadata-bundled-sample": "getAllMetadata"}
SECTIONS = ("instructions", "variants", "wall", "merge", "server")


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


def quartiles(values):
    values = sorted(values)
    k = len(values)
    return values[k // 4], values[k // 2], values[(3 * k) // 4]


# --------------------------------------------------------------- regions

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


def targets(r):
    counts = r["instructions"]
    worst_case = max(counts, key=lambda c: counts[c]["program"] / counts[c]["floor"])
    worst = counts[worst_case]["program"] / counts[worst_case]["floor"]
    gsv = counts[VERSIONS]["program"] / counts[VERSIONS]["floor"]
    t, _, memory, _, _ = merge_figures(r)
    w = r["wall"]
    wall_ratio = w["program"]["median"] / w["floor"]["median"]
    answers = r["answers"]
    over_platform = {name: c["program"] / c["platform_floor"] for name, c in answers.items()}
    over_stubs = answers["versions"]["program"] / counts[VERSIONS]["floor"]
    worst_merge = max(over_platform[name] for name in over_platform if name != "versions")
    return table(["target (the shipped build)", "measured", ""], [
        [f"getSupportedVersions ≤ {ANSWER_TARGETS['versions']:.2f} × the instructions of the "
         "floor over the platform libraries", f"{over_platform['versions']:.3f}",
         verdict(over_platform["versions"], ANSWER_TARGETS["versions"])],
        [f"getSupportedVersions ≤ {STUB_TARGET:.2f} × the floor's over empty libraries",
         f"{over_stubs:.3f}", verdict(over_stubs, STUB_TARGET)],
        [f"getAllMetadata at 1 000 and 10 000 records ≤ {ANSWER_TARGETS['1000']:.2f} × the "
         "floor's over the platform libraries", f"worst {worst_merge:.3f}",
         verdict(worst_merge, ANSWER_TARGETS["1000"])],
        [f"getSupportedVersions ≤ {TARGET_RATIO:.2f} × floor's instructions", f"{gsv:.3f}",
         verdict(gsv, TARGET_RATIO)],
        [f"every request ≤ {TARGET_RATIO:.2f} × floor's instructions",
         f"worst {worst:.3f} ({SHORT[worst_case]})", verdict(worst, TARGET_RATIO)],
        [f"aim: every request ≤ {AIM_RATIO:.2f} × floor's instructions", f"worst {worst:.3f}",
         "reached" if worst <= AIM_RATIO else "**not reached**"],
        [f"time per record at 1M ≤ {TARGET_MERGE} × at 10k", f"{t:.2f}",
         verdict(t, TARGET_MERGE)],
        ["peak memory linear in the metadata size",
         f"{memory[1]:.1f} bytes per metadata byte at 10k, {memory[0]:.1f} at 1M",
         verdict(memory[0] / memory[1], TARGET_MERGE)],
        [f"wall time ≤ {TARGET_RATIO:.2f} × floor's", f"{wall_ratio:.3f}",
         verdict(wall_ratio, TARGET_RATIO)],
    ])


def instructions(r):
    rows = []
    for case, c in r["instructions"].items():
        p, f = c["program"], c["floor"]
        rows.append([LABELS[case], n(p), n(f), ratio(p, f), signed(p - f),
                     verdict(p / f, TARGET_RATIO)])
    return table(["request", "program", "floor", "program/floor", "difference",
                  f"≤ {TARGET_RATIO:.2f}"], rows)


# The answers against the floor over the platform libraries: the largest
# ratio each may have.
ANSWER_TARGETS = {"versions": 1.05, "1000": 1.03, "10000": 1.03}
STUB_TARGET = 1.15


def answers(r):
    rows = []
    for name, c in r["answers"].items():
        p, f = c["program"], c["platform_floor"]
        label = ("getSupportedVersions with a context" if name == "versions"
                 else f"getAllMetadata, {n(int(name))} records")
        cells = [label, n(p), n(f), ratio(p, f), f"≤ {ANSWER_TARGETS[name]:.2f}: "
                 + verdict(p / f, ANSWER_TARGETS[name])]
        if name == "versions":
            stub = r["instructions"][VERSIONS]["floor"]
            cells += [n(stub), ratio(p, stub), f"≤ {STUB_TARGET:.2f}: " +
                      verdict(p / stub, STUB_TARGET)]
        else:
            cells += ["–", "–", ""]
        rows.append(cells)
    return table(["request", "program", "floor over the platform libraries", "program/floor",
                  "", "floor over empty libraries", "program/floor", ""], rows)


def imports(r):
    i = r["imports"]
    rows = [[f"`{name}`", n(count), signed(count - i["none"])]
            for name, count in i.items() if name != "none"]
    return table(["one import more", "floor over the platform libraries, getSupportedVersions",
                  "cost of the import"], [["none", n(i["none"]), ""]] + rows)


def binding(r):
    """Immediate against lazy binding, each program against the floor with the
    same link flags."""
    rows = []
    for case, c in r["instructions"].items():
        rows.append([SHORT[case],
                     n(c["program_lazy"]), n(c["floor_lazy"]),
                     ratio(c["program_lazy"], c["floor_lazy"]),
                     n(c["program"]), n(c["floor"]), ratio(c["program"], c["floor"]),
                     signed(c["program"] - c["program_lazy"]),
                     signed(c["floor"] - c["floor_lazy"])])
    return table(["request", "lazy: program", "floor", "program/floor",
                  "now: program", "floor", "program/floor",
                  "cost of now: program", "floor"], rows)


def phases(r):
    b = r["breakdown"]
    names = [("loader", "dynamic loader at start-up: map, relocate, bind (`_dl_start`)"),
             ("main", "`main`"),
             ("lazy", "of which binding functions on their first call "
              "(`_dl_runtime_resolve`)"),
             ("platform", "of which the platform libraries' calls"),
             ("exit", "`exit`: handlers, stdio flush"),
             ("total", "whole run")]
    rows = []
    for key, label in names:
        cells = [label]
        for suffix in ("", "_lazy"):
            p, f = b["program" + suffix][key], b["floor" + suffix][key]
            cells += [n(p), n(f), signed(p - f)]
        rows.append(cells)
    return table(["getSupportedVersions: where the instructions go",
                  "now: program", "floor", "difference",
                  "lazy: program", "floor", "difference"], rows)


def bindings(r):
    groups = [("the executable", lambda o: o in ("vindle2.cgi", "floor")),
              ("the platform libraries (the floor: the empty ones)",
               lambda o: o.startswith(PLATFORM + ("libempty",))),
              ("GLib", lambda o: o.startswith("libglib-2.0")),
              ("Jansson", lambda o: o.startswith("libjansson")),
              ("libc", lambda o: o.startswith("libc.so")),
              ]
    b = r["bindings"]
    order = ["program", "program_lazy", "floor", "floor_lazy"]
    rows = []
    for label, test in groups:
        rows.append([label] + [sum(v for o, v in b[who].items() if test(o)) for who in order])
    rows.append(["the others (the loader, the vDSO, libm, libpcre2)"] +
                [sum(v for o, v in b[who].items() if not any(t(o) for _, t in groups))
                 for who in order])
    rows.append(["all"] + [sum(b[who].values()) for who in order])
    return table(["symbols bound in one getSupportedVersions, by the object asking",
                  "program, now", "program, lazy", "floor, now", "floor, lazy"], rows)


def needed(r):
    return "    " + " ".join(r["needed"])


def top(r):
    rows = [[f"`{f}`" if " in " not in f else "`{}` in {}".format(*f.split(" in ")),
             n(p), n(fl), signed(p - fl)] for f, p, fl in r["top"]]
    return table(["function (self cost)", "program", "floor", "difference"], rows)


def link_variants(r):
    rows = []
    base = r["variants"][0]
    for v in r["variants"]:
        if v["kind"] == "ablation":
            continue
        c, f = v["counts"], v["floor"]
        values = ", ".join(f"`{k} {x}`" for k, x in v.get("sets", {}).items())
        cells = [f"`{v['name']}`", v["what"], values or "the shipped values", n(c[VERSIONS])]
        if v is base:
            cells += [""] * 5
        else:
            cells += [signed(c[k] - base["counts"][k]) for k in LABELS]
            # No floor: the value leaves the floor as it is.
            cells.append(signed(f[VERSIONS] - base["floor"][VERSIONS]) if f else "–")
        rows.append(cells)
    return table(["build", "what differs", "set in bench/variants/NAME.cmake",
                  "getSupportedVersions",
                  "Δ getSupportedVersions", "Δ GET", "Δ envelope", "Δ getAllMetadata",
                  "Δ floor, getSupportedVersions"], rows)


def ablations(r):
    rows = []
    base = r["variants"][0]["counts"]
    for v in r["variants"]:
        if v["kind"] != "ablation":
            continue
        c = v["counts"]
        rows.append([f"`{v['name']}`", v["what"], n(c[VERSIONS])] +
                    [signed(c[k] - base[k]) for k in LABELS])
    return table(["ablation", "what it takes out", "getSupportedVersions",
                  "Δ getSupportedVersions", "Δ GET", "Δ envelope", "Δ getAllMetadata"], rows)


WALL_LABELS = [("floor", "floor, now"), ("program", "vindle2.cgi, now"),
               ("floor_lazy", "floor, lazy"), ("program_lazy", "vindle2.cgi, lazy"),
               ("python", "Python CGI (bench/python_peer.py)")]
WALL_BASE = {"floor": "floor", "program": "floor", "floor_lazy": "floor_lazy",
             "program_lazy": "floor_lazy", "python": "floor"}


def wall(r):
    w = r["wall"]
    rows = []
    for who, label in WALL_LABELS:
        base = w[WALL_BASE[who]]
        rows.append([label, f"{w[who]['mean'] * 1e3:.3f} ± {w[who]['stddev'] * 1e3:.3f} ms",
                     f"{w[who]['median'] * 1e3:.3f} ms", f"{w[who]['min'] * 1e3:.3f} ms",
                     ratio(w[who]["median"], base["median"]), ratio(w[who]["min"], base["min"])])
    return table([f"getSupportedVersions, {w['floor']['runs']} runs each", "mean ± σ",
                  "median", "min", "median / floor's", "min / floor's"], rows)


def wall_ratios(r):
    pairs = [("program", "floor", "vindle2.cgi / floor, both now"),
             ("program_lazy", "floor_lazy", "vindle2.cgi / floor, both lazy"),
             ("program", "program_lazy", "vindle2.cgi now / lazy: the price of -z now"),
             ("floor", "floor_lazy", "floor now / lazy"),
             ("python", "floor", "Python CGI / floor, now")]
    rows = []
    for a, b, label in pairs:
        low, middle, high = quartiles([x[a] / x[b] for x in r["wall_rounds"]])
        rows.append([label, f"{middle:.3f}", f"{low:.3f} to {high:.3f}",
                     ratio(r["wall"][a]["median"], r["wall"][b]["median"])])
    return table([f"ratio of the medians of each of {len(r['wall_rounds'])} rounds",
                  "median", "middle half", "ratio of the pooled medians"], rows)


def system_calls(r):
    program, floor = r["system_calls"]["program"], r["system_calls"]["floor"]
    rows = [[f"`{name}`", program.get(name, 0), floor.get(name, 0)]
            for name in sorted(set(program) | set(floor))
            if program.get(name, 0) != floor.get(name, 0)]
    rows.append(["all, from `execve` on", sum(program.values()), sum(floor.values())])
    return table(["system calls of one getSupportedVersions, where they differ",
                  "program", "floor"], rows)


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


def merge_figures(r):
    rows = r["merge"]
    t = per_record(rows, "program", "seconds", 1000000) / per_record(rows, "program",
                                                                      "seconds", 10000)
    i = per_record(rows, "program", "instructions", 100000) / per_record(
        rows, "program", "instructions", 10000)
    big = next(x for x in rows if x["records"] == 1000000)
    mid = next(x for x in rows if x["records"] == 10000)
    memory = ((big["program"]["rss_kib"] - rows[0]["program"]["rss_kib"]) * 1024 / big["bytes"],
              (mid["program"]["rss_kib"] - rows[0]["program"]["rss_kib"]) * 1024 / mid["bytes"])
    time_vs_floor = per_record(rows, "program", "seconds", 1000000) / per_record(
        rows, "floor", "seconds", 1000000)
    instructions_vs_floor = per_record(rows, "program", "instructions", 100000) / per_record(
        rows, "floor", "instructions", 100000)
    return t, i, memory, time_vs_floor, instructions_vs_floor


def merge_checks(r):
    t, i, memory, time_vs_floor, instructions_vs_floor = merge_figures(r)
    return table(["merge", "measured"], [
        ["time per record, 1M against 10k", f"{t:.2f}"],
        ["instructions per record, 100k against 10k", f"{i:.2f}"],
        ["peak memory per metadata byte, 10k and 1M", f"{memory[1]:.1f} and {memory[0]:.1f}"],
        ["program against floor, time per record at 1M", f"{time_vs_floor:.2f}"],
        ["program against floor, instructions per record at 100k",
         f"{instructions_vs_floor:.2f}"],
    ])


def releasing(r):
    rows = r["merge"]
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
    return table(["records", "program, per record", "`no-release`, per record",
                  "share of time", "instructions per record for releasing"], out)


def server(r):
    s = r["server"]
    rounds = r["server_rounds"]

    def each(who):
        return ", ".join(f"{x:.0f}" for x in rounds[who])
    return table(["through lighttpd (mod_cgi), getSupportedVersions",
                  "requests per second, median of the rounds", "each round"],
                 [["floor", f"{s['floor']:.0f}", each("floor")],
                  ["vindle2.cgi", f"{s['program']:.0f}", each("program")],
                  ["vindle2.cgi / floor", ratio(s["program"], s["floor"]), ""]])


def plot(r, png, work):
    rows = r["merge"]
    data = os.path.join(work, "merge.dat")
    who = ("program", "floor", "unreleased")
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


# Each region: what fills it, and the sections of bench.py it needs.
REGIONS = {
    "machine": (machine, ()),
    "targets": (targets, ("instructions", "merge", "wall")),
    "instructions": (instructions, ("instructions",)),
    "answers": (answers, ("instructions",)),
    "imports": (imports, ("instructions",)),
    "binding": (binding, ("instructions",)),
    "phases": (phases, ("instructions",)),
    "bindings": (bindings, ("instructions",)),
    "needed": (needed, ("instructions",)),
    "top": (top, ("instructions",)),
    "system-calls": (system_calls, ("instructions",)),
    "link-variants": (link_variants, ("variants",)),
    "ablations": (ablations, ("variants",)),
    "wall": (wall, ("wall",)),
    "wall-ratios": (wall_ratios, ("wall",)),
    "merge": (merge, ("merge",)),
    "merge-plot": (None, ("merge",)),
    "merge-checks": (merge_checks, ("merge",)),
    "releasing": (releasing, ("merge",)),
    "server": (server, ("server",)),
}
REGION = re.compile(r"^<!-- bench:([\w-]+) -->\n.*?^<!-- /bench:\1 -->$", re.M | re.S)
START = re.compile(r"^<!-- bench:([\w-]+) -->$", re.M)


def fill(doc, path, makers):
    """doc with each region NAME filled by makers[NAME](), where that is
    not None; a region whose maker is None stays as it is."""
    names = REGION.findall(doc)
    problems = [f"the region bench:{name} is not closed"
                for name in sorted(set(START.findall(doc)) - set(names))]
    problems += [f"the region bench:{name} is there twice"
                 for name in sorted({x for x in names if names.count(x) > 1})]
    problems += [f"the region bench:{name} is none the report fills"
                 for name in sorted(set(names) - set(makers))]
    problems += [f"no region bench:{name} (mark where it goes with <!-- bench:{name} --> "
                 f"and <!-- /bench:{name} --> on lines of their own)"
                 for name in makers if name not in names]
    if problems:
        sys.exit("".join(f"report: {path}: {p}\n" for p in problems).rstrip())

    def region(m):
        make = makers[m.group(1)]
        if make is None:
            return m.group(0)
        return f"<!-- bench:{m.group(1)} -->\n\n{make()}\n\n<!-- /bench:{m.group(1)} -->"
    return REGION.sub(region, doc)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--doc", required=True)
    args = parser.parse_args()
    with open(os.path.join(args.work, "results.json")) as f:
        results = json.load(f)
    missing = [section for section in SECTIONS if section not in results]
    if missing:
        print(f"report: no results yet for {', '.join(missing)}: the tables of those "
              "sections keep the figures of an earlier run", flush=True)
    with open(args.doc) as f:
        doc = f.read()
    png = os.path.splitext(args.doc)[0] + "-merge.png"
    makers = {name: None if any(s in missing for s in sections) else
              (lambda make=make: make(results)) for name, (make, sections) in REGIONS.items()}
    if makers["merge-plot"]:
        makers["merge-plot"] = lambda: f"![merge cost against records]({os.path.basename(png)})"
    filled = fill(doc, args.doc, makers)
    if "merge" not in missing:
        plot(results, os.path.abspath(png), args.work)
    with open(args.doc, "w") as f:
        f.write(filled)


if __name__ == "__main__":
    main()
