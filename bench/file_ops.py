#!/usr/bin/env python3
"""Times the installer's Unzip and VerifyMD5 (bench/file_ops_bench, the bench preset's native build)
against Info-ZIP unzip and md5sum on the same inputs and the same disk, times Unzip on every core
against Unzip with one worker, and checks that memory stays flat.

Inputs, made in the work folder on first use and kept:
    jre.zip     a real Java runtime: this machine's JDK image with its java.base module's classes
                unpacked beside it (thousands of entries, about 300 MB unpacked), zipped by Info-ZIP
    cpe.zip     1,925 small files (200 bytes to 12 KB, text and binary, every seventh read-only) in 64
                folders of 30 under "cpe/", made as the CPE archive of the whole-installation benchmark
    large.zip   one 1 GiB entry, half pseudo-random and half repetitive text
    big.bin     1 GiB of pseudo-random bytes, for the digests

Each comparison runs the two commands in turn, RUNS times each (after one warm-up pair), removing the
previous destination before a run and outside its timing, and takes the ratio of the two medians of
wall time. The comparison of worker counts takes the ratio of the medians of the time the Unzip call
itself took (as the program reports it: starting the program is the same for both), and shows the
whole programs' wall times beside it. Peak memory is the largest resident set of each of our runs, as
GNU time reports it.

Exit status: 0 when Unzip is at least 1.5 times as fast as unzip on both archives, Unzip on every core
at least 1.6 times as fast as with one worker on cpe.zip and 1.3 times on jre.zip, VerifyMD5 at least
0.95 times as fast as md5sum, and the peak memory of the largest run exceeds that of the smallest by no
more than the margin; 1 otherwise (the last line says why); 2 when the set-up failed.
"""

import argparse
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

MIB = 1024 * 1024
TIME = "/usr/bin/time"
JDK_CANDIDATES = ["/usr/lib/jvm/default-java", "/usr/lib/jvm/java-17-openjdk-amd64"]
UNZIP_TOOK = re.compile(r"^Unzip took ([0-9.eE+-]+) s$", re.MULTILINE)
# Unzip on every core against one worker: the least speed-up on each archive.
WORKER_TARGETS = {"cpe.zip": 1.6, "jre.zip": 1.3}


