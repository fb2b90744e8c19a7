#!/usr/bin/env python3
"""Measures the release exe: its size, and the time from starting it under Wine to its banner.

Each run starts `VantorInstaller.exe -h` by its C:\\ path in a Wine prefix of the benchmark's own (made
once, kept), with the prefix's wineserver already up, and takes the time from the start of the Wine
loader to the moment the banner line arrives on standard output. For scale it times Wine's own
`cmd /c echo` the same way. Prints the median, the quartiles and the range over the runs.

Given several exes (two builds to compare), it takes them in turn within each round, forwards in one
round and backwards in the next, so that a busy machine's noise falls on all of them alike.

    python3 bench/release_startup.py                      # build/release/VantorInstaller.exe, 20 runs
    python3 bench/release_startup.py --exe dist/VantorInstaller.exe --runs 50
    python3 bench/release_startup.py --exe before.exe after.exe --runs 40

Exit status: 0 when every run printed the banner, 1 otherwise, 2 when the set-up failed.
"""

import argparse
import os
import select
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BANNER = b"=== Brightmoor Vantor Installer ==="
WINE = os.environ.get("VANTOR_WINE", "/usr/lib/wine/wine64")
FOLDER = "vantor-bench-startup"
TIMEOUT = 60


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--exe", type=Path, nargs="+",
                        default=[REPO / "build" / "release" / "VantorInstaller.exe"],
                        help="one exe, or several to compare in alternation")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--work-dir", type=Path, default=REPO / "build" / "release" / "bench-startup",
                        help="folder for the benchmark's Wine prefix (kept between runs)")
    return parser.parse_args()


def wine_env(prefix):
    env = dict(os.environ)
    env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    return env


def time_to_line(command, marker, env, cwd):
    """Seconds from starting `command` to the first stdout line that starts with `marker`, or None.
    Waits for the program to end; Wine's helpers may hold the pipe open longer, so EOF is not awaited."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    found, pending = None, b""
    deadline = start + TIMEOUT
    while found is None and time.perf_counter() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 0.5)
        if ready:
            piece = os.read(process.stdout.fileno(), 65536)
            if not piece:
                break
            pending += piece
            complete_lines = pending.split(b"\n")[:-1]
            if any(line.startswith(marker) for line in complete_lines):
                found = time.perf_counter() - start
        elif process.poll() is not None:
            break
    try:
        process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    process.stdout.close()
    return found


def summary(times):
    """Median, quartiles and range of `times` in milliseconds, as one line."""
    ms = sorted(t * 1000 for t in times)
    q1, _, q3 = statistics.quantiles(ms, n=4) if len(ms) > 1 else (ms[0], None, ms[0])
    return (f"median {statistics.median(ms):.0f} ms (quartiles {q1:.0f}-{q3:.0f}, "
            f"min {ms[0]:.0f}, max {ms[-1]:.0f}, {len(ms)} runs)")


def main():
    args = parse_args()
    for exe in args.exe:
        if not exe.is_file():
            print(f"no such file: {exe} (build it with scripts/release or the release preset)", file=sys.stderr)
            return 2
    prefix = args.work_dir.resolve() / "prefix"
    env = wine_env(prefix)
    if not (prefix / "drive_c" / "windows" / "system32").is_dir():
        print("Creating the benchmark's Wine prefix (once)...")
        prefix.parent.mkdir(parents=True, exist_ok=True)
        if subprocess.run([WINE, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            print("creating the Wine prefix failed", file=sys.stderr)
            return 2
    # Each exe in a folder of its own, under the same name, so that only the bytes differ.
    work = prefix / "drive_c" / FOLDER
    shutil.rmtree(work, ignore_errors=True)
    commands = []
    for number, exe in enumerate(args.exe, start=1):
        folder = work / str(number)
        folder.mkdir(parents=True)
        shutil.copyfile(exe, folder / "VantorInstaller.exe")
        commands.append([WINE, f"C:\\{FOLDER}\\{number}\\VantorInstaller.exe", "-h"])
    baseline = [WINE, "cmd", "/c", "echo", "ready"]

    # One untimed run of each brings the wineserver up and the files into the page cache.
    for command in commands:
        time_to_line(command, BANNER, env, work)
    time_to_line(baseline, b"ready", env, work)
    timed = [(f"start to banner, {exe}", command, BANNER, []) for exe, command in zip(args.exe, commands)]
    timed.append(("start to output, Wine's cmd /c echo", baseline, b"ready", []))
    for round_number in range(args.runs):
        for _, command, marker, times in (timed if round_number % 2 == 0 else reversed(timed)):
            times.append(time_to_line(command, marker, env, work))
    subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    for exe in args.exe:
        print(f"exe: {exe} ({exe.stat().st_size} bytes, {exe.stat().st_size / 2**20:.2f} MiB)")
    failed = False
    for name, _, _, times in timed:
        good = [t for t in times if t is not None]
        if len(good) < len(times):
            failed = True
            print(f"{name}: {len(times) - len(good)} of {len(times)} runs printed nothing")
        if good:
            print(f"{name}: {summary(good)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
