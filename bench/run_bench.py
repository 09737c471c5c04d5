#!/usr/bin/python3
"""Runs every benchmark figure in one go and prints one table.

    run_bench.py BUILD_DIR [--arm ARM_BUILD_DIR] [--arm-only] [--frames DIR] [--out FILE]
                 [--smoke]

BUILD_DIR is a build configured with -DKORVEL_BENCH=ON (scripts/bench.sh
makes one). ARM_BUILD_DIR is the same for the handheld (the armel preset's
toolchain): its korvel_bench_count runs under qemu-arm -cpu arm926 with
BUILD_DIR's instruction counter (bench/libcount.so), which gives the
handheld's exact instruction counts for every bench frame and for the real
frames of ../shared/frames (REAL_FRAMES), each against the design's encoder
(libpng's own row filters), and the goals measured on them; --arm-only
prints just those. The program exits non-zero only when something could not
be measured; a missed goal is marked in the table, not in the status.
Instruction counts come from callgrind and from the counter (exactly repeatable);
times are medians taken side by side in this run, so the ratios hold on a
noisy machine even where the absolute times drift. --smoke runs every
program once with tiny counts and checks that each printed something valid,
without timing anything worth reading (CI's check of the bench build).
"""

import argparse
import concurrent.futures
import datetime
import json
import math
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def build_facts():
    """The capture depths and the screen size, from cmake/Builds.cmake (which
    reads the screen's from src/korvel/screen.h): {"depths": "16 24", ...}."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake", "Builds.cmake")
    printed = subprocess.run(["cmake", "-P", script], check=True, capture_output=True,
                             text=True).stderr
    return dict(line.split(": ", 1) for line in printed.splitlines() if ": " in line)


FACTS = build_facts()
DEPTHS = tuple(int(depth) for depth in FACTS["depths"].split())
KINDS = ("game", "photo", "noise", "black", "tiles", "menu", "dither", "still")
FRAMES = [f"{kind}{depth}" for depth in DEPTHS for kind in KINDS]
WIDTH, HEIGHT = (int(side) for side in FACTS["screen"].split())
PYTHON = "/usr/bin/python3"  # Debian's, with Debian's python3-pil
QEMU_ARM = ["/usr/bin/qemu-arm", "-cpu", "arm926"]
# The handheld's class of core: an ARM926EJ-S at 400 MHz. Seconds are
# instructions times cycles per instruction over the clock; the range runs
# from 1.5 cycles an instruction (the widening and libpng's row passes:
# streaming, load-use stalls, multiplies) to 4 (zlib's match search at level
# 9, whose 256 KiB of window and hash chains miss the 16 KiB data cache on
# most steps). Counts are exact; the seconds are a model, not a measurement.
ARM_HZ = 400e6
# The real frames beside the project (--frames names another place).
REAL_FRAMES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                            "shared", "frames"))
ARM_CPI = (1.5, 4.0)

PILLOW_SCRIPT = r"""
import statistics, sys, time
from PIL import Image
path, mode, out, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
size = (int(sys.argv[5]), int(sys.argv[6]))
data = open(path, "rb").read()
times = []
for _ in range(count):
    start = time.perf_counter()
    image = Image.frombytes("RGB", size, data, "raw", mode).convert("RGBA")
    image.save(out, format="PNG", compress_level=9)
    times.append(time.perf_counter() - start)
