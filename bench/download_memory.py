#!/usr/bin/env python3
"""Shows that the REST client's download streams: rest_probe.exe fetches files of growing size from
the loopback HTTPS test server under Wine, and its peak working set must stay flat.

For each size it prints the wall time (starting the program under Wine included), the throughput,
the program's peak working set and, when curl is installed, curl's time for the same URL. Every
downloaded file is checked against the MD5 of the body the server generated.

Exit status: 0 when every download was complete and correct and the peak working set of the
largest one exceeds that of the smallest by no more than the margin; 1 otherwise; 2 when the
set-up (test CA, Wine prefix, server) failed.

Needs root: the throwaway test CA goes into the host's trust store for the run. Usually started
through scripts/bench, which builds rest_probe first.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__ folders
FIXTURES = Path(__file__).resolve().parent.parent / "tests" / "fixtures"
sys.path.insert(0, str(FIXTURES))
import harness  # noqa: E402

MIB = 1024 * 1024
SEED = "bench"
FOLDER = "C:\\vantor-bench"
TARGET = FOLDER + "\\download.bin"
RESULT = FOLDER + "\\result.json"


class SetupError(Exception):
    pass


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--probe", required=True, type=Path, help="rest_probe.exe of the windows build")
    parser.add_argument("--work-dir", required=True, type=Path,
                        help="folder under the build tree for the test CA, the Wine prefix and curl's file")
    # Wine 8's WinHTTP ends every body at 2^31 - 1 bytes, so 2 GiB itself only shows the truncation
    # (which rest_probe reports as an error) and not the memory use.
    parser.add_argument("--sizes-mib", type=int, nargs="+", default=[16, 256, 2047],
                        help="download sizes in MiB (default: 16 256 2047)")
    parser.add_argument("--margin-mib", type=float, default=16,
                        help="allowed growth of the peak working set from the smallest to the largest size")
    return parser.parse_args()


def time_limit(size):
    """Seconds one download of `size` bytes may take, generous enough for a loaded machine."""
    return 120 + size // MIB


def probe_download(probe, url, size):
    """Runs `rest_probe download`; gives (seconds, peak working set in bytes, failure text or None)."""
    target = harness.prefix_path(TARGET)
    try:
        # An untimed start first, so that the wineserver is up and the time is the download's.
        harness.run_wine(probe, [], cwd=harness.prefix_path(FOLDER))
        start = time.monotonic()
        run = harness.run_wine(probe, ["download", url, TARGET, RESULT], cwd=harness.prefix_path(FOLDER),
                               timeout=time_limit(size))
        seconds = time.monotonic() - start
        if run.status != 0:
            return seconds, None, f"rest_probe ended with status {run.status}: {run.stderr.strip()}"
        result = json.loads(harness.prefix_path(RESULT).read_text(encoding="utf-8"))
        if "error" in result:
            return seconds, None, f"the download failed: {result['error']['message']}"
        if target.stat().st_size != size:
            return seconds, None, f"the file holds {target.stat().st_size} bytes instead of {size}"
        if harness.file_md5(target) != harness.generated_md5(size, SEED):
            return seconds, None, "the file's MD5 differs from that of the body sent"
        return seconds, result["peakWorkingSet"], None
    except TimeoutError:
        return None, None, f"rest_probe took longer than {time_limit(size)} s"
    finally:
        target.unlink(missing_ok=True)


def curl_download(url, size, ca_cert, work_dir):
    """Times curl fetching `url` into a file; gives the seconds, or None when curl is missing or failed."""
    if shutil.which("curl") is None:
        return None
    target = work_dir / "curl-download.bin"
    try:
        start = time.monotonic()
        run = subprocess.run(["curl", "--silent", "--show-error", "--fail", "--cacert", str(ca_cert),
                              "--output", str(target), url],
                             stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=time_limit(size))
        seconds = time.monotonic() - start
        if run.returncode != 0:
            print(f"curl failed ({run.returncode}): {run.stderr.decode(errors='replace').strip()}", file=sys.stderr)
            return None
        return seconds
    except subprocess.TimeoutExpired:
        return None
    finally:
        target.unlink(missing_ok=True)


def test_ca(action, ca_dir):
    """Runs test_ca.py setup/cleanup directly (it names the CA after us, its parent process)."""
    run = subprocess.run([sys.executable, str(FIXTURES / "test_ca.py"), action, str(ca_dir)],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        raise SetupError(f"test_ca.py {action} failed:\n{run.stdout.strip()}")


COLUMNS = (("size", 10), ("wall time", 10), ("throughput", 13), ("peak working set", 17), ("curl time", 10))


def print_row(*cells):
    print(" ".join(f"{cell:>{width}}" for cell, (_, width) in zip(cells, COLUMNS)), flush=True)


def benchmark(probe, sizes, ca_dir, work_dir):
    """Runs every size; prints the table as it goes; gives {size: peak working set} and the failures."""
    print_row(*(name for name, _ in COLUMNS))
    script = {f"/bench-{size}": [{"generate": {"size": size, "seed": SEED}}] for size in sizes}
    lifetime = sum(2 * time_limit(size) for size in sizes)
    peaks, failures = {}, []
    with harness.removed_afterwards(FOLDER) as [folder], \
            harness.provisioning_server(script, port=0, lifetime=lifetime) as server:
        folder.mkdir(exist_ok=True)
        for size in sizes:
            url = server.url(f"/bench-{size}")
            seconds, peak, failure = probe_download(probe, url, size)
            curl_seconds = curl_download(url, size, ca_dir / "ca.crt", work_dir)
            if failure:
                failures.append(f"{size // MIB} MiB: {failure}")
            else:
                peaks[size] = peak
            print_row(f"{size // MIB} MiB",
                      "-" if seconds is None else f"{seconds:.2f} s",
                      "-" if failure else f"{size / MIB / seconds:.1f} MiB/s",
                      "failed" if failure else f"{peak / MIB:.1f} MiB",
                      "-" if curl_seconds is None else f"{curl_seconds:.2f} s")
    return peaks, failures


def verdict(sizes, peaks, failures, margin_mib):
    """Prints the conclusion in a sentence; gives the exit status."""
    for failure in failures:
        print(f"FAILED: {failure}")
    if failures:
        print("Some downloads failed, so the memory comparison is incomplete.")
        return 1
    smallest, largest = min(sizes), max(sizes)
    growth = (peaks[largest] - peaks[smallest]) / MIB
    if growth > margin_mib:
        print(f"The peak working set grew by {growth:.1f} MiB from the {smallest // MIB} MiB download to the "
              f"{largest // MIB} MiB one, more than the {margin_mib:g} MiB allowed: the download does not stream.")
        return 1
    print(f"Memory stays flat: the {largest // MIB} MiB download peaked {growth:+.1f} MiB away from the "
          f"{smallest // MIB} MiB one (allowed: {margin_mib:g} MiB).")
    return 0


def main():
    args = parse_args()
    sizes = sorted(set(mib * MIB for mib in args.sizes_mib))
    work_dir = args.work_dir.resolve()
    ca_dir = work_dir / "test-ca"
    work_dir.mkdir(parents=True, exist_ok=True)
    # The harness reads its set-up from the environment, as under CTest.
    os.environ["WINEPREFIX"] = str(work_dir / "wineprefix")
    os.environ["VANTOR_TEST_CA_DIR"] = str(ca_dir)
    status = 2
    try:
        test_ca("setup", ca_dir)
        harness.init_prefix()
        peaks, failures = benchmark(args.probe.resolve(), sizes, ca_dir, work_dir)
        status = verdict(sizes, peaks, failures, args.margin_mib)
    except (SetupError, RuntimeError) as error:
        print(f"download_memory: {error}", file=sys.stderr)
    finally:
        try:
            test_ca("cleanup", ca_dir)
        except SetupError as error:
            print(f"download_memory: {error}", file=sys.stderr)
            status = 2
        if harness.prefix_ready():
            # Leaves no wineserver of our prefix running once we are done.
            subprocess.run(["wineserver", "-w"], env=harness.wine_env(), check=False)
    return status


if __name__ == "__main__":
    sys.exit(main())
