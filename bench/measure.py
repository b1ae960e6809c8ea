#!/usr/bin/env python3
"""Runs the benchmarks on a built tree and prints the figures (bench/run.sh calls it).

Figures, none of them checked against a limit:
  - instructions per redraw of every screen (callgrind), beside the handheld's frame;
  - start-up: process start to the notice screen with the real splash waits, to the first
    controller read of the button loop, and the press: from the read that delivers CROSS
    on the notice screen to the main menu's flip;
  - idle CPU time over 5 s on the notice screen and on a keyboard screen;
  - peak heap of a full scripted session (massif), beside the heap the program asks for.
"""

import argparse
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time

# The handheld: 222 MHz, 60 frames a second.
CPU_HZ = 222_000_000
FRAME_CYCLES = CPU_HZ // 60
HEAP_ASKED_KIB = 20480  # sce_newlib_heap_kb_size
SPLASH_WAITS_S = 2 * 1.5

PROBE_FLIP, PROBE_READ_START, PROBE_READ_END = 1, 2, 3
PSP_CTRL_CROSS = 0x004000
PROBE_HEADER, PROBE_RECORD = 64, struct.Struct("<iiqq")

HERE = os.path.dirname(os.path.abspath(__file__))

SCREEN_TITLES = {
    "main_menu": "main menu",
    "dictionary_menu": "dictionary menu",
    "load_dictionary": "dictionary loading screen",
    "help_menu": "help menu",
    "multitap_keyboard": "multi-tap keyboard",
    "qwerty_keyboard": "QWERTY keyboard",
    "help_page": "help page (entered)",
    "placeholder": "placeholder (entered)",
}

# One press, every press released before the next.
TO_MULTITAP = ["CROSS", "NONE", "DOWN", "NONE", "CROSS", "NONE", "CROSS"]
HOLD_READS = 300  # 5 s of samples at 60 a second


def fail(message):
    sys.exit("bench: " + message)


class Runner:
    def __init__(self, build, work):
        self.app_dir = os.path.join(build, "app")
        self.work = work
        self.count = 0

    def program(self, name):
        path = os.path.join(self.app_dir, name)
        if not os.access(path, os.X_OK):
            fail(f"{path} is not built")
        return path

    def script(self, samples):
        self.count += 1
        path = os.path.join(self.work, f"script{self.count}.txt")
        with open(path, "w") as f:
            f.write("\n".join(samples) + "\n")
        return path

    @staticmethod
    def environment(script, **settings):
        env = dict(os.environ)
        env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", PSP_HOST_INPUT=script)
        for key in ("PSP_HOST_NO_DELAY", "PSP_HOST_REALTIME", "PSP_HOST_SNAPSHOTS",
                    "PSP_HOST_TRACE", "LD_PRELOAD", "BENCH_PROBE_OUT"):
            env.pop(key, None)
        env.update(settings)
        return env

    def probed(self, program, samples, **settings):
        """Runs a program's probe copy; returns (start, flips, reads) in monotonic ns.

        flips: (wall, cpu) of each; reads: [start wall, start cpu, end wall, buttons] of each
        controller read, the end and the buttons None for the read that never ends.
        """
        self.count += 1
        out = os.path.join(self.work, f"probe{self.count}.bin")
        path = self.program(program + "_probe")
        env = self.environment(self.script(samples), BENCH_PROBE_OUT=out, **settings)
        start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        done = subprocess.run([path], env=env, timeout=120,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            fail(f"{program} exited with {done.returncode}: {done.stderr.strip()}")
        with open(out, "rb") as f:
            data = f.read()
        count = struct.unpack_from("<Q", data, 0)[0]
        records = [PROBE_RECORD.unpack_from(data, PROBE_HEADER + i * PROBE_RECORD.size)
                   for i in range(count)]
        flips = [(wall, cpu) for kind, _, wall, cpu in records if kind == PROBE_FLIP]
        reads = []
        for kind, result, wall, cpu in records:
            if kind == PROBE_READ_START:
                reads.append([wall, cpu, None, None])
            elif kind == PROBE_READ_END:
                if not reads or reads[-1][2] is not None:
                    fail(f"{program}: a controller read ended that did not start")
                reads[-1][2:] = [wall, result]
        return start, flips, reads


def redraw_figures(build, work, redraws):
    bench = os.path.join(build, "app", "redraw_bench")
    if not os.access(bench, os.X_OK):
        fail(f"{bench} is not built")
    native = subprocess.run([bench, "200"], check=True, capture_output=True, text=True).stdout
    nanoseconds = {}
    for line in native.splitlines():
        _, name, _, value = line.split()
        nanoseconds[name] = float(value)
    out = os.path.join(work, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--instr-atstart=no",
                    f"--callgrind-out-file={out}", bench, str(redraws)],
                   check=True, capture_output=True, text=True)
    instructions = {}
    for part in sorted(f for f in os.listdir(work) if f.startswith("callgrind.out.")):
        text = open(os.path.join(work, part)).read()
        trigger = re.search(r"^desc: Trigger: Client Request: (\S+)", text, re.M)
        summary = re.search(r"^summary: (\d+)", text, re.M)
        if trigger and summary:
            instructions[trigger.group(1)] = int(summary.group(1)) / redraws
    rows = []
    for name, title in SCREEN_TITLES.items():
        if name not in instructions or name not in nanoseconds:
            fail(f"no figure for the screen {name}")
        ir = instructions[name]
        rows.append((title, f"{ir:,.0f}", f"{100.0 * ir / FRAME_CYCLES:.1f} %",
                     f"{nanoseconds[name] / 1000:.0f}"))
    return rows