print(statistics.median(times) * 1000.0)
"""


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"bench: {' '.join(command)} failed ({result.returncode}):\n"
                 f"{result.stdout}{result.stderr}")
    return result.stdout


def machine_description():
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = ""
    try:
        with open("/proc/meminfo") as meminfo:
            kib = int(meminfo.readline().split()[1])
            memory = f", {kib / 1024 / 1024:.0f} GiB"
    except (OSError, ValueError, IndexError):
        pass
    load = os.getloadavg()[0]
    return (f"{model}, {os.cpu_count()} cores{memory}, {platform.system()} "
            f"{platform.release()} {platform.machine()}, load {load:.1f} at start")


# ---- callgrind ---------------------------------------------------------------

def callgrind(count_tool, step, kind, depth, workdir, size=None):
    job_dir = tempfile.mkdtemp(prefix=f"{step}-{kind}{depth}-", dir=workdir)
    out = os.path.join(job_dir, "callgrind.out")
    command = ["valgrind", "--tool=callgrind", "--toggle-collect=measured_region*",
               f"--callgrind-out-file={out}", count_tool, step, kind, str(depth), job_dir]
    if size:
        command += [str(size[0]), str(size[1])]
    # Lazy binding would count the dynamic linker's first look-ups as work.
    printed = run(command, env=dict(os.environ, LD_BIND_NOW="1"))
    fields = printed.split()
    if len(fields) != 3 or int(fields[2]) <= 0:
        sys.exit(f"bench: {step} {kind}{depth} printed {printed!r}")
    with open(out) as data:
        for line in data:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    sys.exit(f"bench: no totals in {out}")


def instruction_counts(build, workdir, jobs):
    tool = os.path.join(build, "bench", "korvel_bench_count")
    tasks = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for depth in DEPTHS:
            for kind in KINDS:
                for step in ("capture", "encoder"):
                    tasks[(step, f"{kind}{depth}")] = pool.submit(
                        callgrind, tool, step, kind, depth, workdir)
            tasks[("widen", f"photo{depth}")] = pool.submit(
                callgrind, tool, "widen", "photo", depth, workdir)
        return {key: task.result() for key, task in tasks.items()}


# ---- the handheld's instruction set (qemu-arm + bench/libcount.so) -----------

def qemu_count(plugin, tool, step, frame, depth, workdir):
    """(PNG or output bytes, guest instructions in the measured region, peak
    bytes the region mapped) of one step; `frame` is a bench frame kind or a
    real frame's path."""
    label = os.path.basename(frame)
    job_dir = tempfile.mkdtemp(prefix=f"arm-{step}-{label}{depth}-", dir=workdir)
    out = os.path.join(job_dir, "count.txt")
    printed = run(QEMU_ARM + ["-plugin", f"{plugin},out={out}", tool, step, frame, str(depth),
                              job_dir])
    fields = printed.split()
    if len(fields) != 3 or int(fields[2]) <= 0:
        sys.exit(f"bench: arm {step} {label}{depth} printed {printed!r}")
    counts = {}
    with open(out) as data:
        for line in data:
            name, value = line.split()
            counts[name] = int(value)
    if counts.get("regions") != 1 or counts.get("region", 0) <= 0:
        sys.exit(f"bench: arm {step} {label}{depth}: no measured region in {counts}")
    shutil.rmtree(job_dir, ignore_errors=True)
    return int(fields[2]), counts["region"], counts["peak_mapped"]


def real_frames(smoke):
    """The real frames' names (REAL_FRAMES/<name>.png); the first two in a
    smoke run."""
    if not os.path.isdir(REAL_FRAMES):
        sys.exit(f"bench: no real frames in {REAL_FRAMES}")
    names = sorted(name[:-4] for name in os.listdir(REAL_FRAMES) if name.endswith(".png"))
    if not names:
        sys.exit(f"bench: no real frames in {REAL_FRAMES}")
    return names[:2] if smoke else names


def arm_counts(build, arm_build, workdir, jobs, smoke):
    """{(step, frame label): (bytes, instructions)} for the bench frames
    (capture, design, encoder, widen) and the real frames (capture,
    design), and the real frames' names."""
    plugin = os.path.join(build, "bench", "libcount.so")
    tools = {step: os.path.join(arm_build, "bench", "korvel_bench_count")
             for step in ("capture", "encoder", "widen")}
    tools["design"] = os.path.join(arm_build, "bench", "korvel_bench_design")
    synthetic = [("black", 16), ("photo", 24)] if smoke else [(k, d) for d in DEPTHS for k in KINDS]
    real = real_frames(smoke)
    tasks = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for kind, depth in synthetic:
            for step in ("capture", "design", "encoder", "widen"):
                tasks[(step, f"{kind}{depth}")] = pool.submit(
                    qemu_count, plugin, tools[step], step, kind, depth, workdir)
        for depth in DEPTHS:
            for name in real:
                for step in ("capture", "design"):
                    tasks[(step, f"{name}/{depth}")] = pool.submit(
                        qemu_count, plugin, tools[step], step,
                        os.path.join(REAL_FRAMES, name + ".png"), depth, workdir)
        results = {key: task.result() for key, task in tasks.items()}
    return [f"{k}{d}" for k, d in synthetic], real, results


