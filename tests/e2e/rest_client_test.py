"""The REST client against the scripted HTTPS server, through rest_probe.exe under Wine: what it sends,
what it gives back for every kind of reply, and what it logs."""

import base64
import concurrent.futures
import hashlib
import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "fixtures"))
import harness  # noqa: E402

KEY = "SECRETKEY0123456789"
PATH = "/bm/agent/setup/authenticate/ikey"
LIMIT_MS = 30000
# How long past the limit a request may take to give up: waking up, closing the request, returning.
LIMIT_SLACK_MS = 5000


def file_md5(path):
    digest = hashlib.md5()
    with open(path, "rb") as file:
        while piece := file.read(1 << 20):
            digest.update(piece)
    return digest.hexdigest()


class ProbeRun:
    def __init__(self, result, output):
        self.result = result
        self.output = output

    @property
    def error(self):
        return self.result.get("error", {}).get("message")

    @property
    def response(self):
        return self.result.get("response")

    @property
    def elapsed_ms(self):
        """How long the operation itself took, measured inside the program."""
        return self.result["elapsedMs"]


class RestClientTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.init_prefix()

    def setUp(self):
        self.work = harness.work_folder(self, "rest-")

    def probe(self, *args, timeout=120, work=None):
        work = work or self.work
        result, run = harness.run_probe(args, work, timeout=timeout)
        output = run.stdout + run.stderr
        self.assertNotIn(KEY, output, "the installation key must never appear in clear")
        log = (work / "installation.log").read_text(encoding="utf-8", errors="replace")
        self.assertNotIn(KEY, log, "the installation key must never reach the log file")
        return ProbeRun(result, output)

    def post(self, server_url, payload=None, timeout=120, work=None):
        work = work or self.work
        payload_file = work / "payload.json"
        payload_file.write_text(json.dumps(payload if payload is not None else {"iKey": KEY, "prevIid": 0}))
        return self.probe("post", server_url, PATH, harness.windows_path(payload_file), timeout=timeout, work=work)

    def side_by_side(self, jobs):
        """Runs `jobs` ({name: callable}) at the same time, each of which waits out the better part of a
        minute; gives {name: its result}."""
        with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
            futures = {name: pool.submit(job) for name, job in jobs.items()}
            return {name: future.result() for name, future in futures.items()}


