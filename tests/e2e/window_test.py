"""Window mode of the real VantorInstaller.exe under Wine, which has no WebView2 runtime: the runtime check
and its question box, the failure output, and the single-instance lock with the hand-over to the first
window.

Headless Wine creates windows only with its null graphics driver, so these tests run in a Wine prefix of
their own with HKCU\\Software\\Wine\\Drivers Graphics set to "null" (made afresh, next to the run's
prefix). There our box_clicker.exe plays the user: it finds the "Missing Requirements" box, reads it
and presses a button. The one test of a box that cannot be shown runs in the run's shared prefix, which
has no graphics driver at all."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "fixtures"))
import harness  # noqa: E402

LOADER = os.environ.get("VANTOR_WINE", "/usr/lib/wine/wine64")
SOURCE_EXE = os.environ.get("VANTOR_EXE", "")
BOX_CLICKER = os.environ.get("VANTOR_BOX_CLICKER", "")
INSTANCE_PROBE = os.environ.get("VANTOR_INSTANCE_PROBE", "")

BANNER = "=== Brightmoor Vantor Installer ===\n"
STAMP = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}"
DECLINED_STDERR = re.compile(
    rf"{STAMP} ERROR failed to load 2 !BADKEY=\"WebView2 runtime not installed\"\n"
    rf"{STAMP} WebView2 runtime not installed\n")
MISSING_QUESTION = ("The WebView2 runtime is required. Press Ok to download and install. "
                    "Note: The installer will download silently so please wait.")
OLD_QUESTION = ("The WebView2 runtime needs updating. Press Ok to download and install. "
                "Note: The installer will download silently so please wait.")
CLIENT_KEY = r"Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
MACHINE_KEY = r"HKLM\Software\Wow6432Node" + CLIENT_KEY[len("Software"):]
USER_KEY = "HKCU\\" + CLIENT_KEY
INSTALLER_ID = "Brightmoor-Vantor"


class WindowPrefix:
    """A Wine prefix with the null graphics driver; its own wineserver is stopped at the end."""

    def __init__(self, path):
        self.path = Path(path)
        self.env = harness.wine_env({"WINEPREFIX": str(self.path)})

    def create(self):
        self.stop()
        shutil.rmtree(self.path, ignore_errors=True)
        self.run(["wineboot", "--init"], timeout=300)
        self.run(["reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/t", "REG_SZ", "/d", "null", "/f"])
        # The driver is chosen when the prefix's desktop starts: start it afresh with the setting in place.
        self.stop()

    def stop(self):
        if self.path.is_dir():
            subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            subprocess.run(["wineserver", "-w"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False, timeout=60)

    def drive_c(self, *parts):
        return self.path.joinpath("drive_c", *parts)

    def run(self, args, cwd=None, timeout=120):
        return self.start(args, cwd).wait(timeout)

    def start(self, args, cwd=None):
        return Started([LOADER, *map(str, args)], cwd, self.env)

    def set_value(self, key, name, value):
        status = self.run(["reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"]).status
        if status != 0:
            raise RuntimeError(f"reg add {key} {name} failed with {status}")

    def delete_key(self, key):
        self.run(["reg", "delete", key, "/f"])


class Started:
    """A Windows program running under Wine, its output going to files (never pipes, which Wine's helper
    processes would hold open)."""

    def __init__(self, command, cwd, env):
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self._out, stderr=self._err)

    def wait(self, timeout=120):
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise TimeoutError(f"still running after {timeout} s:\n{self._text(self._out)}\n{self._text(self._err)}")
        result = harness.WineResult(status, self._text(self._out), self._text(self._err))
        self._out.close()
        self._err.close()
        return result

    def stop(self):
        """Ends the program if it still runs (a probe outliving its test)."""
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self._out.close()
        self._err.close()

    @staticmethod
    def _text(file):
        file.seek(0)
        return file.read().decode("utf-8", errors="replace")


def read_json_when_there(path, predicate=lambda value: True, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = json.loads(Path(path).read_text(encoding="utf-8"))
            if predicate(value):
                return value
        except (FileNotFoundError, json.JSONDecodeError):
            pass
        time.sleep(0.1)
    raise TimeoutError(f"{path} did not show what was expected within {timeout} s")


def windows_path(prefix, path):
    return "C:\\" + "\\".join(Path(path).relative_to(prefix.drive_c()).parts)


class WindowModeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name, value in [("VANTOR_EXE", SOURCE_EXE), ("VANTOR_BOX_CLICKER", BOX_CLICKER),
                            ("VANTOR_INSTANCE_PROBE", INSTANCE_PROBE)]:
            if not value:
                raise RuntimeError(f"{name} is not set; run the tests through ctest")
        cls.prefix = WindowPrefix(os.environ["WINEPREFIX"] + "-window")
        cls.prefix.create()
        cls.addClassCleanup(cls.prefix.stop)
        tools = cls.prefix.drive_c("vantor-window-test")
        tools.mkdir()
        for source in (SOURCE_EXE, BOX_CLICKER, INSTANCE_PROBE):
            shutil.copyfile(source, tools / Path(source).name)
        cls.exe = "C:\\vantor-window-test\\VantorInstaller.exe"
        cls.clicker = "C:\\vantor-window-test\\box_clicker.exe"
        cls.probe = "C:\\vantor-window-test\\instance_probe.exe"

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="window-", dir=self.prefix.drive_c()))
        self.addCleanup(shutil.rmtree, self.work, True)

    def answer_question(self, button):
        """Runs the exe in window mode with no arguments, presses `button` in its question box; gives
        (what the box showed, the exe's result)."""
        installer = self.prefix.start([self.exe], cwd=self.work)
        result_file = self.work / "box.json"
        clicker = self.prefix.run([self.clicker, "Missing Requirements", button, windows_path(self.prefix, result_file),
                                   "60000"])
        box = json.loads(result_file.read_text(encoding="utf-8"))
        run = installer.wait()
        self.assertEqual(clicker.status, 0, f"the question box should have been found and answered: {box}")
        return box, run

    def assert_declined(self, run):
        self.assertEqual(run.status, 1, f"a declined runtime should end with status 1\n{run.stdout}\n{run.stderr}")
        self.assertRegex(run.stderr, "^" + DECLINED_STDERR.pattern + "$",
                         "standard error should hold the structured line, then the entry point's line, and nothing else")

    def test_missing_runtime_is_asked_for_before_any_window_and_cancel_fails_the_run(self):
        box, run = self.answer_question("Cancel")
        self.assertEqual(box["caption"], "Missing Requirements")
        self.assertEqual(box["texts"], [MISSING_QUESTION])
        self.assertEqual(box["buttons"], ["OK", "Cancel"])
        self.assertEqual(box["otherVisibleWindows"], [], "no window of the installer should be shown before the answer")
        self.assert_declined(run)
        self.assertEqual(run.stdout, BANNER, "standard output should hold only the banner")

    def test_a_per_user_runtime_alone_counts_as_missing(self):
        self.prefix.set_value(USER_KEY, "pv", "120.0.2210.144")
        self.prefix.set_value(USER_KEY, "location", r"C:\users\Public\EdgeWebView\Application")
        self.addCleanup(self.prefix.delete_key, USER_KEY)
        box, run = self.answer_question("Cancel")
        self.assertEqual(box["texts"], [MISSING_QUESTION])
        self.assert_declined(run)
        self.assertIn("A per-user WebView2 runtime is installed but not used", run.stdout)

    def test_a_runtime_older_than_94_0_992_31_needs_updating(self):
        self.prefix.set_value(MACHINE_KEY, "pv", "94.0.992.30")
        self.prefix.set_value(MACHINE_KEY, "location", r"C:\Program Files (x86)\Microsoft\EdgeWebView\Application")
        self.addCleanup(self.prefix.delete_key, MACHINE_KEY)
        box, run = self.answer_question("Cancel")
        self.assertEqual(box["texts"], [OLD_QUESTION])
        self.assert_declined(run)

    def test_a_registered_runtime_that_cannot_be_loaded_fails_without_a_question(self):
        self.prefix.set_value(MACHINE_KEY, "pv", "120.0.2210.144")
        self.prefix.set_value(MACHINE_KEY, "location", r"C:\no-runtime\Application")
        self.addCleanup(self.prefix.delete_key, MACHINE_KEY)
        run = self.prefix.run([self.exe], cwd=self.work, timeout=60)
        self.assertEqual(run.status, 1)
        dll = r"C:\no-runtime\Application\120.0.2210.144\EBWebView\x64\EmbeddedBrowserWebView.dll"
        error = f"failed to load the WebView2 runtime from {dll}: "
        quoted = '"' + error.replace("\\", "\\\\")
        self.assertRegex(run.stderr, rf"^{STAMP} ERROR failed to load 2 !BADKEY={re.escape(quoted)}[^\n]+\"\n"
                                     rf"{STAMP} {re.escape(error)}[^\n]+\n$",
                         "the attribute's value is quoted with its backslashes escaped; the entry line is plain")
        self.assertIn("Using the WebView2 runtime 120.0.2210.144", run.stdout)

    def test_a_question_box_that_cannot_be_shown_counts_as_cancel(self):
        # The run's shared prefix has no graphics driver and no display: no window can be created there.
        harness.init_prefix()
        work = harness.work_folder(self, "window-")
        exe = work / "VantorInstaller.exe"
        shutil.copyfile(SOURCE_EXE, exe)
        env = {name: "" for name in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = harness.run_wine(harness.windows_path(exe), cwd=work, env=env, timeout=60)
        self.assert_declined(run)
        self.assertEqual(run.stdout, BANNER)

    def start_probe(self, probe_id, mode, name, lifetime_ms=60000):
        result = self.work / f"{name}.json"
        started = self.prefix.start([self.probe, probe_id, mode, windows_path(self.prefix, result), str(lifetime_ms)],
                                    cwd=self.work)
        self.addCleanup(started.stop)
        return started, result

    def test_a_second_instance_hands_its_arguments_to_the_first_window_and_ends(self):
        first, first_result = self.start_probe("Probe-HandOver", "window", "first")
        read_json_when_there(first_result, lambda r: r["decision"] == "only-instance")
        second_dir = self.work / "second"
        second_dir.mkdir()
        second_result = second_dir / "second.json"
        second = self.prefix.run([self.probe, "Probe-HandOver", "window", windows_path(self.prefix, second_result), "0"],
                                 cwd=second_dir)
        self.assertEqual(second.status, 0, second.stderr)
        self.assertEqual(json.loads(second_result.read_text())["decision"], "handed-over")
        received = read_json_when_there(first_result, lambda r: r["received"])["received"]
        self.assertEqual(received, [{"args": ["Probe-HandOver", "window", windows_path(self.prefix, second_result), "0"],
                                     "workingFolder": windows_path(self.prefix, second_dir)}])

    def test_a_lock_whose_owner_shows_no_window_does_not_stop_the_second_instance(self):
        holder, _ = self.start_probe("Probe-NoWindow", "lock-only", "holder")
        read_json_when_there(self.work / "holder.json", lambda r: r["decision"] == "only-instance")
        second = self.prefix.run([self.probe, "Probe-NoWindow", "window", windows_path(self.prefix, self.work / "s.json"),
                                  "0"], cwd=self.work)
        self.assertEqual(second.status, 0, second.stderr)
        self.assertEqual(json.loads((self.work / "s.json").read_text())["decision"], "only-instance")

    def test_a_window_of_another_program_under_the_installers_lock_gets_nothing(self):
        # Any user may create the lock and a window of the installer's class; the installer must go on
        # as the first instance and ask its question, not hand over to that window and end silently.
        squatter, squatter_result = self.start_probe(INSTALLER_ID, "window", "squatter")
        read_json_when_there(squatter_result, lambda r: r["decision"] == "only-instance")
        box, run = self.answer_question("Cancel")
        self.assertEqual(box["texts"], [MISSING_QUESTION])
        self.assert_declined(run)
        self.assertEqual(json.loads(squatter_result.read_text())["received"], [], "nothing may be handed to it")

    def test_only_an_elevated_copy_of_the_same_program_receives_the_hand_over(self):
        other_copy = self.prefix.drive_c("vantor-window-test", "elsewhere", "instance_probe.exe")
        other_copy.parent.mkdir(exist_ok=True)
        shutil.copyfile(INSTANCE_PROBE, other_copy)
        cases = [
            ("the same program at another path", "Probe-OtherPath", "window", windows_path(self.prefix, other_copy)),
            ("the same program, not elevated", "Probe-Limited", "window-limited", self.probe),
        ]
        for name, probe_id, first_mode, first_program in cases:
            with self.subTest(name):
                first_result = self.work / f"{probe_id}-first.json"
                first = self.prefix.start([first_program, probe_id, first_mode, windows_path(self.prefix, first_result),
                                           "60000"], cwd=self.work)
                self.addCleanup(first.stop)
                read_json_when_there(first_result, lambda r: r["decision"] == "only-instance")
                second_result = self.work / f"{probe_id}-second.json"
                second = self.prefix.run([self.probe, probe_id, "window", windows_path(self.prefix, second_result), "0"],
                                         cwd=self.work)
                self.assertEqual(second.status, 0, second.stderr)
                self.assertEqual(json.loads(second_result.read_text())["decision"], "only-instance")
                self.assertEqual(json.loads(first_result.read_text())["received"], [])

if __name__ == "__main__":
    unittest.main()
