#!/usr/bin/python3
"""Runs every benchmark figure in one go and prints one table.

    run_bench.py BUILD_DIR [--arm ARM_BUILD_DIR] [--arm-only] [--out FILE] [--smoke]

BUILD_DIR is a build configured with -DKORVEL_BENCH=ON (scripts/bench.sh
makes one). ARM_BUILD_DIR is the same for the handheld (the armel preset's
toolchain): its korvel_bench_count runs under qemu-arm -cpu arm926 with
BUILD_DIR's instruction counter (bench/libcount.so), which gives the
handheld's exact instruction counts for every frame, the encoder option
table and the goals measured on them; --arm-only prints just those.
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
                for step in ("capture", "libpng", "flat", "deflate"):
                    tasks[(step, f"{kind}{depth}")] = pool.submit(
                        callgrind, tool, step, kind, depth, workdir)
            tasks[("widen", f"photo{depth}")] = pool.submit(
                callgrind, tool, "widen", "photo", depth, workdir)
        return {key: task.result() for key, task in tasks.items()}


# ---- the handheld's instruction set (qemu-arm + bench/libcount.so) -----------

def qemu_count(plugin, tool, step, kind, depth, workdir):
    """(output size, instructions of the measured region) of one step."""
    job_dir = tempfile.mkdtemp(prefix=f"arm-{step.replace('/', '_')}-{kind}{depth}-", dir=workdir)
    out = os.path.join(job_dir, "count.txt")
    printed = run(QEMU_ARM + ["-plugin", f"{plugin},out={out}", tool, step, kind, str(depth),
                              job_dir])
    fields = printed.split()
    if len(fields) != 3 or int(fields[2]) <= 0:
        sys.exit(f"bench: arm {step} {kind}{depth} printed {printed!r}")
    counts = {}
    with open(out) as data:
        for line in data:
            name, value = line.split()
            counts[name] = int(value)
    if counts.get("regions") != 1 or counts.get("region", 0) <= 0:
        sys.exit(f"bench: arm {step} {kind}{depth}: no measured region in {counts}")
    shutil.rmtree(job_dir, ignore_errors=True)
    return int(fields[2]), counts["region"]


def arm_counts(build, arm_build, workdir, jobs, smoke):
    plugin = os.path.join(build, "bench", "libcount.so")
    tool = os.path.join(arm_build, "bench", "korvel_bench_count")
    options = run(QEMU_ARM + [tool, "--options"]).split()
    frames = [("black", 16), ("photo", 24)] if smoke else [(k, d) for d in DEPTHS for k in KINDS]
    steps = ["capture", "libpng", "flat", "widen"] + [f"encode={o}" for o in options]
    if smoke:
        steps = steps[:5]  # the four and libpng's own choice
    tasks = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for kind, depth in frames:
            for step in steps:
                tasks[(step, f"{kind}{depth}")] = pool.submit(
                    qemu_count, plugin, tool, step, kind, depth, workdir)
        results = {key: task.result() for key, task in tasks.items()}
    return [f"{k}{d}" for k, d in frames], [o for o in options if f"encode={o}" in steps], results


def seconds(instructions):
    low, high = (instructions * cpi / ARM_HZ for cpi in ARM_CPI)
    return f"{low:.2f}-{high:.2f} s"


def measure_count(results, frame):
    """Instructions of the flatness measure inside the daemon's encoder: it
    measures only full-colour frames (at 15 and 16 bits the filter is fixed)."""
    return results[("flat", frame)][1] if not frame.endswith("16") else 0


def arm_figures(table, frames, results, x86):
    """The handheld rows of the main table; returns the per-frame table.

    "encoder" is the daemon's encoder alone (write_PNG_stream into memory),
    which includes the flatness measure; "libpng alone" is that minus the
    measure, and own code is the capture path minus libpng alone, so the
    measure counts as own code."""
    lines = ["| frame | capture path | encoder (daemon's settings) | of which flatness measure | "
             "own / libpng alone | widening a pixel | libpng's own choice: instructions, size, "
             "est. 400 MHz | daemon's settings: size, est. 400 MHz | cheaper | "
             "x86-64 capture path |",
             "|" + "---|" * 10]
    worst_before = max(results[("encode=libpng", f)][1] for f in frames)
    worst_after = max(results[("libpng", f)][1] for f in frames)
    for frame in frames:
        capture = results[("capture", frame)][1]
        size, encoder = results[("libpng", frame)]
        flat = measure_count(results, frame)
        libpng = encoder - flat
        base_size, base = results[("encode=libpng", frame)]
        widen = results[("widen", frame)][1] / (WIDTH * HEIGHT)
        x86_capture = x86.get(("capture", frame))
        lines.append(
            f"| {frame} | {capture / 1e6:.1f} M | {encoder / 1e6:.1f} M | {flat / 1e3:.0f} k | "
            f"{capture / libpng:.4f} | {widen:.2f} | {base / 1e6:.1f} M, {base_size} B, "
            f"{seconds(base)} | {size} B, {seconds(encoder)} | {base / encoder:.2f}x | "
            + (f"{x86_capture / 1e6:.1f} M |" if x86_capture else "- |"))
        table.add("10 ARM daemon's encoder: no larger, fewer instructions than libpng's own choice",
                  frame, f"{size} <= {base_size} B, {encoder / 1e6:.1f} M < {base / 1e6:.1f} M "
                  f"({base / encoder:.2f}x)", "both", size <= base_size and encoder < base)
    table.add("10 ARM worst frame (libpng's own choice / daemon's encoder)", "",
              f"{worst_before / worst_after:.2f}x ({worst_before / 1e6:.0f} M -> "
              f"{worst_after / 1e6:.0f} M)", ">= 2x", worst_before >= 2 * worst_after)
    for frame in frames:
        capture = results[("capture", frame)][1]
        libpng = results[("libpng", frame)][1] - measure_count(results, frame)
        table.add("11 ARM own code (capture path / libpng alone, daemon's settings)", frame,
                  f"{capture / libpng:.4f}", "<= 1.01", capture <= 1.01 * libpng)
    return "\n".join(lines)


def option_table(frames, options, results):
    """Every encoder option tried: size and ARM instructions per frame, as a
    ratio to libpng's own choice; * marks no larger and cheaper."""
    lines = ["| option | " + " | ".join(frames) + " | wins on |", "|" + "---|" * (len(frames) + 2)]
    for option in ["daemon"] + options:
        cells = []
        wins = 0
        for frame in frames:
            size, count = results[("libpng" if option == "daemon" else f"encode={option}", frame)]
            base_size, base_count = results[("encode=libpng", frame)]
            win = size <= base_size and count < base_count
            wins += win
            cells.append(f"{size / base_size:.3f} / {count / base_count:.2f}{' *' if win else ''}")
        lines.append(f"| {option} | " + " | ".join(cells) + f" | {wins} of {len(frames)} |")
    absolute = ["| libpng's own choice | " + " | ".join(
        f"{results[('encode=libpng', f)][0]} B / {results[('encode=libpng', f)][1] / 1e6:.1f} M"
        for f in frames) + " | |"]
    return "\n".join(lines[:2] + absolute + lines[2:])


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

