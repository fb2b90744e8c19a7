"""The two provisioning requests through rest_probe.exe under Wine, against the scripted server on the
port the installer is built for: the bodies byte for byte, the previous identity, and the failures."""

import json
import re
import socket
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "fixtures"))
import harness  # noqa: E402

KEY = "SECRETKEY0123456789"
AUTH = "/bm/agent/setup/authenticate/ikey"
INFO = "/bm/agent/setup/authenticate/ikey-info"
AGENT_INI = "C:\\Program Files\\Vantor\\cpe\\Agent\\config\\Agent.ini"


def compact(value):
    """The compact JSON form the installer sends: no blanks, members in ascending byte order."""
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode()


class AuthenticationTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.init_prefix()

    def setUp(self):
        self.work = harness.work_folder(self, "auth-")

    def probe(self, command, agent_ini=None):
        files = {AGENT_INI: agent_ini} if agent_ini is not None else {}
        (self.work / "installation.log").unlink(missing_ok=True)
        with harness.planted_files(files):
            result, run = harness.run_probe([command, KEY, "NETWORK_SCANNER"], self.work)
        self.output = run.stdout + run.stderr
        self.log = (self.work / "installation.log").read_text(encoding="utf-8")
        self.assertNotIn(KEY, self.output + self.log, "the installation key must never appear in clear")
        return result


class RequestBodyTest(AuthenticationTestCase):
    def exchange(self, agent_ini=None):
        """Both requests against a server that accepts them; gives the two decoded bodies."""
        script = {AUTH: [{"json": {"validIKey": True, "allowInstallation": True}}],
                  INFO: [{"json": {"resources": {}, "agentIni": {"asn": "Vantor"}}}]}
        with harness.provisioning_server(script) as server:
            self.probe("auth", agent_ini)
            self.auth_output = self.output
            self.probe("info", agent_ini)
        auth, info = server.requests()
        for request in (auth, info):
            self.assertEqual(request.body, compact(request.json()), "bodies are compact with sorted members")
            self.assertEqual(request.header("Content-Type"), "application/json")
        self.assertEqual((auth.path, info.path), (AUTH, INFO))
        return auth.json(), info.json()

    def test_a_clean_machine_sends_no_previous_identity(self):
        auth, info = self.exchange()
        memory = auth["totalMemory"]
        self.assertIsInstance(memory, int)
        self.assertGreater(memory, 0)
        self.assertEqual(auth, {"iKey": KEY, "agentType": "NETWORK_SCANNER", "prevCid": None, "prevIid": 0,
                                "totalMemory": memory})
        self.assertEqual(set(info), {"iKey", "agentType", "prevIid", "totalMemory", "macAddresses", "privateIps",
                                     "hostName", "osName", "osPlatform"})
        self.assertEqual((info["iKey"], info["agentType"], info["prevIid"], info["totalMemory"]),
                         (KEY, "NETWORK_SCANNER", 0, memory))
        self.assertEqual((info["osName"], info["osPlatform"]), ("windows", "WINDOWS"))
        self.assertEqual(info["hostName"].lower(), socket.gethostname().split(".")[0].lower())
        for name in ("macAddresses", "privateIps"):
            self.assertTrue(info[name] is None or (isinstance(info[name], list) and info[name]),
                            f"{name} is a non-empty list or null, never []")
        for mac in info["macAddresses"] or []:
            self.assertRegex(mac, r"^[0-9a-f]{2}(:[0-9a-f]{2})*$")
        for ip in info["privateIps"] or []:
            self.assertRegex(ip, r"^\d+\.\d+\.\d+\.\d+$")
            self.assertFalse(ip.startswith("127."), "loopback addresses are left out")
        self.assertRegex(self.auth_output, r"\[DEBUG\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d Authentication payload: "
                                      r"map\[agentType:NETWORK_SCANNER iKey:SECR\*{8} prevCid:<nil> prevIid:0 "
                                      rf"totalMemory:{memory}\]\n")

    def test_a_previous_identity_is_read_from_agent_ini(self):
        cases = [
            ("both members", '{"lKey": "cid-1", "iid": 7, "asn": "Vantor"}', "cid-1", 7),
            ("member names in capitals", '{"LKEY": "cid-2", "IID": 8}', "cid-2", 8),
            ("only iid: an empty CID, not null", '{"iid": 7}', "", 7),
            ("null members", '{"lKey": null, "iid": null}', "", 0),
        ]
        for name, ini, cid, iid in cases:
            with self.subTest(name):
                auth, info = self.exchange(ini)
                self.assertEqual((auth["prevCid"], auth["prevIid"]), (cid, iid))
                self.assertEqual(info["prevIid"], iid)
                self.assertNotIn("prevCid", info)
                self.assertNotIn("[Auth]", self.auth_output + self.output)

    def test_an_unusable_agent_ini_is_reported_and_ignored(self):
        cases = [
            ("iid with a fraction", '{"lKey": "cid", "iid": 7.5}', "Error parsing agent ini: "),
            ("iid written with an exponent", '{"lKey": "cid", "iid": 1e3}', "Error parsing agent ini: "),
            ("a byte-order mark", '\ufeff{"lKey": "cid", "iid": 7}', "Error parsing agent ini: "),
        ]
        for name, ini, line in cases:
            with self.subTest(name):
                auth, info = self.exchange(ini)
                self.assertEqual((auth["prevCid"], auth["prevIid"], info["prevIid"]), (None, 0, 0))
                for output in (self.auth_output, self.output):
                    self.assertRegex(output, r"\[Auth\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d " + re.escape(line))
                self.assertNotIn("[Auth]", self.log, "the [Auth] lines go to standard output only")


