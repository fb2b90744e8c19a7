#!/usr/bin/env python3
"""One real silent installation under Wine, as an administrator would run it, and a short summary.

Started by scripts/demo, which builds what it needs first. It trusts a throwaway CA for the run, serves
a small demo package and both provisioning replies from the provisioning test server on 127.0.0.1 (the
port the windows preset builds the installer for), runs

    VantorInstaller.exe -s -k <demo key> -f NETWORK

in C:\\demo of a Wine prefix of its own, and prints what was installed where, the registry entries and
the services' states. The server, the CA and the prefix's wineserver are stopped afterwards.

    scripts/demo.py --build build/windows
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
FIXTURES = REPO / "tests" / "fixtures"
sys.path.insert(0, str(FIXTURES))

DEMO_KEY = "DEMO-KEY-0123456789"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=REPO / "build" / "windows", help="the windows preset's build")
    parser.add_argument("--port", type=int, default=48443, help="the port the installer was built for")
    args = parser.parse_args()
    build = args.build.resolve()

    prefix = build / "demo-prefix"
    os.environ.update({"WINEPREFIX": str(prefix), "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=",
                       "VANTOR_WINE": "/usr/lib/wine/wine64", "VANTOR_TEST_SERVER_PORT": str(args.port),
                       "VANTOR_SERVICE_HELPER": str(build / "tests" / "service_helper_double.exe")})
    import harness  # noqa: E402  (reads the environment set above)
    import installation  # noqa: E402
    import wine_services  # noqa: E402

    with tempfile.TemporaryDirectory(prefix="vantor-demo-ca-") as ca:
        os.environ["VANTOR_TEST_CA_DIR"] = ca
        subprocess.run([sys.executable, str(FIXTURES / "test_ca.py"), "setup", ca], check=True)
        try:
            if not harness.prefix_ready():
                print("Creating a Wine prefix for the demo (once)...", flush=True)
            harness.init_prefix()
            # Let everything the prefix's first start set going finish before services are installed.
            subprocess.run(["wineserver", "-w"], check=False)
            with wine_services.wineserver_kept_alive():
                status = install(build, harness, installation, wine_services)
        finally:
            subprocess.run([sys.executable, str(FIXTURES / "test_ca.py"), "cleanup", ca], check=False)
            subprocess.run(["wineserver", "-k"], check=False, stderr=subprocess.DEVNULL)
    return status


def install(build, harness, installation, wine_services):
    work = harness.prefix_path("C:\\demo")
    work.mkdir(exist_ok=True)
    # Each demo starts from a clean machine, so that it shows a first installation.
    installation.reset_machine()
    package = installation.make_package()
    package.jar = b"Demo agent jar\n" * 1000
    files = package.write(work / "package")
    info = installation.installation_info(files, state={"enrolled": True})
    script = {installation.AUTH: [{"json": {"validIKey": True, "allowInstallation": True,
                                            "customerName": "Demo Customer"}}],
              installation.INFO: [{"json": info}]}
    script.update({installation.COMPONENTS[c][0]: [{"file": str(path)}] for c, (path, _) in files.items()})

    # Even a demo key is shown only masked, as the installer itself shows it.
    print(f"\nC:\\demo> VantorInstaller.exe -s -k {DEMO_KEY[:4]}******** -f NETWORK", flush=True)
    with harness.provisioning_server(script, lifetime=300):
        run = harness.run_wine(build / "VantorInstaller.exe", ["-s", "-k", DEMO_KEY, "-f", "NETWORK"], cwd=work,
                               timeout=300)
    sys.stdout.write(run.stdout + run.stderr)
    print(f"(exit status {run.status})")

    print("\n--- What an administrator would check ---")
    root = harness.prefix_path(installation.ROOT)
    files_installed = [p for p in root.rglob("*") if p.is_file()]
    size = sum(p.stat().st_size for p in files_installed)
    print(f"{installation.ROOT}: {len(files_installed)} files, {size:,} bytes")
    for relative in ("cpe\\Agent\\bin\\Agent.jar", "cpe\\Agent\\lib\\Agent.jar", "cpe\\Agent\\jre\\release",
                     "cpe\\Agent\\lib\\jre\\release", "cpe\\Agent\\ServiceEx.exe",
                     "cpe\\Uninstaller\\ScannerUninstaller.exe"):
        present = harness.prefix_path(installation.ROOT + "\\" + relative).is_file()
        print(f"  {'ok     ' if present else 'MISSING'} {relative}")
    agent_ini = harness.prefix_path(installation.AGENT_INI)
    if agent_ini.is_file():
        print(f"\n{installation.AGENT_INI}:")
        print(agent_ini.read_text(encoding="utf-8"), end="")
    for key in (installation.AGENT_KEY, installation.UNINSTALL_KEY):
        print(f"\n{key}:")
        values = installation.registry_values(key)
        for name, (kind, data) in (values or {}).items():
            print(f"  {name:<20} {kind:<10} {data}")
        if values is None:
            print("  (missing)")
    print("\nServices:")
    for name in (installation.SCAN, installation.UPDATE):
        print(f"  {name:<14} {wine_services.service_state(name) or 'missing':<10} "
              f"{wine_services.service_description(name) or ''}")
    print(f"\nThe run's log: {harness.windows_path(work / 'installation.log')}")
    return run.status


if __name__ == "__main__":
    sys.exit(main())