class PostTest(RestClientTestCase):
    def test_sends_compact_json_with_the_content_type_and_logs_it_masked(self):
        payload = {"iKey": KEY, "agentType": "NETWORK_SCANNER", "prevCid": None, "prevIid": 0,
                   "totalMemory": 16384, "z": "<&>"}
        with harness.provisioning_server({PATH: [{"json": {"validIKey": True}}]}, port=0) as server:
            run = self.post(server.url(), payload)
        [request] = server.requests()
        self.assertEqual(request.method, "POST")
        self.assertEqual(request.path, PATH)
        self.assertEqual(request.header("Content-Type"), "application/json")
        self.assertEqual(request.body, ('{"agentType":"NETWORK_SCANNER","iKey":"' + KEY + '","prevCid":null,'
                                        '"prevIid":0,"totalMemory":16384,"z":"\\u003c\\u0026\\u003e"}').encode())
        self.assertIn(f"[DEBUG] ", run.output)
        self.assertIn(f" Request URL: {server.url(PATH)}\n", run.output)
        self.assertIn(' Request payload: {"agentType":"NETWORK_SCANNER","iKey":"SECR********",', run.output)

    def test_replies_that_count_as_answers(self):
        cases = [
            ("only validIKey", {"json": {"validIKey": True}}, {"validIKey": True}),
            ("success false and an error text are just members",
             {"json": {"success": False, "error": "nope"}}, {"success": False, "error": "nope"}),
            ("JSON null is an empty object", {"body": "null"}, {}),
            ("members read at the top level", {"json": {"validIKey": True, "allowInstallation": True,
                                                        "customerName": "Acme"}},
             {"validIKey": True, "allowInstallation": True, "customerName": "Acme"}),
        ]
        for name, reply, data in cases:
            with self.subTest(name), harness.provisioning_server({PATH: [reply]}, port=0) as server:
                run = self.post(server.url())
                self.assertIsNone(run.error)
                self.assertEqual(run.response, {"success": True, "data": data, "error": ""})

    def test_bodies_that_are_not_a_reply_envelope_give_an_empty_response_without_error(self):
        cases = [
            ("not JSON", {"body": "<html>oops</html>"}, {"success": False, "data": None, "error": ""}),
            ("a JSON array", {"body": "[1,2]"}, {"success": False, "data": None, "error": ""}),
            ("success as text", {"json": {"success": "yes"}}, {"success": False, "data": None, "error": ""}),
            ("error not a text keeps the fitting members",
             {"json": {"success": True, "error": 5, "data": {"a": 1}}},
             {"success": True, "data": {"a": 1}, "error": ""}),
        ]
        for name, reply, response in cases:
            with self.subTest(name), harness.provisioning_server({PATH: [reply]}, port=0) as server:
                run = self.post(server.url())
                self.assertIsNone(run.error)
                self.assertEqual(run.response, response)

    def test_failures_give_their_error_texts(self):
        cases = [
            ("201 is not an answer", {"status": 201, "json": {}}, "request failed with status: 201"),
            ("204 is not an answer", {"status": 204}, "request failed with status: 204"),
            ("404", {"status": 404, "body": "missing"}, "request failed with status: 404"),
            ("a body cut short", {"json": {"validIKey": True, "pad": "x" * 5000}, "close_after": 100},
             "failed to read response body: "),
            ("a number beyond double range in an ignored member", {"body": '{"validIKey":true,"n":1e400}'},
             "failed to parse response: number overflow parsing '1e400'"),
            ("a body beyond the 8 MiB cap", {"generate": {"size": 9 * 1024 * 1024, "seed": "big"}},
             "failed to read response body: the reply body is larger than 8 MiB"),
            ("a good reply followed by a NUL byte and garbage",
             {"body_base64": base64.b64encode(b'{"validIKey":true}\0garbage').decode()}, None),
        ]
        for name, reply, error in cases:
            with self.subTest(name), harness.provisioning_server({PATH: [reply]}, port=0) as server:
                run = self.post(server.url())
                if error is None:
                    # Not JSON at all: the empty envelope, never the good reply before the NUL.
                    self.assertEqual(run.response, {"success": False, "data": None, "error": ""})
                    continue
                self.assertIsNone(run.response)
                self.assertTrue(run.error.startswith(error), run.error)
                self.assertNotIn("[ERROR]", run.output, "only a request without reply is logged here")

    def test_no_reply_is_logged_and_wrapped(self):
        with harness.provisioning_server({}, port=0) as server:
            url = server.url()
        # The server has stopped: nothing listens on its port any more.
        run = self.post(url)
        self.assertTrue(run.error.startswith(f'request failed: POST "{url}{PATH}": '), run.error)
        self.assertIn("[ERROR] ", run.output)
        self.assertIn(" Request failed: POST ", run.output)

    def test_an_untrusted_certificate_is_refused(self):
        with harness.provisioning_server({PATH: [{"json": {}}]}, port=0, untrusted=True) as server:
            run = self.post(server.url())
        self.assertTrue(run.error.startswith("request failed: "), run.error)
        self.assertEqual(server.requests(), [], "no request may reach an unverified server")

    def test_a_redirect_from_https_to_http_is_refused(self):
        with harness.provisioning_server({PATH: [{"status": 302, "headers": {"Location": "http://localhost:9/x"}}]},
                                         port=0) as server:
            run = self.post(server.url())
        self.assertTrue(run.error.startswith("request failed: "), run.error)
        # Windows' own text for the refused redirect, or ours where winhttp.dll has none, says why.
        self.assertIn("HTTPS to HTTP", run.error)

    def test_an_unencodable_payload_is_not_sent(self):
        with harness.provisioning_server({PATH: [{"json": {}}]}, port=0) as server:
            run = self.probe("post", server.url(), PATH, "NaN")
        self.assertTrue(run.error.startswith("failed to marshal payload: json: unsupported value: NaN"), run.error)
        self.assertIn(" Request payload: \n", run.output)
        self.assertIn(" Failed to marshal payload: json: unsupported value: NaN", run.output)
        self.assertEqual(server.requests(), [])

    def test_the_30_second_limit_covers_the_whole_exchange(self):
        cases = {
            "headers that never come in time": ({"delay": 40, "json": {}}, False, "request failed: "),
            "headers trickled a byte a second": ({"json": {"validIKey": True},
                                                  "trickle_head": {"bytes": 1, "interval": 1}}, False,
                                                 "request failed: "),
            "a TLS handshake never answered": (None, True, "request failed: "),
            "a body trickled a byte a second": ({"body": "x" * 200, "trickle": {"bytes": 1, "interval": 1}}, False,
                                                "failed to read response body: "),
        }

        def post_to(reply, silent):
            work = harness.work_folder(self, "rest-limit-")
            with harness.provisioning_server({PATH: [reply]} if reply else {}, port=0, lifetime=90,
                                             silent=silent) as server:
                return server, self.post(server.url(), timeout=80, work=work)

        runs = self.side_by_side({name: (lambda r=reply, q=silent: post_to(r, q))
                                  for name, (reply, silent, _) in cases.items()})
        for name, (_, _, error) in cases.items():
            server, run = runs[name]
            with self.subTest(name):
                self.assertEqual(run.error, f'{error}POST "{server.url(PATH)}": the 30-second time limit was exceeded')
                self.assertGreaterEqual(run.elapsed_ms, LIMIT_MS)
                self.assertLess(run.elapsed_ms, LIMIT_MS + LIMIT_SLACK_MS, "the limit is a deadline, not per phase")
        self.assertEqual(runs["a TLS handshake never answered"][0].requests(), [])


