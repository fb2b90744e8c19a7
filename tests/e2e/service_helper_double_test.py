"""The service helper double and the uninstall script double that test packages carry, driven the way
the installer and an administrator drive them under Wine, through the helpers later end-to-end tests
use (wine_services.py)."""

import os
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "fixtures"))
import harness  # noqa: E402
import wine_services  # noqa: E402


class ServiceDoublesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.init_prefix()

    def setUp(self):
        self.work = harness.work_folder(self, "service doubles ")
        self.agent = self.work / "cpe" / "Agent"
        self.agent.mkdir(parents=True)
        shutil.copyfile(wine_services.service_helper_double(), self.agent / "ServiceEx.exe")
        self.helper = harness.windows_path(self.agent / "ServiceEx.exe")
        self.enterContext(wine_services.wineserver_kept_alive())
        self.prefix = f"VantorDoubleTest{os.getpid()} "

    def install(self, name):
        run = harness.run_wine(self.helper, ["install", name])
        self.assertEqual(run.status, 0, f"installing {name!r} failed:\n{run.stderr}")

    def test_installed_services_start_and_the_uninstall_script_stops_and_deletes_them(self):
        scan, update = self.prefix + "scan & %PATH% ^ !x!", self.prefix + "update"
        self.enterContext(wine_services.removed_services(scan, update))
        self.install(scan)
        self.install(update)
        self.assertEqual(wine_services.service_state(scan), "STOPPED")
        self.assertEqual(wine_services.service_state(update), "STOPPED")

        described = harness.run_wine("sc", ["description", scan, "Manages Security Scans."])
        self.assertEqual(described.status, 0, described.stderr)
        self.assertEqual(wine_services.service_description(scan), "Manages Security Scans.")
        self.assertIsNone(wine_services.service_description(update))

        started = harness.run_wine("sc", ["start", scan])
        self.assertEqual(started.status, 0, started.stderr)
        self.assertEqual(wine_services.await_service_state(scan, "RUNNING"), "RUNNING")
        self.install(scan)  # over an existing service: re-pointed, still running
        self.assertEqual(wine_services.service_state(scan), "RUNNING")

        calls = wine_services.helper_calls(self.agent)
        self.assertEqual([c for c in calls if c[0] == "install"],
                         [["install", scan], ["install", update], ["install", scan]])
        self.assertIn(["run"], calls, "the service should have run the double")

        uninstaller = self.work / "cpe" / "Uninstaller"
        uninstaller.mkdir()
        (uninstaller / "scanner_uninstall.bat").write_bytes(wine_services.uninstall_script_double())
        (uninstaller / "services.txt").write_bytes(wine_services.services_file([scan, update]))
        script = harness.windows_path(uninstaller / "scanner_uninstall.bat")
        ran = harness.run_wine("cmd", ["/c", script])
        self.assertEqual(ran.status, 0, ran.stdout + ran.stderr)
        self.assertIsNone(wine_services.await_service_state(scan, None), "the scanning service should be gone")
        self.assertIsNone(wine_services.await_service_state(update, None), "the update service should be gone")
        self.assertEqual((uninstaller / "scanner_uninstall.ran").read_bytes(), b"ran\r\n")

    def test_a_name_the_service_manager_refuses_fails_with_a_message(self):
        name = self.prefix + "bad\\name"
        run = harness.run_wine(self.helper, ["install", name])
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.startswith(f"create service {name}: "), run.stderr)
        self.assertIsNone(wine_services.service_state(name))

    def test_the_uninstall_script_double_refuses_names_it_cannot_pass_on(self):
        with self.assertRaises(ValueError):
            wine_services.services_file(['a "quoted" name'])


if __name__ == "__main__":
    unittest.main()