def startup_figures(runner, runs):
    rows = []
    for program in ("dictionary_app", "dictionary_app_music"):
        notice, ready, press = [], [], []
        for _ in range(runs):
            start, flips, reads = runner.probed(program, ["NONE", "CROSS"])
            # Flips: two splash images, the notice, then the main menu after CROSS. Reads: the
            # priming one before SDL starts, the loop's first one on the notice screen, which
            # delivers CROSS, and the one that finds the script at its end.
            if (len(flips) != 4 or len(reads) != 3 or not reads[0][2] < flips[0][0]
                    or not flips[2][0] < reads[1][0] or reads[1][3] != PSP_CTRL_CROSS
                    or not reads[1][2] < flips[3][0] < reads[2][0] or reads[2][2] is not None):
                fail(f"{program}: unexpected start-up ({len(flips)} frames, {len(reads)} reads)")
            notice.append((flips[2][0] - start) / 1e9)
            ready.append((reads[1][0] - start) / 1e9)
            press.append((flips[3][0] - reads[1][2]) / 1e6)
        rows.append((program, f"{statistics.median(notice):.3f} s",
                     f"{statistics.median(ready):.3f} s", f"{statistics.median(press):.2f} ms",
                     f"{min(press):.2f}-{max(press):.2f} ms"))
    return rows


def idle_figures(runner):
    cases = [
        ("notice screen", "dictionary_app", []),
        ("multi-tap keyboard", "dictionary_app", TO_MULTITAP),
        ("multi-tap keyboard, music playing", "dictionary_app_music", TO_MULTITAP),
    ]
    rows = []
    for title, program, presses in cases:
        samples = ["NONE"] + presses + [f"NONE*{HOLD_READS}"]
        _, flips, reads = runner.probed(program, samples, PSP_HOST_NO_DELAY="1",
                                        PSP_HOST_REALTIME="1")
        # The held reads and the read that finds the script at its end.
        window = reads[-(HOLD_READS + 1):]
        if len(window) != HOLD_READS + 1 or flips[-1][0] > window[0][0]:
            fail(f"{program}: the screen was not held ({title})")
        wall = (window[-1][0] - window[0][0]) / 1e9
        cpu = (window[-1][1] - window[0][1]) / 1e6
        rows.append((title, program, f"{wall:.2f} s", f"{cpu:.1f} ms",
                     f"{100.0 * cpu / 1000 / wall:.2f} %"))
    return rows


def heap_figures(runner, work):
    session = os.path.join(HERE, "session.txt")
    rows = []
    for program in ("dictionary_app", "dictionary_app_music"):
        out = os.path.join(work, f"massif.{program}.out")
        env = runner.environment(session, PSP_HOST_NO_DELAY="1")
        subprocess.run(["valgrind", "--tool=massif", f"--massif-out-file={out}",
                        runner.program(program)], env=env, check=True, capture_output=True,
                       timeout=600)
        heap, extra = [], []
        for line in open(out):
            if line.startswith("mem_heap_B="):
                heap.append(int(line.split("=")[1]))
            elif line.startswith("mem_heap_extra_B="):
                extra.append(int(line.split("=")[1]))
        if not heap or len(heap) != len(extra):
            fail(f"no massif snapshots for {program}")
        peak = max(heap) / 1024
        peak_total = max(h + e for h, e in zip(heap, extra)) / 1024
        rows.append((program, f"{peak:,.0f} KiB", f"{peak_total:,.0f} KiB",
                     f"{heap[-1] / 1024:,.0f} KiB",
                     f"{100.0 * peak_total / HEAP_ASKED_KIB:.0f} %"))
    return rows


def table(headers, rows):
    lines = ["| " + " | ".join(headers) + " |", "|" + "---|" * len(headers)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"nproc {len(os.sched_getaffinity(0))}, {model}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--runs", type=int, default=5, help="start-up runs per program")
    parser.add_argument("--redraws", type=int, default=50, help="redraws under callgrind")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    results = os.path.join(build, "bench-results")
    os.makedirs(results, exist_ok=True)

    with tempfile.TemporaryDirectory(dir=results) as work:
        runner = Runner(build, work)
        sections = [
            (f"Redraw of one screen (callgrind, {args.redraws} redraws after a warm-up one; "
             f"frame: {FRAME_CYCLES:,} cycles at 222 MHz, 60 Hz)",
             table(["screen", "x86-64 instructions", "of a frame", "native us"],
                   redraw_figures(build, work, args.redraws))),
            (f"Start-up (median of {args.runs} runs, real splash waits of "
             f"{SPLASH_WAITS_S:.1f} s; press: the read that delivers CROSS to the main "
             f"menu's flip)",
             table(["program", "start to notice shown", "start to first read",
                    "notice: first press", "press range"],
                   startup_figures(runner, args.runs))),
            (f"Idle: CPU time (user+sys, every thread) over {HOLD_READS} samples at 60 Hz",
             table(["screen held", "program", "wall", "CPU", "of one core"],
                   idle_figures(runner))),
            (f"Heap of the full scripted session bench/session.txt (massif; the program asks "
             f"for {HEAP_ASKED_KIB} KiB)",
             table(["program", "peak heap", "peak with allocator overhead", "heap at exit",
                    "of 20480 KiB"],
                   heap_figures(runner, work))),
        ]
    report = [f"Machine: {machine()}", ""]
    for title, body in sections:
        report += [title, "", body, ""]
    report.append("x86-64 instructions are not MIPS cycles of the handheld: the share of a "
                  "frame is an indication only.")
    text = "\n".join(report)
    with open(os.path.join(results, "figures.md"), "w") as f:
        f.write(text + "\n")
    print(text)


if __name__ == "__main__":
    main()