class DownloadTest(RestClientTestCase):
    def test_writes_the_body_and_replaces_an_existing_file(self):
        size = 3 * 1024 * 1024 + 7
        target = self.work / "Agent.jar"
        target.write_bytes(b"old content that is longer than nothing" * 200000)
        with harness.provisioning_server({"/agent.jar": [{"generate": {"size": size, "seed": "a"}}]},
                                         port=0) as server:
            run = self.probe("download", server.url("/agent.jar"), harness.windows_path(target))
        self.assertNotIn("error", run.result)
        self.assertEqual(target.stat().st_size, size)
        self.assertEqual(file_md5(target), harness.generated_md5(size, "a"))
        self.assertIn(f" Downloading: {server.url('/agent.jar')}\n", run.output)
        self.assertIn(f" Path: {harness.windows_path(target)}\n", run.output)
        self.assertEqual(server.requests()[0].method, "GET")

    def test_follows_a_redirect_that_stays_on_https(self):
        target = self.work / "agent.jar"
        with harness.provisioning_server({"/a": [{"status": 302, "headers": {"Location": "/moved"}}],
                                          "/moved": [{"body": "agent bytes"}]}, port=0) as server:
            run = self.probe("download", server.url("/a"), harness.windows_path(target))
        self.assertNotIn("error", run.result)
        self.assertEqual(target.read_bytes(), b"agent bytes")
        self.assertEqual([(r.method, r.path) for r in server.requests()], [("GET", "/a"), ("GET", "/moved")])

    def test_a_status_other_than_200_creates_no_file(self):
        target = self.work / "jre.zip"
        with harness.provisioning_server({"/jre.zip": [{"status": 404, "body": "no"}]}, port=0) as server:
            run = self.probe("download", server.url("/jre.zip"), harness.windows_path(target))
        self.assertEqual(run.error, "download failed with status: 404")
        self.assertFalse(target.exists())

    def test_has_no_overall_time_limit_but_gives_up_on_a_stalled_body(self):
        def download(reply, silent=False):
            work = harness.work_folder(self, "rest-slow-")
            target = work / "agent.jar"
            with harness.provisioning_server({"/agent.jar": [reply]}, port=0, lifetime=100,
                                             silent=silent) as server:
                run = self.probe("download", server.url("/agent.jar"), harness.windows_path(target), timeout=90,
                                 work=work)
            return server, target, run

        runs = self.side_by_side({
            "slow": lambda: download({"body": "y" * 40, "trickle": {"bytes": 1, "interval": 1}}),
            "stalled": lambda: download({"body": "z" * 10, "trickle": {"bytes": 1, "interval": 85}}),
            "no reply": lambda: download({"body": "never sent"}, silent=True),
        })
        _, target, run = runs["slow"]
        self.assertNotIn("error", run.result)
        self.assertGreater(run.elapsed_ms, LIMIT_MS, "the whole body took longer than a request may")
        self.assertEqual(target.read_bytes(), b"y" * 40)

        # WinHTTP's own per-phase time-out ends a connection that goes silent, long before the server
        # would speak again.
        server, target, run = runs["stalled"]
        self.assertTrue(run.error.startswith(f'GET "{server.url("/agent.jar")}": '), run.error)
        self.assertNotIn("time limit", run.error)
        self.assertLess(run.elapsed_ms, 60000)

        # A server that never completes the TLS handshake gets a minute for its reply, then no more.
        server, target, run = runs["no reply"]
        self.assertEqual(run.error, f'GET "{server.url("/agent.jar")}": the 60-second time limit was exceeded')
        self.assertGreaterEqual(run.elapsed_ms, 60000)
        self.assertLess(run.elapsed_ms, 60000 + LIMIT_SLACK_MS)
        self.assertFalse(target.exists())

    def test_failures_give_the_underlying_error(self):
        with harness.provisioning_server({"/cpe.zip": [{"generate": {"size": 300000, "seed": "c"},
                                                         "close_after": 100000}],
                                          "/ok": [{"body": "data"}]}, port=0) as server:
            cut = self.work / "cut.zip"
            run = self.probe("download", server.url("/cpe.zip"), harness.windows_path(cut))
            self.assertTrue(run.error.startswith('GET "'), run.error)
            self.assertTrue(cut.exists(), "a partly written file stays")
            self.assertLess(cut.stat().st_size, 300000)

            missing = harness.windows_path(self.work / "no-such-folder" / "x.zip")
            run = self.probe("download", server.url("/ok"), missing)
            self.assertTrue(run.error.startswith(f"open {missing}: "), run.error)
            stopped = server.url("/ok")
        run = self.probe("download", stopped, harness.windows_path(self.work / "y"))
        self.assertTrue(run.error.startswith(f'GET "{stopped}": '), run.error)
        self.assertNotIn("[ERROR]", run.output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