class Table:
    def __init__(self):
        self.rows = []
        self.missed = []

    def add(self, figure, case, measured, goal="", met=None):
        mark = "" if met is None else ("yes" if met else "NO")
        if met == UNSURE:
            mark = "unsure (rounds disagree)"
            self.missed.append(f"{figure} {case} (unsure)")
        elif met is False:
            self.missed.append(f"{figure} {case}")
        self.rows.append((figure, case, measured, goal, mark))

    def text(self):
        header = ("figure", "case", "measured", "goal", "met")
        lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        lines += ["| " + " | ".join(row) + " |" for row in self.rows]
        return "\n".join(lines)


def quotient(a, b):
    return a / b if b > 0 else float("inf")


def ms(value):
    return f"{value:.2f} ms" if value < 100 else f"{value:.0f} ms"


def host_figures(build, workdir, frames_dir, table, counts, smoke):
    """Figures 1 to 9: callgrind, Google Benchmark, Pillow, ImageMagick and the
    daemon in the simulated handheld, on this host."""
    for frame in FRAMES:
        # The flatness measure is the daemon's own code, not libpng's.
        libpng = counts[("libpng", frame)] - (counts[("flat", frame)] if frame.endswith("24") else 0)
        ratio = counts[("capture", frame)] / libpng
        table.add("1 own overhead (instructions, capture path / libpng alone)", frame,
                  f"{ratio:.4f} ({counts[('capture', frame)] / 1e6:.1f} M / "
                  f"{libpng / 1e6:.1f} M)", "<= 1.02", ratio <= 1.02)
    for depth in DEPTHS:
        per_pixel = counts[("widen", f"photo{depth}")] / (WIDTH * HEIGHT)
        table.add("1 widening (instructions per pixel)", f"{depth} bits", f"{per_pixel:.2f}",
                  "<= 11", per_pixel <= 11)
    for frame in FRAMES:
        ratio = counts[("capture", frame)] / counts[("deflate", frame)]
        table.add("2 against the floor (instructions, capture path / deflate alone)", frame,
                  f"{ratio:.3f}", "libpng's fixed cost")

    times = gbench(build, "^(libpng|deflate|sync|scale|probe)/?", 0.01 if smoke else 0.3,
                   1 if smoke else 3)
    for frame in FRAMES:
        table.add("2 libpng alone and deflate alone (time)", frame,
                  f"libpng {ms(times[f'libpng/{frame}'])}, deflate "
                  f"{ms(times[f'deflate/{frame}'])}", "")

    compared = side_by_side(build, frames_dir, workdir, smoke)
    contenders = (("Pillow", 1), ("ImageMagick (one more write in a running convert)", 2),
                  ("ImageMagick (one process a screenshot)", 3))
    for frame in FRAMES:
        ours = compared[frame][0]
        for name, index in contenders:
            theirs = compared[frame][index]
            ratios = [quotient(a, b) for a, b in zip(ours, theirs)]
            table.add(f"3 capture path / {name}, per round: median [min-max]", frame,
                      f"{spread(ratios)} ({ms(statistics.median(ours))} / "
                      f"{ms(statistics.median(theirs))})", "<= 1", ratio_verdict(ratios, 1.0))
    table.add("3 of which the system-wide sync", "", ms(times["sync"]), "")

    host = "host figure (tmpfs card, file framebuffer)"
    captures = 2 if smoke else 15
    latency_rounds = 1 if smoke else 3
    for depth in DEPTHS:
        runs = [handheld(build, depth, "latency", captures) for _ in range(latency_rounds)]
        medians = [statistics.median(v for row in rows for v in row["instant_us"]) / 1000.0
                   for rows in runs]
        worst = max(v for rows in runs for row in rows for v in row["instant_us"]) / 1000.0
        table.add(f"4 capture instant (event -> frame read), {host}: median of each of "
                  f"{latency_rounds} runs [min-max]", f"korveld{depth}",
                  f"{spread(medians, digits=3)} ms (slowest capture {worst:.2f} ms)", "< 1 ms",
                  ratio_verdict(medians, 1.0))
        for i, row in enumerate(runs[0]):
            complete = [statistics.median(rows[i]["complete_us"]) / 1000.0 for rows in runs]
            closed = statistics.median(row["closed_us"]) / 1000.0
            table.add(f"5 event -> complete file (after sync), {host}: median a run "
                      "[min-max]", row["frame"],
                      f"{spread(complete, digits=1)} ms (PNG closed {ms(closed)}; encode alone "
                      f"{ms(row['encode_alone_us'] / 1000.0)})", "")

    idle_seconds = 1 if smoke else 10
    for depth in DEPTHS:
        row = handheld(build, depth, "idle", idle_seconds)[0]
        table.add(f"6 idle cost ({idle_seconds} s waiting for input)", f"korveld{depth}",
                  f"{row['ticks']} ticks", "0 ticks",
                  row["ticks"] == 0 and row["still_waiting"])

    soak = 5 if smoke else 1000
    for depth in DEPTHS:
        out = os.path.join(workdir, f"massif{depth}.out")
        handheld(build, depth, "massif", out)
        peak = massif_peak(out)
        design = design_heap(depth)
        table.add("7 peak heap per capture (massif, photo frame)", f"korveld{depth}",
                  f"{peak / 1024:.0f} KiB; design needs {design / 1024:.0f} KiB "
                  f"({peak / design:.2f}x)", "")
        row = handheld(build, depth, "soak", soak)[0]
        same = (row["rss_kib_after"] == row["rss_kib_before"]
                and row["fds_after"] == row["fds_before"])
        table.add(f"7 no growth over {soak} captures (RSS, descriptors)", f"korveld{depth}",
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
        table.add("9 scaling (capture path per pixel, relative to 320x240)", size,
                  f"{per_pixel / base:.2f} ({ms(times[f'scale/{size}'])})", "~1 (linear)",
                  per_pixel / base <= 1.25)
    probe_base = times["probe/10"] / 10
    for existing in (10, 1000, 10000):
        per_file = times[f"probe/{existing}"] / existing
        table.add("9 name probe (per existing screenshot, relative to 10)",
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
            table.add(f"8 game on the daemon's core, {label}", "", "no autogroup switch here", "")
            return
        if saved == wanted:
            return  # the same as this host's figure
        try:
            with open(AUTOGROUP, "w") as setting:
                setting.write(wanted)
        except OSError as error:
            table.add(f"8 game on the daemon's core, {label}", "",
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
    table.add(f"8 game on the daemon's core keeps (throughput), {label} (autogroups {state}; "
              f"daemon detached: {'own session' if rows[0]['own_session'] else 'NOT own session'}"
              f", {groups}): median of {rounds} runs [min-max]", rows[0]["frame"],
              f"{spread(kept, 100.0, 1)}% (capture instant meanwhile "
              f"{statistics.median(v for r in rows for v in r['instant_us']) / 1000.0:.2f} ms, "
              f"complete {statistics.median(v for r in rows for v in r['complete_us']) / 1000.0:.0f}"
              " ms)", ">= 90%", ratio_verdict([-k for k in kept], -0.90))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--out", help="also write the report to this file")
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--arm", help="the armel bench build (cross toolchain, -DKORVEL_BENCH=ON)")
    parser.add_argument("--arm-only", action="store_true", help="only the handheld figures")
    args = parser.parse_args()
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
            frames, options, results = arm_counts(build, os.path.abspath(args.arm), workdir,
                                                  jobs, smoke)
            sections.append("Handheld (ARM926, qemu-arm -cpu arm926, exact guest instructions "
                            "of the static armel build; seconds estimated at 400 MHz, "
                            f"{ARM_CPI[0]}-{ARM_CPI[1]} cycles an instruction):\n\n"
                            + arm_figures(table, frames, results, x86))
            sections.append("Encoder options (size / ARM instructions, each relative to "
                            "libpng's own choice; * = no larger and cheaper):\n\n"
                            + option_table(frames, options, results))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    finished = datetime.datetime.now().astimezone()
    report = (f"Korvel benchmarks, {started:%Y-%m-%d %H:%M %Z} ({(finished - started).seconds} s)\n"
              f"Machine: {machine}\n\n{table.text()}\n")
    for section in sections:
        report += f"\n{section}\n"
    if table.missed:
        report += "\nGoals missed: " + "; ".join(table.missed) + "\n"
    print(report, end="")
    if args.out:
        with open(args.out, "w") as out:
            out.write(report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