def seconds(instructions):
    low, high = (instructions * cpi / ARM_HZ for cpi in ARM_CPI)
    return f"{low:.2f}-{high:.2f} s"


def percentile(values, share):
    """The value below which `share` of the sorted values lie (nearest rank)."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(len(ordered) * share) - 1)]


LARGER = 1.02  # a PNG more than 2% larger than the design's counts as larger
DEARER = 1.05  # a capture more than 5% dearer than the design's counts as dearer
HALF = 0.5  # the median, p90 and worst capture at most half the design's
MAPPED_MOST = 4 * 1024 * 1024  # no capture mapping more, frame included


def capture_mapped(peak, depth):
    """A capture's peak mapped memory: what the region mapped at its peak
    plus the frame the daemon holds from its start."""
    return peak + WIDTH * HEIGHT * ((depth + 7) // 8)


def kib(value):
    return f"{value / 1024:.0f}"


def arm_synthetic(table, frames, results):
    """The bench frames' per-frame table (returned) and its rows of the main
    table."""
    lines = ["| frame | capture (M instr.) | design's capture (M instr.) | design / ours (x) | "
             "encoder alone (M instr.) | widening (instr./pixel) | PNG (B) | design's PNG (B) | "
             "capture at 400 MHz (s) |",
             "|" + "---|" * 9]
    for frame in frames:
        size, capture, _ = results[("capture", frame)]
        base_size, base, _ = results[("design", frame)]
        encoder = results[("encoder", frame)][1]
        widen = results[("widen", frame)][1] / (WIDTH * HEIGHT)
        lines.append(f"| {frame} | {capture / 1e6:.1f} | {base / 1e6:.1f} | {base / capture:.2f} | "
                     f"{encoder / 1e6:.1f} | {widen:.2f} | {size} | {base_size} | "
                     f"{seconds(capture)} |")
        table.add("A4 ARM bench frame: capture no dearer than the design's (by <= 5%)", frame,
                  f"{capture / 1e6:.1f} M vs {base / 1e6:.1f} M instr. ({base / capture:.2f}x "
                  "cheaper)", "<= 1.05x the design's", capture <= DEARER * base)
    return "\n".join(lines)


def arm_real(table, names, results):
    """The real frames: the per-depth summary (returned first), the
    per-frame table (second), and their rows of the main table."""
    summary = ["| depth (bits) | frames | capture median / p90 / worst (M instr.) | "
               "design's median / p90 / worst (M instr.) | ours / design's: median / p90 / "
               "worst (x) | peak mapped median / p90 / worst (KiB) | design's (KiB) | "
               "total PNG bytes (B) | design's total (B) | larger > 2% (frames) | "
               "median / worst capture at 400 MHz (s) |",
               "|" + "---|" * 11]
    detail = ["| frame | depth (bits) | capture (M instr.) | design's (M instr.) | "
              "ours / design's (x) | peak mapped (KiB) | design's (KiB) | PNG (B) | "
              "design's PNG (B) | size vs design's (%) |",
              "|" + "---|" * 10]
    for depth in DEPTHS:
        ours = [results[("capture", f"{n}/{depth}")] for n in names]
        design = [results[("design", f"{n}/{depth}")] for n in names]
        counts = [c for _, c, _ in ours]
        base_counts = [c for _, c, _ in design]
        mapped = [capture_mapped(m, depth) for _, _, m in ours]
        base_mapped = [capture_mapped(m, depth) for _, _, m in design]
        larger = [n for n, o, d in zip(names, ours, design) if o[0] > LARGER * d[0]]
        total = sum(o[0] for o in ours)
        base_total = sum(d[0] for d in design)
        stats = [(statistics.median(v), percentile(v, 0.9), max(v))
                 for v in (counts, base_counts, mapped, base_mapped)]
        ratios = [a / b for a, b in zip(stats[0], stats[1])]

        def spread3(values, scale, digits):
            return " / ".join(f"{v / scale:.{digits}f}" for v in values)

        summary.append(
            f"| {depth} | {len(names)} | {spread3(stats[0], 1e6, 1)} | "
            f"{spread3(stats[1], 1e6, 1)} | {spread3(ratios, 1, 2)} | "
            f"{spread3(stats[2], 1024, 0)} | {spread3(stats[3], 1024, 0)} | {total} | "
            f"{base_total} | {len(larger)} | "
            f"{seconds(statistics.median(counts))} / {seconds(max(counts))} |")
        for n, o, d, m, bm in zip(names, ours, design, mapped, base_mapped):
            detail.append(f"| {n} | {depth} | {o[1] / 1e6:.1f} | {d[1] / 1e6:.1f} | "
                          f"{o[1] / d[1]:.2f} | {kib(m)} | {kib(bm)} | {o[0]} | {d[0]} | "
                          f"{100.0 * (o[0] - d[0]) / d[0]:+.1f} |")
        case = f"{depth} bits, {len(names)} real frames"
        for label, ratio in zip(("median", "p90", "worst"), ratios):
            table.add(f"A3 ARM real frames: {label} capture, ours / design's", case,
                      f"{ratio:.2f}x", f"<= {HALF}x", ratio <= HALF)
        table.add("A1 ARM real frames: PNGs more than 2% larger than the design's", case,
                  f"{len(larger)} frames" + (f" ({', '.join(larger)})" if larger else ""),
                  "0 frames", not larger)
        table.add("A1 ARM real frames: total PNG bytes", case,
                  f"{total} B vs design's {base_total} B ({100.0 * (total - base_total) / base_total:+.2f}%)",
                  "<= the design's", total <= base_total)
        dearer = [n for n, o, d in zip(names, ours, design) if o[1] > DEARER * d[1]]
        table.add("A2 ARM real frames: captures more than 5% dearer than the design's", case,
                  f"{len(dearer)} frames" + (f" ({', '.join(dearer)})" if dearer else ""))
        table.add("A5 ARM real frames: peak mapped memory of a capture, frame included", case,
                  f"median {kib(stats[2][0])} / p90 {kib(stats[2][1])} / worst {kib(stats[2][2])} "
                  f"KiB (design's worst {kib(stats[3][2])} KiB)",
                  f"<= {kib(MAPPED_MOST)} KiB", stats[2][2] <= MAPPED_MOST)
    return "\n".join(summary), "\n".join(detail)


# ---- Google Benchmark ------------------------------------------------------

def gbench(build, pattern, min_time, repetitions=1):
    tool = os.path.join(build, "bench", "korvel_bench")
    printed = run([tool, f"--benchmark_filter={pattern}", f"--benchmark_min_time={min_time}",
                   f"--benchmark_repetitions={repetitions}", "--benchmark_format=json"])
    results = {}
    for entry in json.loads(printed)["benchmarks"]:
        if entry.get("error_occurred"):
            sys.exit(f"bench: {entry['name']}: {entry.get('error_message')}")
        if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") != "median":
            continue
        name = entry.get("run_name", entry["name"]).replace("/real_time", "")
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
        results.setdefault(name, []).append(entry["real_time"] * scale)
    return {name: statistics.median(values) for name, values in results.items()}


# ---- Pillow and ImageMagick ------------------------------------------------

def pillow_ms(frames_dir, frame, out, count):
    mode = "BGR;16" if frame.endswith("16") else "BGR"
    printed = run([PYTHON, "-c", PILLOW_SCRIPT, os.path.join(frames_dir, frame + ".fb"), mode,
                   out, str(count), str(WIDTH), str(HEIGHT)])
    return float(printed)


def magick_once(frames_dir, frame, out_dir, writes):
    command = ["convert", "-size", f"{WIDTH}x{HEIGHT}", "-depth", "8",
               "bgr:" + os.path.join(frames_dir, frame + ".bgr"),
               "-define", "png:compression-level=9"]
    for n in range(writes):
        command += ["-write", f"PNG32:{os.path.join(out_dir, f'magick{n}.png')}"]
    command.append("null:")
    start = time.perf_counter()
    run(command)
    return (time.perf_counter() - start) * 1000.0


def magick_ms(frames_dir, frame, out_dir, rounds, writes):
    """One more PNG32 write in a running convert: its start-up and the raw
    read are not counted against it."""
    one = statistics.median(magick_once(frames_dir, frame, out_dir, 1) for _ in range(rounds))
    many = statistics.median(magick_once(frames_dir, frame, out_dir, writes)
                             for _ in range(rounds))
    return max(many - one, 0.0) / (writes - 1)


def side_by_side(build, frames_dir, out_dir, smoke):
    """Per frame, one list a contender of its times per round (ms), taken
    in turn so that drift on the host touches them alike: ours, Pillow,
    ImageMagick's extra write in a running convert, and ImageMagick as one
    process a screenshot (start-up, raw read and PNG write)."""
    rounds = 1 if smoke else 5
    min_time = 0.01 if smoke else 0.3
    results = {}
    for frame in FRAMES:
        ours, pil, magick, magick_process = [], [], [], []
        for _ in range(rounds):
            ours.append(gbench(build, f"^capture/{frame}/", min_time)[f"capture/{frame}"])
            pil.append(pillow_ms(frames_dir, frame, os.path.join(out_dir, "pillow.png"),
                                 1 if smoke else 5))
            magick.append(magick_ms(frames_dir, frame, out_dir, 1 if smoke else 3,
                                    2 if smoke else 5))
            magick_process.append(statistics.median(
                magick_once(frames_dir, frame, out_dir, 1) for _ in range(1 if smoke else 3)))
        results[frame] = (ours, pil, magick, magick_process)
    return results


UNSURE = "unsure"


def spread(values, scale=1.0, digits=2):
    """"median [min-max]" of the values."""
    return (f"{statistics.median(values) * scale:.{digits}f} "
            f"[{min(values) * scale:.{digits}f}-{max(values) * scale:.{digits}f}]")


def ratio_verdict(ratios, goal):
    """Met when every round is on the goal's side: a repeat of the run then
    gives the same verdict; UNSURE when the rounds disagree."""
    if all(r <= goal for r in ratios):
        return True
    if all(r > goal for r in ratios):
        return False
    return UNSURE


# ---- the simulated handheld -----------------------------------------------

def handheld(build, depth, mode, arg):
    tool = os.path.join(build, "bench", "korvel_bench_handheld")
    daemon = os.path.join(build, "src", f"korveld{depth}")
    return [json.loads(line) for line in run([tool, daemon, str(depth), mode, str(arg)]).splitlines()
            if line.startswith("{")]


def massif_peak(path):
    peak = 0
    with open(path) as data:
        for line in data:
            if line.startswith("mem_heap_B="):
                peak = max(peak, int(line.split("=")[1]))
    return peak


def design_heap(depth):
    frame = WIDTH * HEIGHT * ((depth + 7) // 8)
    conversion = WIDTH * HEIGHT * 4
    rows = HEIGHT * 8
    # zlib at window 15, memLevel 8: window, prev and head (64 KiB each) and
    # the pending buffer (64 KiB).
    zlib = 4 * 65536
    # libpng: the row, the previous row and two filter trial rows, and its
    # 8 KiB compressed-output buffer; stdio's 4 KiB file buffer.
    libpng = 4 * (WIDTH * 4 + 1) + 8192
    stdio = 4096
    return frame + conversion + rows + zlib + libpng + stdio


# ---- the table -------------------------------------------------------------

# Goals this tree misses for a measured cause, by figure: where the cause is
# written.
KNOWN_MISSES = {
    "A4": "bench/RESULTS.md, Goals: A4",
    "H1": "bench/RESULTS.md, Goals: H1",
    "H3": "bench/RESULTS.md, Goals: H3",
    "H8": "bench/RESULTS.md, Goals: H8",
    "A3": "bench/RESULTS.md, Goals: A3",
}

LEGEND = """\
Legend: H figures are taken on this host (x86-64), A figures on the handheld's
instruction set (ARM926 under qemu-arm). M = millions of instructions ("instr."),
B = bytes, ms = milliseconds of this host, s = modelled seconds of the handheld.
"design's" = the same capture path as the design encodes: libpng's own row
filters (no png_set_filter call) and zlib's deflate at level 9
(korvel_bench_design, for the A figures). met: "yes", "NO", "NO (known:
...)" for a miss whose measured cause is written where it says, "unsure"
when timed rounds fall on both sides of the goal; empty where a row has no
goal."""


class Table:
    def __init__(self):
        self.rows = []
        self.missed = []

    def add(self, figure, case, measured, goal="", met=None):
        mark = "" if met is None else ("yes" if met else "NO")
        known = KNOWN_MISSES.get(figure.split()[0])
        if met == UNSURE:
            mark = "unsure (rounds disagree)"
            self.missed.append(f"{figure} {case} (unsure)")
        elif met is False:
            if known:
                mark = f"NO (known: {known})"
            self.missed.append(f"{figure} {case}" + (" (known)" if known else ""))
        self.rows.append((figure, case, measured, goal, mark))

    def text(self):
        header = ("figure", "case", "measured (unit in each cell)", "goal (same unit)", "met")
        lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        lines += ["| " + " | ".join(row) + " |" for row in self.rows]
        return "\n".join(lines)


def quotient(a, b):
    return a / b if b > 0 else float("inf")


def ms(value):
    return f"{value:.2f} ms" if value < 100 else f"{value:.0f} ms"


def host_figures(build, workdir, frames_dir, table, counts, smoke):
    """Figures H1 to H9: callgrind, Google Benchmark, Pillow, ImageMagick and
    the daemon in the simulated handheld, on this host."""
    for frame in FRAMES:
        encoder = counts[("encoder", frame)]
        ratio = counts[("capture", frame)] / encoder
        table.add("H1 x86-64 capture path / encoder alone (instructions)", frame,
                  f"{ratio:.4f} ({counts[('capture', frame)] / 1e6:.1f} M / "
                  f"{encoder / 1e6:.1f} M instr.)", "")
    for depth in DEPTHS:
        per_pixel = counts[("widen", f"photo{depth}")] / (WIDTH * HEIGHT)
        table.add("H1 x86-64 widening (instructions per pixel)", f"{depth} bits",
                  f"{per_pixel:.2f} instr./pixel", "<= 11 instr./pixel", per_pixel <= 11)

    times = gbench(build, "^(libpng|sync|scale|probe)/?", 0.01 if smoke else 0.3,
                   1 if smoke else 3)
    for frame in FRAMES:
        table.add("H2 encoder alone into memory (time)", frame, ms(times[f'libpng/{frame}']), "")

    compared = side_by_side(build, frames_dir, workdir, smoke)
    contenders = (("Pillow", 1), ("ImageMagick (one more write in a running convert)", 2),
                  ("ImageMagick (one process a screenshot)", 3))
    for frame in FRAMES:
        ours = compared[frame][0]
        for name, index in contenders:
            theirs = compared[frame][index]
            ratios = [quotient(a, b) for a, b in zip(ours, theirs)]
            table.add(f"H3 capture path / {name}, per round: median [min-max]", frame,
                      f"{spread(ratios)} ({ms(statistics.median(ours))} / "
                      f"{ms(statistics.median(theirs))})", "<= 1", ratio_verdict(ratios, 1.0))
    table.add("H3 of which the system-wide sync", "", ms(times["sync"]), "")

    host = "host figure (tmpfs card, file framebuffer)"
    captures = 2 if smoke else 15
    latency_rounds = 1 if smoke else 3
    for depth in DEPTHS:
        runs = [handheld(build, depth, "latency", captures) for _ in range(latency_rounds)]
        medians = [statistics.median(v for row in rows for v in row["instant_us"]) / 1000.0
                   for rows in runs]
        worst = max(v for rows in runs for row in rows for v in row["instant_us"]) / 1000.0
        table.add(f"H4 capture instant (event -> frame read), {host}: median of each of "
                  f"{latency_rounds} runs [min-max]", f"korveld{depth}",
                  f"{spread(medians, digits=3)} ms (slowest capture {worst:.2f} ms)", "< 1 ms",
                  ratio_verdict(medians, 1.0))
        for i, row in enumerate(runs[0]):
            complete = [statistics.median(rows[i]["complete_us"]) / 1000.0 for rows in runs]
            closed = statistics.median(row["closed_us"]) / 1000.0
            table.add(f"H5 event -> complete file (after sync), {host}: median a run "
                      "[min-max]", row["frame"],
                      f"{spread(complete, digits=1)} ms (PNG closed {ms(closed)}; encode alone "
                      f"{ms(row['encode_alone_us'] / 1000.0)})", "")

    idle_seconds = 1 if smoke else 10
    for depth in DEPTHS:
        row = handheld(build, depth, "idle", idle_seconds)[0]
        table.add(f"H6 idle cost ({idle_seconds} s waiting for input)", f"korveld{depth}",
                  f"{row['ticks']} ticks", "0 ticks",
                  row["ticks"] == 0 and row["still_waiting"])

    soak = 5 if smoke else 1000
    for depth in DEPTHS:
        out = os.path.join(workdir, f"massif{depth}.out")
        handheld(build, depth, "massif", out)
        peak = massif_peak(out)
        design = design_heap(depth)
        table.add("H7 peak heap per capture (massif, photo frame)", f"korveld{depth}",
                  f"{peak / 1024:.0f} KiB; design needs {design / 1024:.0f} KiB "
                  f"({peak / design:.2f}x)", "")
        row = handheld(build, depth, "soak", soak)[0]
        same = (row["rss_kib_after"] == row["rss_kib_before"]
                and row["fds_after"] == row["fds_before"])
        table.add(f"H7 no growth over {soak} captures (RSS, descriptors)", f"korveld{depth}",
                  f"RSS {row['rss_kib_before']} -> {row['rss_kib_after']} KiB "
                  f"(first capture {row['rss_kib_first']}), fds {row['fds_before']} -> "
                  f"{row['fds_after']}", "the same", same)

    if (os.cpu_count() or 1) >= 2:
        for autogroups, label in ((None, "this host"), (False, "model: autogroups off"),
                                  (True, "model: autogroups on")):
            game_figure(build, table, smoke, autogroups, label)

    base = times["scale/320x240"] / (320 * 240)
    for size in ("320x240", "640x480", "1280x720"):
        w, h = (int(v) for v in size.split("x"))
        per_pixel = times[f"scale/{size}"] / (w * h)
        table.add("H9 scaling (capture path per pixel, relative to 320x240)", size,
                  f"{per_pixel / base:.2f} ({ms(times[f'scale/{size}'])})", "~1 (linear)",
                  per_pixel / base <= 1.25)
    probe_base = times["probe/10"] / 10
    for existing in (10, 1000, 10000):
        per_file = times[f"probe/{existing}"] / existing
        table.add("H9 name probe (per existing screenshot, relative to 10)",
                  f"{existing} files", f"{per_file / probe_base:.2f} "
                  f"({times[f'probe/{existing}']:.2f} ms)", "<= ~1 (at most linear)",
                  per_file / probe_base <= 1.25)


AUTOGROUP = "/proc/sys/kernel/sched_autogroup_enabled"


def autogroup_setting():
    try:
        with open(AUTOGROUP) as setting:
            return setting.read().strip()
    except OSError:
        return None


def game_figure(build, table, smoke, autogroups, label):
    """Figure 8 with the daemon started as a user starts it (detached, its
    own session). autogroups None: the host as it is; True or False: the
    kernel's session groups switched on or off for the figure (the setting
    is restored), when this host has the switch and lets it be changed."""
    saved = autogroup_setting()
    if autogroups is not None and smoke:
        return  # the smoke run leaves the host's scheduler alone
    if autogroups is not None:
        wanted = "1" if autogroups else "0"
        if saved is None:
            table.add(f"H8 game on the daemon's core, {label}", "", "no autogroup switch here", "")
            return
        if saved == wanted:
            return  # the same as this host's figure
        try:
            with open(AUTOGROUP, "w") as setting:
                setting.write(wanted)
        except OSError as error:
            table.add(f"H8 game on the daemon's core, {label}", "",
                      f"switch not writable ({error.strerror})", "")
            return
    try:
        rounds = 1 if smoke else 5
        rows = [handheld(build, 16, "game", 2 if smoke else 6)[0] for _ in range(rounds)]
    finally:
        if autogroups is not None:
            with open(AUTOGROUP, "w") as setting:
                setting.write(saved)
    kept = [statistics.median(row["kept"]) for row in rows]
    state = {"1": "on", "0": "off"}.get(autogroup_setting() if autogroups is None else
                                        ("1" if autogroups else "0"), "absent")
    separate = rows[0]["daemon_group"] and rows[0]["daemon_group"] != rows[0]["game_group"]
    groups = ("its own scheduler group" if state == "on" and separate else
              "the game's scheduler group" if state == "on" else "one scheduler queue")
    table.add(f"H8 game on the daemon's core keeps (throughput), {label} (autogroups {state}; "
              f"daemon detached: {'own session' if rows[0]['own_session'] else 'NOT own session'}"
              f", {groups}): median of {rounds} runs [min-max]", rows[0]["frame"],
              f"{spread(kept, 100.0, 1)}% (capture instant meanwhile "
              f"{statistics.median(v for r in rows for v in r['instant_us']) / 1000.0:.2f} ms, "
              f"complete {statistics.median(v for r in rows for v in r['complete_us']) / 1000.0:.0f}"
              " ms)", ">= 90%", ratio_verdict([-k for k in kept], -0.90))


def main():
    global REAL_FRAMES
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--out", help="also write the report to this file")
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--arm", help="the armel bench build (cross toolchain, -DKORVEL_BENCH=ON)")
    parser.add_argument("--arm-only", action="store_true", help="only the handheld figures")
    parser.add_argument("--frames", help=f"the real frames (default {REAL_FRAMES})")
    args = parser.parse_args()
    if args.frames:
        REAL_FRAMES = os.path.abspath(args.frames)
    build = os.path.abspath(args.build)
    if args.arm_only and not args.arm:
        sys.exit("bench: --arm-only needs --arm ARM_BUILD_DIR")
    if os.geteuid() != 0 and not args.arm_only:
        sys.exit("bench: the simulated handheld needs root (mount and pid namespaces)")
    smoke = args.smoke
    started = datetime.datetime.now().astimezone()
    machine = machine_description()
    # Not under /tmp, where the handheld's fresh /tmp would hide it from
    # massif; nor in the build tree, which may itself lie below /tmp.
    workdir = tempfile.mkdtemp(prefix="korvel-bench-", dir="/var/tmp")
    frames_dir = os.path.join(workdir, "frames")
    os.mkdir(frames_dir)
    run([os.path.join(build, "bench", "korvel_bench_frames"), frames_dir])
    table = Table()
    sections = []
    try:
        # At most six at once: the counts do not depend on it, and a shared
        # machine keeps cores for the timed figures.
        jobs = min(os.cpu_count() or 2, 6)
        x86 = {} if args.arm_only else instruction_counts(build, workdir, jobs)
        if not args.arm_only:
            host_figures(build, workdir, frames_dir, table, x86, smoke)
        if args.arm:
            frames, real, results = arm_counts(build, os.path.abspath(args.arm), workdir, jobs,
                                               smoke)
            about = ("ARM926 (qemu-arm -cpu arm926), exact guest instructions of the static "
                     "armel build in M (millions); seconds are a model: instructions at "
                     f"{ARM_CPI[0]}-{ARM_CPI[1]} cycles an instruction on a 400 MHz core. "
                     "\"design's\" is the same capture path with the design's encoder "
                     "(libpng's own row filters, zlib level 9: korvel_bench_design). Peak "
                     "mapped memory: what the capture's region mapped at its peak (brk, mmap, "
                     "mremap, munmap) plus the frame the daemon holds.")
            summary, detail = arm_real(table, real, results)
            sections.append(f"Real frames ({len(real)} of {REAL_FRAMES}, each at both depths), "
                            f"per depth. {about}\n\n{summary}")
            sections.append("Bench frames (synthetic, bench/frames.cpp). " + about + "\n\n"
                            + arm_synthetic(table, frames, results))
            sections.append("Real frames, each frame:\n\n" + detail)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    finished = datetime.datetime.now().astimezone()
    report = (f"Korvel benchmarks, {started:%Y-%m-%d %H:%M %Z} ({(finished - started).seconds} s)\n"
              f"Machine: {machine}\n\n{LEGEND}\n\n{table.text()}\n")
    for section in sections:
        report += f"\n{section}\n"
    if table.missed:
        report += "\nGoals missed: " + "; ".join(table.missed) + "\n"
    else:
        report += "\nEvery goal measured here is met.\n"
    print(report, end="")
    if args.out:
        with open(args.out, "w") as out:
            out.write(report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