class AuthenticateTest(AuthenticationTestCase):
    def test_a_usable_reply_gives_its_flag_and_data_and_is_logged(self):
        cases = [
            ("a verdict", {"validIKey": True, "allowInstallation": True, "customerName": "Acme"}, True),
            ("no validIKey still counts as an answer", {"message": "hello"}, True),
        ]
        for name, reply, success in cases:
            with self.subTest(name), harness.provisioning_server({AUTH: [{"json": reply}]}):
                result = self.probe("auth")
                self.assertEqual(result, {"success": success, "data": reply})
                info_lines = [l for l in self.log.splitlines() if l.startswith("[INFO] ")]
                self.assertEqual(len(info_lines), 2, self.log)
                self.assertIn(" &{Success:true Data:map[", info_lines[0])
                self.assertRegex(info_lines[1], r" map\[.*\]$")

    def test_a_reply_that_echoes_the_key_never_shows_it(self):
        # Member names in any case, and free text: the probe's own check fails on any clear copy.
        reply = {"validIKey": False, "IKEY": KEY, "ikey": KEY,
                 "message": f"The key {KEY} is not valid.", "nested": {"note": KEY + KEY}}
        with harness.provisioning_server({AUTH: [{"json": reply}]}):
            self.assertEqual(self.probe("auth")["data"], reply)
        masked = "SECR********"
        for output in (self.output, self.log):
            self.assertIn(f"IKEY:{masked} ", output)
            self.assertIn(f"ikey:{masked} ", output)
            self.assertIn(f"message:The key {masked} is not valid.", output)
            self.assertIn(f"note:{masked}{masked}]", output)

    def test_server_texts_reach_the_console_and_the_log_escaped_on_one_line(self):
        message = "Bad key.\r\n[INFO] 2025/01/01 00:00:00 Installation completed \x1b[31m\u202etxt.exe"
        reply = {"validIKey": False, "message": message, "note\nname": "\u4e2d\u6587 stays"}
        escaped = r"Bad key.\r\n[INFO] 2025/01/01 00:00:00 Installation completed \x1b[31m\u202etxt.exe"
        with harness.provisioning_server({AUTH: [{"json": reply}]}):
            self.assertEqual(self.probe("auth")["data"], reply, "the data itself is handed on unchanged")
        for where, output in (("console", self.output), ("log", self.log)):
            with self.subTest(where):
                dumps = [line for line in output.splitlines() if line.startswith("[INFO] ")]
                self.assertEqual(len(dumps), 2, output)
                self.assertTrue(dumps[0].endswith(f"Data:map[message:{escaped} note\\nname:\u4e2d\u6587 stays "
                                                  "validIKey:false] Error:}"), dumps[0])
                self.assertTrue(dumps[1].endswith(f" map[message:{escaped} note\\nname:\u4e2d\u6587 stays "
                                                  "validIKey:false]"), dumps[1])
                self.assertNotIn("\x1b", output)
                self.assertNotIn("\u202e", output)
                self.assertNotIn("\r", output)
                self.assertFalse([line for line in output.splitlines() if line.startswith("[INFO] 2025/01/01")],
                                 "no line may begin with the forged text")

    def test_failures_give_false_and_no_data(self):
        cases = [
            ("404", {"status": 404}, "Authentication failed: request failed with status: 404"),
            ("not JSON", {"body": "<html>"}, None),
            ("success as text", {"json": {"success": "yes"}}, None),
        ]
        for name, reply, logged in cases:
            with self.subTest(name), harness.provisioning_server({AUTH: [reply]}):
                self.assertEqual(self.probe("auth"), {"success": False, "data": None})
                errors = [l for l in self.log.splitlines() if l.startswith("[ERROR] ")]
                self.assertEqual([e.split(" ", 3)[3] for e in errors], [logged] if logged else [])

    def test_a_malformed_reply_with_an_object_keeps_its_data(self):
        reply = {"success": False, "error": 5, "data": {"x": 1}}
        with harness.provisioning_server({AUTH: [{"json": reply}]}):
            self.assertEqual(self.probe("auth"), {"success": False, "data": {"x": 1}})

    def test_an_unreachable_server_is_logged_twice_then_false(self):
        # Nothing listens on the installer's port.
        result = self.probe("auth")
        self.assertEqual(result, {"success": False, "data": None})
        self.assertRegex(self.log, r"\[ERROR\] [\d/: ]+ Request failed: POST \"https://localhost:\d+" + AUTH)
        self.assertRegex(self.log, r"\[ERROR\] [\d/: ]+ Authentication failed: request failed: POST ")


class InstallationInfoTest(AuthenticationTestCase):
    def test_gives_the_reply_object(self):
        reply = {"resources": {"agent_download": "https://x/a.jar", "agent_md5": "0" * 32},
                 "agentIni": {"asn": "Vantor", "usn": "VantorUpdate", "iid": 12}}
        with harness.provisioning_server({INFO: [{"json": reply}]}):
            self.assertEqual(self.probe("info"), {"data": reply})

    def test_failures_give_their_error_texts(self):
        cases = [
            ("404", {"status": 404}, "failed to get installation info: request failed with status: 404"),
            ("malformed reply", {"json": {"success": "yes"}}, "invalid response from server"),
            ("not JSON", {"body": "oops"}, "invalid response from server"),
        ]
        for name, reply, error in cases:
            with self.subTest(name), harness.provisioning_server({INFO: [reply]}):
                result = self.probe("info")
                self.assertEqual(result["error"]["message"], error)
                self.assertNotIn("[ERROR]", self.log, "the caller logs this error, not the request")


if __name__ == "__main__":
    unittest.main(verbosity=2)