class SetupError(Exception):
    pass


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--program", required=True, type=Path, help="file_ops_bench of the bench preset")
    parser.add_argument("--work-dir", required=True, type=Path, help="folder for the inputs and the unpacked trees")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each command (default 5)")
    parser.add_argument("--margin-mib", type=float, default=8, help="allowed growth of peak memory (default 8)")
    parser.add_argument("--jdk", type=Path, help="JDK whose runtime is zipped (default: the system's)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="workers Unzip is compared with one worker at (default: one per core, %(default)s here)")
    return parser.parse_args()


def run_measured(command, cwd, output=None):
    """Runs `command`; gives (wall seconds, peak resident MiB). Its standard output goes to the list
    `output` when one is given, else it is discarded. The peak comes from GNU time, which starts the
    command from its own small process: a child of this Python process would count Python's pages as
    its own."""
    with tempfile.TemporaryDirectory() as scratch:
        peak_file = Path(scratch) / "peak"
        errors_file = Path(scratch) / "errors"
        output_file = Path(scratch) / "output"
        with open(errors_file, "wb") as errors, open(output_file, "wb") as out:
            start = time.perf_counter()
            status = subprocess.call([TIME, "-f", "%M", "-o", str(peak_file), *map(str, command)], cwd=cwd,
                                     stdout=out, stderr=errors)
            wall = time.perf_counter() - start
        if status != 0:
            raise RuntimeError(f"{' '.join(map(str, command))} failed ({status}): "
                               f"{errors_file.read_text(errors='replace')}")
        if output is not None:
            output.append(output_file.read_text(errors="replace"))
        return wall, int(peak_file.read_text().split()[-1]) / 1024


def compare(name, ours, theirs, work, runs, before=None):
    """Alternates the two commands; gives (median ours, median theirs, peak ours MiB)."""
    times = {"ours": [], "theirs": []}
    peaks = []
    for index in range(runs + 1):
        for label, command in (("ours", ours), ("theirs", theirs)):
            if before:
                before()
            wall, peak = run_measured(command, work)
            if index > 0:
                times[label].append(wall)
                if label == "ours":
                    peaks.append(peak)
    ours_median, theirs_median = statistics.median(times["ours"]), statistics.median(times["theirs"])
    print(f"{name:<28} ours {ours_median:7.3f} s   reference {theirs_median:7.3f} s   "
          f"speed {theirs_median / ours_median:5.2f}x   our peak {max(peaks):6.1f} MiB", flush=True)
    return ours_median, theirs_median, max(peaks)


def compare_workers(name, program, archive, destination, workers, work, runs, before):
    """Alternates Unzip with one worker and with `workers`; gives (median Unzip time with one, with
    `workers`, peak MiB with `workers`)."""
    calls = {1: [], workers: []}
    walls = {1: [], workers: []}
    peaks = []
    for index in range(runs + 1):
        for count in (1, workers):
            before()
            output = []
            wall, peak = run_measured([program, "unzip", archive, destination, count], work, output)
            took = UNZIP_TOOK.search(output[0])
            if took is None:
                raise RuntimeError(f"{program} printed no time: {output[0]!r}")
            if index > 0:
                calls[count].append(float(took.group(1)))
                walls[count].append(wall)
                if count == workers:
                    peaks.append(peak)
    one, many = statistics.median(calls[1]), statistics.median(calls[workers])
    spread = {count: (min(calls[count]), max(calls[count])) for count in calls}
    print(f"{name:<28} 1 worker {one:6.3f} s ({spread[1][0]:.3f}-{spread[1][1]:.3f}, program "
          f"{statistics.median(walls[1]):.3f} s)   {workers} workers {many:6.3f} s ({spread[workers][0]:.3f}-"
          f"{spread[workers][1]:.3f}, program {statistics.median(walls[workers]):.3f} s)   speed {one / many:5.2f}x   "
          f"peak {max(peaks):6.1f} MiB", flush=True)
    return one, many, max(peaks)


def cpe_content(index):
    """The bytes of small CPE file `index`: text for most, pseudo-random bytes for every fifth (as the
    whole-installation benchmark makes them)."""
    size = 200 + int.from_bytes(hashlib.sha256(f"size{index}".encode()).digest()[:4], "little") % 12000
    if index % 5 == 0:
        return hashlib.shake_256(f"binary{index}".encode()).digest(size)
    line = f"entry {index}: setting_{index % 97} = value {index * 7919 % 10007}\r\n".encode()
    return (line * (size // len(line) + 1))[:size]


def make_cpe(path):
    """An archive laid out as the CPE archive of the whole-installation benchmark at 1x: a few folders
    and files an installation needs, then 64 folders of 30 small files."""
    with zipfile.ZipFile(str(path) + ".tmp", "w", zipfile.ZIP_DEFLATED) as archive:
        def folder_entry(name):
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = (0o40755 << 16) | 0x10
            archive.writestr(info, b"")

        def file_entry(name, data, mode=0o644):
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)

        for name in ("cpe/", "cpe/Agent/", "cpe/Agent/bin/", "cpe/Uninstaller/"):
            folder_entry(name)
        file_entry("cpe/Agent/ServiceEx.exe", hashlib.shake_256(b"service helper").digest(300 * 1024), 0o755)
        file_entry("cpe/Uninstaller/scanner_uninstall.bat", b"@echo off\r\nexit /b 0\r\n")
        file_entry("cpe/Uninstaller/services.txt", b"VantorScanner\r\nVantorUpdate\r\n")
        file_entry("cpe/Uninstaller/ScannerUninstaller.exe", b"MZ uninstaller placeholder\n", 0o755)
        file_entry("cpe/Uninstaller/icon.ico", bytes(range(256)) * 16)
        index = 0
        for group in range(64):
            base = f"cpe/Agent/nx_engine/plugins0/group{group:02}/"
            folder_entry(base)
            for item in range(30):
                file_entry(f"{base}item{item:02}.dat", cpe_content(index), 0o444 if index % 7 == 0 else 0o644)
                index += 1
    Path(str(path) + ".tmp").rename(path)


def find_jdk(given):
    for candidate in ([given] if given else []) + [Path(p) for p in JDK_CANDIDATES]:
        if candidate and (candidate / "bin" / "jimage").exists() and (candidate / "lib" / "modules").exists():
            return candidate.resolve()
    raise SetupError("no JDK with bin/jimage found; install default-jdk-headless or pass --jdk")


def make_inputs(work, jdk):
    work.mkdir(parents=True, exist_ok=True)
    jre_zip = work / "jre.zip"
    if not jre_zip.exists():
        print("making jre.zip from", jdk, flush=True)
        staging = work / "jre-staging"
        shutil.rmtree(staging, ignore_errors=True)
        tree = staging / "jre"
        shutil.copytree(jdk, tree, symlinks=False, ignore_dangling_symlinks=True)
        subprocess.run([str(jdk / "bin" / "jimage"), "extract", "--dir", str(tree / "classes"),
                        "--include", "regex:/java.base/.*", str(jdk / "lib" / "modules")], check=True)
        subprocess.run(["zip", "-q", "-r", "-X", str(jre_zip) + ".tmp", "jre"], cwd=staging, check=True)
        Path(str(jre_zip) + ".tmp").rename(jre_zip)
        shutil.rmtree(staging)
    large_zip = work / "large.zip"
    if not large_zip.exists():
        print("making large.zip", flush=True)
        staging = work / "large-staging"
        staging.mkdir(exist_ok=True)
        with open(staging / "large.bin", "wb") as out:
            for i in range(1024):
                out.write(hashlib.shake_256(str(i).encode()).digest(MIB // 2))
                out.write(((f"line {i}\n") * 80000).encode()[: MIB // 2])
        subprocess.run(["zip", "-q", "-X", str(large_zip) + ".tmp", "large.bin"], cwd=staging, check=True)
        Path(str(large_zip) + ".tmp").rename(large_zip)
        shutil.rmtree(staging)
    cpe_zip = work / "cpe.zip"
    if not cpe_zip.exists():
        print("making cpe.zip", flush=True)
        make_cpe(cpe_zip)
    big = work / "big.bin"
    if not big.exists():
        print("making big.bin", flush=True)
        with open(str(big) + ".tmp", "wb") as out:
            for i in range(1024):
                out.write(hashlib.shake_256(str(i).encode()).digest(MIB))
        Path(str(big) + ".tmp").rename(big)
    small = work / "small.zip"
    if not small.exists():
        (work / "small.txt").write_bytes(b"small\n")
        subprocess.run(["zip", "-q", "-X", str(small), "small.txt"], cwd=work, check=True)
    return jre_zip, cpe_zip, large_zip, big, small


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as file:
        while piece := file.read(MIB):
            digest.update(piece)
    return digest.hexdigest()


def main():
    args = parse_args()
    program = args.program.resolve()
    work = args.work_dir.resolve()
    try:
        for tool in ("unzip", "zip", "md5sum", TIME):
            if shutil.which(tool) is None:
                raise SetupError(f"{tool} is not installed; run scripts/setup")
        if not program.exists():
            raise SetupError(f"{program} does not exist; build the bench preset")
        jre_zip, cpe_zip, large_zip, big, small = make_inputs(work, find_jdk(args.jdk))
    except (SetupError, subprocess.CalledProcessError, OSError) as error:
        print(f"set-up failed: {error}", file=sys.stderr)
        return 2

    ours_dir, theirs_dir = work / "unpacked-ours", work / "unpacked-reference"

    def clear():
        for folder in (ours_dir, theirs_dir):
            shutil.rmtree(folder, ignore_errors=True)

    failures = []
    unzip_peaks = []
    for name, archive in (("unzip: Java runtime", jre_zip), ("unzip: one 1 GiB entry", large_zip)):
        ours, theirs, peak = compare(name, [program, "unzip", archive, ours_dir],
                                     ["unzip", "-q", "-o", archive, "-d", theirs_dir], work, args.runs, clear)
        unzip_peaks.append(peak)
        if theirs / ours < 1.5:
            failures.append(f"{name}: {theirs / ours:.2f}x is below 1.5x")
    for name, archive in (("workers: CPE archive", cpe_zip), ("workers: Java runtime", jre_zip)):
        if args.workers < 2:
            print(f"{name:<28} skipped: one worker is all there is to compare")
            continue
        one, many, peak = compare_workers(name, program, archive, ours_dir, args.workers, work, args.runs, clear)
        unzip_peaks.append(peak)
        target = WORKER_TARGETS[archive.name]
        if one / many < target:
            failures.append(f"{name}: {args.workers} workers {one / many:.2f}x is below {target}x")
    clear()
    digest = md5_of(big)
    ours, theirs, md5_peak = compare("md5: 1 GiB file", [program, "md5", big, digest], ["md5sum", big], work,
                                     args.runs)
    if theirs / ours < 0.95:
        failures.append(f"md5: {theirs / ours:.2f}x is below 0.95x")

    # Memory stays flat: the largest inputs need no more than a file of a few bytes.
    small_unzip = run_measured([program, "unzip", small, ours_dir], work)[1]
    small_md5 = run_measured([program, "md5", small, md5_of(small)], work)[1]
    clear()
    for name, small_peak, large_peak in (("unzip", small_unzip, max(unzip_peaks)), ("md5", small_md5, md5_peak)):
        print(f"{'peak memory: ' + name:<28} a 6-byte input {small_peak:6.1f} MiB   the largest {large_peak:6.1f} MiB")
        if large_peak - small_peak > args.margin_mib:
            failures.append(f"{name}: peak memory grew by {large_peak - small_peak:.1f} MiB, more than "
                            f"{args.margin_mib} MiB")
    if failures:
        print("FAILED: " + "; ".join(failures))
        return 1
    print("all targets met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
