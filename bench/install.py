#!/usr/bin/env python3
"""Times a whole silent installation by the real VantorInstaller.exe under Wine against the platform's
floors: the least that the installation's kinds of work cost here, measured in the same run on the same
package and server. Memory is checked too: the installer's peak must stay low and flat as the package
grows.

The package is made here from this machine's JDK, once per scale, and kept in the work folder:
    Agent.jar   about 50 MB: the JDK's jmods files, stored
    jre.zip     the JDK's runtime (bin, conf, legal, lib and release under "jre/", without ct.sym and
                src.zip): about 60 MB and 280 entries, deflated
    cpe.zip     about 1,900 small files under "cpe/" (text and binary, 200 bytes to 12 KB), the folders
                the installation needs, the service helper double as cpe/Agent/ServiceEx.exe and the
                uninstall script double
At scale N every component is N times as large: the jar N times as long, each archive holding its
content N times over (copies under other folder names), so entries and bytes both grow.

The installer runs as an administrator would run it: -s -k KEY -f NETWORK, in a prefix of its own whose
wineserver and services stay up between runs, against tests/fixtures/provisioning_server.py on the port
it was compiled for. Before each run (untimed) the machine is reset: no services, no registry keys, no
installation folder, no download folder.

The floors, each a program of ours under Wine (bench/install_floors.cpp, tests/fixtures/rest_probe.cpp),
timed from inside the program so that none of them pays for a start of its own:
    exchange    the two provisioning requests alone, through the installer's own client, in one
                process (rest_probe exchange): the first one loads WinHTTP and sets up TLS, as the
                installer's first request does
    download    the three components fetched through WinHTTP into a buffer, writing nothing, over one
                connection, with the fastest settings found (synchronous, 256 KiB reads, no asking what
                is waiting); WinHTTP and TLS already set up by an untimed first request
    files       the installation's files and folders created from memory, in the installer's order, with
                the same paths, sizes and read-only marks: the downloads in the download folder, the CPE
                archive's entries, the runtime's twice, the jar's two copies and Agent.ini (a manifest
                made here from the archives); no inflating, no digest
    processes   the programs the installation starts, each doing nothing, one after another from one
                program started as the installer is (its wall time, so this floor holds the one start
                of a program that an installation cannot avoid). On a fresh machine that is, for each
                "Installing service" line, ServiceEx.exe install and sc description, and for each
                "Starting service" line, sc start and the service's own process, which sc start waits
                for: six programs, counted from the installer's console lines
The installer's time is its wall time from starting the Wine loader to its exit. The ratio is the
installer's time over the sum of the floors, taken round by round.

For information only, each round also runs natively the script an administrator might otherwise
write, after the same reset of its own folders:

    curl --cacert ca.crt -o Agent.jar URL && md5sum check    (then jre.zip, then cpe.zip)
    unzip cpe.zip -d root; unzip jre.zip -d root/cpe/Agent; unzip jre.zip -d root/cpe/Agent/lib
    cp Agent.jar root/cpe/Agent/bin; cp Agent.jar root/cpe/Agent/lib

Each round runs the installer, the script and the floors in turn; RUNS rounds follow one warm-up
round. Before each timed program, untimed, the page cache's dirty pages are written out, so that no
run pays for the writes of the one before. After the warm-up every file of the script's tree is
compared with the installer's, and the tree the file floor made with the installer's (paths, sizes,
read-only marks). The installer's peak memory is the largest resident set of its Wine process (GNU
time's %M: the process that runs the exe is the loader's own, its children are not counted). Its
stages are timed from the arrival of its console lines and set beside the floors that stand for them.

Exit status: 0 when at every scale the median of the rounds' ratios is at most 1.10 and the installer's
peak memory is below 64 MiB, and the peak of the largest scale exceeds that of the smallest by no more
than the margin; 1 otherwise (the last line says why); 2 when the set-up failed.

Needs root: the throwaway test CA goes into the host's trust store for the run. Usually started through
scripts/bench-install, which builds what it needs first.
"""

import argparse
import contextlib
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from pathlib import Path, PureWindowsPath

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__ folders
FIXTURES = Path(__file__).resolve().parent.parent / "tests" / "fixtures"
sys.path.insert(0, str(FIXTURES))
import harness  # noqa: E402
import wine_services  # noqa: E402
from installation import (AGENT, AGENT_INI, AUTH, DOWNLOAD_DIR, INFO, ROOT, SCAN, UPDATE,  # noqa: E402
                          reset_machine)

MIB = 1024 * 1024
TIME = "/usr/bin/time"
JDK_CANDIDATES = ["/usr/lib/jvm/default-java", "/usr/lib/jvm/java-17-openjdk-amd64"]
PACKAGE_FORMAT = "3"  # bump when the package's make-up changes, so that kept packages are rebuilt

KEY = "BENCH-KEY-0123456789"
WORK = "C:\\vantor-bench-install"
# Files the installation writes beside the package's own.
INSTALLER_ONLY = {"cpe/Agent/config/Agent.ini", "cpe/Agent/ServiceEx.calls.jsonl"}

TARGET_RATIO = 1.10  # the installer's time over the sum of the floors
MEMORY_LIMIT_MIB = 64
FLOORS = ("exchange", "download", "files", "processes")
MANIFEST = WORK + "\\manifest.txt"
WARM_UP = "/warm-up"  # a small body the download floor fetches first, untimed

# Programs an installation starts, by the console line that announces them (see the module's text).
PROGRAMS_PER_LINE = {"Installing service: ": 2, "Starting service: ": 2}


class SetupError(Exception):
    pass


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--exe", required=True, type=Path, help="VantorInstaller.exe of the windows build")
    parser.add_argument("--helper", required=True, type=Path, help="service_helper_double.exe of that build")
    parser.add_argument("--floors", required=True, type=Path, help="install_floors.exe of that build")
    parser.add_argument("--probe", required=True, type=Path, help="rest_probe.exe of that build")
    parser.add_argument("--port", required=True, type=int, help="the port the installer was compiled to reach")
    parser.add_argument("--work-dir", required=True, type=Path,
                        help="folder for the packages, the test CA, the Wine prefix and the script's trees")
    parser.add_argument("--runs", type=int, default=5, help="timed rounds per scale (default 5)")
    parser.add_argument("--scales", type=int, nargs="+", default=[1, 4], help="package sizes (default 1 4)")
    parser.add_argument("--margin-mib", type=float, default=8,
                        help="allowed growth of peak memory from the smallest scale to the largest (default 8)")
    parser.add_argument("--jdk", type=Path, help="JDK the package is made from (default: the system's)")
    parser.add_argument("--download-options", default="",
                        help="other settings for the download floor, e.g. \"--async --read-kib 1024\" "
                             "(see bench/install_floors.cpp)")
    return parser.parse_args()


# --- the package -------------------------------------------------------------------------------------

def find_jdk(given):
    for candidate in ([given] if given else []) + [Path(p) for p in JDK_CANDIDATES]:
        if candidate and (candidate / "lib" / "modules").exists() and (candidate / "jmods").is_dir():
            return candidate.resolve()
    raise SetupError("no JDK with lib/modules and jmods found; install default-jdk-headless or pass --jdk")


def runtime_files(jdk):
    """(path inside "jre/", real file or folder) of the trimmed runtime, in a fixed order, links followed."""
    found = []
    for top in ("bin", "conf", "legal", "lib", "release"):
        start = jdk / top
        if start.is_file():
            found.append((top, start))
            continue
        for folder, dirs, files in os.walk(start, followlinks=True):
            dirs.sort()
            relative = Path(folder).relative_to(jdk)
            found.append((relative.as_posix() + "/", Path(folder)))
            for name in sorted(files):
                path = Path(folder) / name
                # ct.sym serves only compilers; src.zip is a dangling link in Debian's JDK.
                if name in ("ct.sym", "src.zip") or not path.exists():
                    continue
                found.append(((relative / name).as_posix(), path))
    return found


def cpe_content(index):
    """The bytes of small CPE file `index`: text for most, pseudo-random bytes for every fifth."""
    size = 200 + int.from_bytes(hashlib.sha256(f"size{index}".encode()).digest()[:4], "little") % 12000
    if index % 5 == 0:
        return hashlib.shake_256(f"binary{index}".encode()).digest(size)
    line = f"entry {index}: setting_{index % 97} = value {index * 7919 % 10007}\r\n".encode()
    return (line * (size // len(line) + 1))[:size]


def build_package(folder, scale, jdk, helper):
    """Writes Agent.jar, jre.zip and cpe.zip of `scale` into `folder` unless they are there already."""
    marker = folder / "complete"
    stamp = f"{PACKAGE_FORMAT} {jdk} {helper.stat().st_size}"
    if marker.exists() and marker.read_text() == stamp:
        return
    print(f"making the {scale}x package in {folder} (a minute or so per scale, once)", flush=True)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)

    jmods = sorted(p for p in (jdk / "jmods").iterdir() if p.is_file())
    with zipfile.ZipFile(folder / "Agent.jar", "w", zipfile.ZIP_STORED) as jar:
        written, copy = 0, 0
        while written < 50 * MIB * scale:
            for path in jmods:
                if written >= 50 * MIB * scale:
                    break
                jar.write(path, f"copy{copy}/{path.name}")
                written += path.stat().st_size
            copy += 1

    runtime = runtime_files(jdk)
    with zipfile.ZipFile(folder / "jre.zip", "w", zipfile.ZIP_DEFLATED) as archive:
        for copy in range(scale):
            prefix = "jre/" if copy == 0 else f"jre/copy{copy}/"
            if copy > 0:
                archive.write(jdk / "bin", prefix)  # the copy's own folder entry
            for name, path in runtime:
                archive.write(path, prefix + name)

    with zipfile.ZipFile(folder / "cpe.zip", "w", zipfile.ZIP_DEFLATED) as archive:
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
        file_entry("cpe/Agent/ServiceEx.exe", helper.read_bytes(), 0o755)
        file_entry("cpe/Uninstaller/scanner_uninstall.bat", wine_services.uninstall_script_double())
        file_entry("cpe/Uninstaller/services.txt", wine_services.services_file((SCAN, UPDATE)))
        file_entry("cpe/Uninstaller/ScannerUninstaller.exe", b"MZ uninstaller placeholder\n", 0o755)
        file_entry("cpe/Uninstaller/icon.ico", bytes(range(256)) * 16)
        index = 0
        for copy in range(scale):
            for group in range(64):
                base = f"cpe/Agent/nx_engine/plugins{copy}/group{group:02}/"
                folder_entry(base)
                for item in range(30):
                    # Every seventh file is read-only, as some agent files are.
                    file_entry(f"{base}item{item:02}.dat", cpe_content(index), 0o444 if index % 7 == 0 else 0o644)
                    index += 1
    marker.write_text(stamp)


def package_facts(folder):
    """{component: (path, md5, size)} of a built package."""
    facts = {}
    for component, name in (("agent", "Agent.jar"), ("jre", "jre.zip"), ("cpe", "cpe.zip")):
        path = folder / name
        facts[component] = (path, harness.file_md5(path), path.stat().st_size)
    return facts


def server_script(facts, port):
    base = f"https://localhost:{port}"
    resources = {}
    for component, name in (("agent", "Agent.jar"), ("jre", "jre.zip"), ("cpe", "cpe.zip")):
        resources[f"{component}_download"] = f"{base}/pkg/{name}"
        resources[f"{component}_md5"] = facts[component][1]
    info = {"resources": resources,
            "agentIni": {"asn": SCAN, "usn": UPDATE, "lKey": "LK-BENCH", "iid": 1}}
    script = {AUTH: [{"json": {"validIKey": True, "allowInstallation": True, "customerName": "Bench"}}],
              INFO: [{"json": info}]}
    for component, name in (("agent", "Agent.jar"), ("jre", "jre.zip"), ("cpe", "cpe.zip")):
        script[f"/pkg/{name}"] = [{"file": str(facts[component][0])}]
    script[WARM_UP] = [{"body": "ready"}]
    return script, resources


# --- the two sides -----------------------------------------------------------------------------------

# Console lines that mark the stages, in the order they come.
MARKS = [
    ("start", None),
    ("authentication", re.compile(r"^\[INFO\] \S+ \S+ Installing the agent$")),
    ("installation info", re.compile(r"^\[Installer\] \S+ \S+ Downloading resources\.\.\.$")),
    ("download Agent.jar", re.compile(r"^\[INFO\] \S+ \S+ File MD5: ")),
    ("download jre.zip", re.compile(r"^\[INFO\] \S+ \S+ File MD5: ")),
    ("download cpe.zip", re.compile(r"^\[INFO\] \S+ \S+ File MD5: ")),
    ("extraction", re.compile(r"^\[Installer\] \S+ \S+ Configuring system\.\.\.$")),
    ("registry", re.compile(r"^\[Installer\] \S+ \S+ Installing services\.\.\.$")),
    ("services", re.compile(r"^\[INFO\] \S+ \S+ Installation completed successfully$")),
]


def stage_times(arrivals, end):
    """{stage: seconds} from (seconds since start, line) pairs; "to exit" is after the last mark."""
    times, previous, at = {}, 0.0, 0
    for name, pattern in MARKS[1:]:
        while at < len(arrivals) and not pattern.search(arrivals[at][1]):
            at += 1
        if at == len(arrivals):
            return None
        times[name] = arrivals[at][0] - previous
        previous = arrivals[at][0]
        at += 1
    times["to exit"] = end - previous
    return times


def settle():
    """Writes out what earlier runs left in the page cache (untimed), so that no timed run pays for the
    writes of the one before it."""
    os.sync()


def run_installer(exe, timeout):
    """One timed installation; gives (seconds, peak resident MiB, {stage: seconds}, console lines)."""
    work = harness.prefix_path(WORK)
    (work / "installation.log").unlink(missing_ok=True)
    loader = os.environ.get("VANTOR_WINE", "wine")
    with tempfile.TemporaryDirectory() as scratch:
        peak_file = Path(scratch) / "peak"
        with open(Path(scratch) / "stderr", "w+b") as errors:
            settle()
            start = time.perf_counter()
            process = subprocess.Popen([TIME, "-f", "%M", "-o", str(peak_file), loader, str(exe),
                                        "-s", "-k", KEY, "-f", "NETWORK"],
                                       cwd=work, env=harness.wine_env(), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=errors)
            arrivals = []

            def read():
                for raw in process.stdout:
                    arrivals.append((time.perf_counter() - start, raw.decode(errors="replace").rstrip("\r\n")))

            reader = threading.Thread(target=read, daemon=True)
            reader.start()
            try:
                status = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                raise RuntimeError(f"the installer ran longer than {timeout} s")
            seconds = time.perf_counter() - start
            reader.join(timeout=5)
            errors.seek(0)
            error_text = errors.read().decode(errors="replace")
        if status != 0:
            log = work / "installation.log"
            raise RuntimeError(f"the installer ended with status {status}:\n"
                               + "\n".join(line for _, line in arrivals) + "\n" + error_text
                               + (log.read_text(errors="replace") if log.exists() else ""))
        peak = int(peak_file.read_text().split()[-1]) / 1024
    return seconds, peak, stage_times(arrivals, seconds), [line for _, line in arrivals]


def reference_script(resources, facts, ca_cert):
    lines = ["set -euo pipefail", "rm -rf dl root", "mkdir dl root"]
    for component, name in (("agent", "Agent.jar"), ("jre", "jre.zip"), ("cpe", "cpe.zip")):
        lines.append(f"curl --silent --show-error --fail --cacert '{ca_cert}' -o dl/{name} "
                     f"'{resources[component + '_download']}'")
        lines.append(f"echo '{facts[component][1]}  dl/{name}' | md5sum --check --quiet --strict -")
    lines += ["unzip -q -o dl/cpe.zip -d root",
              "unzip -q -o dl/jre.zip -d root/cpe/Agent",
              "unzip -q -o dl/jre.zip -d root/cpe/Agent/lib",
              "cp dl/Agent.jar root/cpe/Agent/bin/Agent.jar",
              "cp dl/Agent.jar root/cpe/Agent/lib/Agent.jar"]
    return "\n".join(lines) + "\n"


def run_reference(script, folder):
    """One timed run of the script in `folder`, after removing its previous trees (untimed)."""
    for name in ("dl", "root"):
        path = folder / name
        if path.exists():
            shutil.rmtree(path)
    settle()
    start = time.perf_counter()
    run = subprocess.run(["bash", "-c", script], cwd=folder, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seconds = time.perf_counter() - start
    if run.returncode != 0:
        raise RuntimeError(f"the reference script failed ({run.returncode}):\n{run.stdout.decode(errors='replace')}")
    return seconds


def compare_trees(reference_root, installed_root):
    """Differences between the script's tree and the installer's (installer-only files aside)."""
    def listing(root):
        return {p.relative_to(root).as_posix() + ("/" if p.is_dir() else "") for p in root.rglob("*")}
    ours, theirs = listing(installed_root), listing(reference_root)
    ours -= INSTALLER_ONLY | {"cpe/Agent/config/"}
    problems = [f"only in the installer's tree: {n}" for n in sorted(ours - theirs)[:5]]
    problems += [f"missing from the installer's tree: {n}" for n in sorted(theirs - ours)[:5]]
    for name in sorted(theirs & ours):
        if name.endswith("/"):
            continue
        if harness.file_md5(reference_root / name) != harness.file_md5(installed_root / name):
            problems.append(f"content differs: {name}")
            if len(problems) > 10:
                break
    return problems


# --- the floors --------------------------------------------------------------------------------------

def read_only(entry):
    """Whether the installer makes `entry` (a zipfile.ZipInfo) read-only: a Unix mode without the
    owner's write bit, or else the DOS read-only attribute."""
    if entry.create_system in (3, 19):
        return not (entry.external_attr >> 16) & 0o200
    return bool(entry.external_attr & 0x01)


def installation_manifest(facts, ini_size):
    """The manifest of install_floors files: every folder and file an installation makes, in the order
    it makes them, with a mark after the downloads."""
    lines = []
    made = {PureWindowsPath(p) for p in ("C:\\", "C:\\Program Files", "C:\\windows", "C:\\windows\\Temp")}

    def folder(path):
        if path not in made:
            folder(path.parent)
            made.add(path)
            lines.append(f"D {path}")

    def file(path, size, readonly=False):
        folder(path.parent)
        lines.append(f"F {size} {'R' if readonly else 'W'} {path}")

    def archive(name, destination):
        with zipfile.ZipFile(facts[name][0]) as package:
            for entry in package.infolist():
                path = PureWindowsPath(destination, *entry.filename.rstrip("/").split("/"))
                if entry.is_dir():
                    folder(path)
                else:
                    file(path, entry.file_size, read_only(entry))

    for component, name in (("agent", "Agent.jar"), ("jre", "jre.zip"), ("cpe", "cpe.zip")):
        file(PureWindowsPath(DOWNLOAD_DIR, name), facts[component][2])
    lines.append("M downloads")
    folder(PureWindowsPath(ROOT))
    archive("cpe", ROOT)
    archive("jre", AGENT)
    archive("jre", AGENT + "\\lib")
    for copy in ("bin", "lib"):
        file(PureWindowsPath(AGENT, copy, "Agent.jar"), facts["agent"][2])
    file(PureWindowsPath(AGENT_INI), ini_size)
    return "\n".join(lines) + "\n"


def installed_tree():
    """{path: (size or None for a folder, read-only)} of the installation folder and the download
    folder, as an installation leaves them (the service helper double's own record aside)."""
    tree = {}
    for folder in (ROOT, DOWNLOAD_DIR):
        top = harness.prefix_path(folder)
        for path in [top, *top.rglob("*")]:
            name = folder + "/" + path.relative_to(top).as_posix()
            if not name.endswith("ServiceEx.calls.jsonl"):
                info = path.stat()
                tree[name] = (None if path.is_dir() else info.st_size, not info.st_mode & 0o222)
    return tree


def tree_differences(floor, installer):
    """What differs between the file floor's tree and the installer's, at most ten lines."""
    problems = [f"only the installer made {n}" for n in sorted(installer.keys() - floor.keys())]
    problems += [f"only the file floor made {n}" for n in sorted(floor.keys() - installer.keys())]
    problems += [f"{n}: (size, read-only) {floor[n]} against the installer's {installer[n]}"
                 for n in sorted(floor.keys() & installer.keys()) if floor[n] != installer[n]]
    return problems[:10]


def programs_started(lines):
    """How many programs the installation whose console lines these are started."""
    return sum(count for line in lines for text, count in PROGRAMS_PER_LINE.items() if text in line)


def floor_values(exe, args, work):
    """Runs install_floors.exe with `args`; gives its wall time and its output line as {name: number}."""
    settle()
    start = time.perf_counter()
    run = harness.run_wine(exe, args, cwd=work, timeout=600)
    seconds = time.perf_counter() - start
    if run.status != 0:
        raise RuntimeError(f"install_floors {args[0]} failed with status {run.status}:\n{run.stdout}\n{run.stderr}")
    fields = run.stdout.split()
    return seconds, {name: float(value) for name, value in zip(fields[::2], fields[1::2])}


def run_floors(args, urls, expected):
    """One round of the floors; gives ({floor: seconds}, {detail: seconds}) and checks that each did
    all its work (`expected`: the bytes to fetch, the entries and bytes of the manifest)."""
    work = harness.prefix_path(WORK)
    # As on the machine the installer started on: no installation whose identifiers the exchange would
    # send, no folders in the file floor's way.
    for folder in (ROOT, DOWNLOAD_DIR):
        harness.clear(harness.prefix_path(folder))
    settle()
    exchange, _ = harness.run_probe(["exchange", KEY, "NETWORK"], work)
    if not exchange.get("success") or "info" not in exchange:
        raise RuntimeError(f"the exchange floor failed: {exchange}")
    _, download = floor_values(args.floors, ["download", *args.download_options.split(),
                                             f"https://localhost:{args.port}{WARM_UP}", *urls], work)
    if download["bytes"] != expected["download"]:
        raise RuntimeError(f"the download floor fetched {download['bytes']:.0f} bytes, not {expected['download']}")
    _, files = floor_values(args.floors, ["files", MANIFEST], work)
    if (files["entries"], files["bytes"]) != expected["files"]:
        raise RuntimeError(f"the file floor made {files['entries']:.0f} entries of {files['bytes']:.0f} bytes, "
                           f"not {expected['files']}")
    wall, processes = floor_values(args.floors, ["processes", str(expected["programs"])], work)
    floors = {"exchange": exchange["elapsedMs"] / 1000, "download": download["seconds"], "files": files["seconds"],
              "processes": wall}
    details = {"one start": wall - processes["seconds"], "started programs": processes["seconds"],
               "download files": files["downloads"], "download warm-up": download["warmup"]}
    return floors, details


# --- running it all ----------------------------------------------------------------------------------

def test_ca(action, ca_dir):
    """Runs test_ca.py setup/cleanup directly (it names the CA after us, its parent process)."""
    run = subprocess.run([sys.executable, str(FIXTURES / "test_ca.py"), action, str(ca_dir)],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        raise SetupError(f"test_ca.py {action} failed:\n{run.stdout.strip()}")


def spread(values, unit=" s"):
    """The median of `values` and their range, as "1.23 s (1.20-1.31)"."""
    return f"{statistics.median(values):.2f}{unit} ({min(values):.2f}-{max(values):.2f})"


def medians(rounds):
    """{name: median} over a list of {name: value} of the same names."""
    return {name: statistics.median(r[name] for r in rounds) for name in rounds[0]} if rounds else {}


def benchmark_scale(args, scale, jdk, work_dir, ca_dir):
    """Runs the rounds for one scale and prints them; gives (median ratio, peak MiB)."""
    folder = work_dir / f"package-{scale}x"
    build_package(folder, scale, jdk, args.helper)
    facts = package_facts(folder)
    script, resources = server_script(facts, args.port)
    urls = [resources[f"{component}_download"] for component in ("agent", "jre", "cpe")]
    size_mb = sum(size for _, _, size in facts.values()) / 1e6
    reference_dir = work_dir / "reference"
    reference_dir.mkdir(exist_ok=True)
    shell = reference_script(resources, facts, ca_dir / "ca.crt")
    timeout = 120 + 60 * scale
    ours, theirs, peaks, stages, floors, details = [], [], [], [], [], []
    with harness.provisioning_server(script, port=args.port, lifetime=(args.runs + 1) * 8 * timeout) as _:
        for index in range(args.runs + 1):
            reset_machine()
            seconds, peak, staged, lines = run_installer(args.exe, timeout)
            reference = run_reference(shell, reference_dir)
            if index == 0:
                problems = compare_trees(reference_dir / "root", harness.prefix_path(ROOT))
                if problems:
                    raise RuntimeError("the installation differs from the script's result:\n  " + "\n  ".join(problems))
                installed = installed_tree()
                manifest = installation_manifest(facts, harness.prefix_path(AGENT_INI).stat().st_size)
                harness.prefix_path(MANIFEST).write_text(manifest, encoding="utf-8")
                entries = [line for line in manifest.splitlines() if line[0] in "DF"]
                expected = {"files": (len(entries), sum(int(line.split()[1]) for line in entries if line[0] == "F")),
                            "download": sum(size for _, _, size in facts.values()),
                            "programs": programs_started(lines)}
            floor, detail = run_floors(args, urls, expected)
            if index == 0:
                problems = tree_differences(installed_tree(), installed)
                if problems:
                    raise RuntimeError("the file floor's tree differs from the installation:\n  "
                                       + "\n  ".join(problems))
                continue
            ours.append(seconds)
            theirs.append(reference)
            peaks.append(peak)
            floors.append(floor)
            details.append(detail)
            if staged:
                stages.append(staged)

    sums = [sum(f.values()) for f in floors]
    ratios = [o / f for o, f in zip(ours, sums)]
    print(f"{scale}x package ({size_mb:.0f} MB), {args.runs} rounds, median (min-max):", flush=True)
    print(f"  installer         {spread(ours)}   peak memory {max(peaks):.1f} MiB")
    print(f"  sum of floors     {spread(sums)}")
    print(f"  ratio             {spread(ratios, '')}   target at most {TARGET_RATIO:.2f}")
    for name in FLOORS:
        note = f"   ({expected['programs']} programs, and the one that starts them)" if name == "processes" else ""
        print(f"    {name:<15} {spread([f[name] for f in floors])}{note}")
    print(f"  script (information) {spread(theirs)}   "
          f"installer / script {statistics.median(ours) / statistics.median(theirs):.2f}")
    staged, detailed = medians(stages), medians(details)
    if staged:
        print("  installer stages (medians): " + ", ".join(f"{name} {value:.2f} s" for name, value in staged.items()))
        floor = medians(floors)
        # Each group of stages beside the floors that stand for it; the file floor's first part writes the
        # downloaded files, which the installer writes while it downloads.
        groups = [
            ("start and exchange", staged["authentication"] + staged["installation info"],
             detailed["one start"] + floor["exchange"]),
            ("downloads", sum(v for k, v in staged.items() if k.startswith("download ")),
             floor["download"] + detailed["download files"]),
            ("extraction", staged["extraction"], floor["files"] - detailed["download files"]),
            ("registry, services, exit", staged["registry"] + staged["services"] + staged["to exit"],
             detailed["started programs"]),
        ]
        print("  installer against floors (medians): " +
              ", ".join(f"{name} {ours_part:.2f} s / {floor_part:.2f} s" for name, ours_part, floor_part in groups))
    sys.stdout.flush()
    return statistics.median(ratios), max(peaks)


def main():
    args = parse_args()
    work_dir = args.work_dir.resolve()
    ca_dir = work_dir / "test-ca"
    work_dir.mkdir(parents=True, exist_ok=True)
    os.environ["WINEPREFIX"] = str(work_dir / "wineprefix")
    os.environ["VANTOR_TEST_CA_DIR"] = str(ca_dir)
    os.environ["VANTOR_TEST_SERVER_PORT"] = str(args.port)
    status = 2
    try:
        for tool in ("curl", "unzip", "md5sum", TIME):
            if shutil.which(tool) is None:
                raise SetupError(f"{tool} is not installed; run scripts/setup")
        for path in (args.exe, args.helper, args.floors, args.probe):
            if not path.exists():
                raise SetupError(f"{path} does not exist; build the windows preset")
        args.exe, args.helper = args.exe.resolve(), args.helper.resolve()
        args.floors = args.floors.resolve()
        os.environ["VANTOR_REST_PROBE"] = str(args.probe.resolve())
        jdk = find_jdk(args.jdk)
        test_ca("setup", ca_dir)
        harness.init_prefix()
        harness.prefix_path(WORK).mkdir(exist_ok=True)
        results = {}
        with wine_services.wineserver_kept_alive():
            for scale in sorted(set(args.scales)):
                results[scale] = benchmark_scale(args, scale, jdk, work_dir, ca_dir)
            reset_machine()
        status = verdict(results, args.margin_mib)
    except (SetupError, RuntimeError, OSError, subprocess.CalledProcessError) as error:
        print(f"bench install: {error}", file=sys.stderr)
    finally:
        with contextlib.suppress(SetupError):
            test_ca("cleanup", ca_dir)
        if harness.prefix_ready():
            # Leaves no wineserver of this prefix running once we are done.
            subprocess.run(["wineserver", "-w"], env=harness.wine_env(), check=False)
    return status


def verdict(results, margin_mib):
    failures = []
    for scale, (ratio, peak) in sorted(results.items()):
        if ratio > TARGET_RATIO:
            failures.append(f"{scale}x: the installer took {ratio:.2f} times the sum of the floors, "
                            f"more than {TARGET_RATIO:.2f}")
        if peak >= MEMORY_LIMIT_MIB:
            failures.append(f"{scale}x: peak memory {peak:.1f} MiB, not below {MEMORY_LIMIT_MIB} MiB")
    smallest, largest = min(results), max(results)
    growth = results[largest][1] - results[smallest][1]
    if largest != smallest and growth > margin_mib:
        failures.append(f"peak memory grew by {growth:.1f} MiB from {smallest}x to {largest}x, "
                        f"more than {margin_mib:g} MiB")
    if failures:
        print("FAILED: " + "; ".join(failures))
        return 1
    print("all targets met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
