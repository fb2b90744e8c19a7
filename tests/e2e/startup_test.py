"""Start-up of the real VantorInstaller.exe under Wine: banner, choice of mode, option parsing and its
exit statuses, silent-mode validation, the feature line, and the log file every run opens.

The exe is copied into the prefix and started by its C:\\ path, so that the usage listing's first line
names a known path; every test runs it from a working folder of its own inside the prefix."""

import datetime
import os
import re
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "fixtures"))
import harness  # noqa: E402

SOURCE_EXE = os.environ.get("VANTOR_EXE", "")
EXE_FOLDER = "C:\\vantor-startup-test"
EXE = EXE_FOLDER + "\\VantorInstaller.exe"
KEY = "Startup-Key-7f1c9a2e5b"
BANNER = "=== Brightmoor Vantor Installer ==="
LOG_NAME = "installation.log"

USAGE = (
    f"Usage of {EXE}:\n"
    "  -f string\n"
    "    \tInstallation feature (NETWORK, REMOTE, ENDPOINT) (shorthand)\n"
    "  -feature string\n"
    "    \tInstallation feature (NETWORK, REMOTE, ENDPOINT)\n"
    "  -k string\n"
    "    \tInstallation key (shorthand)\n"
    "  -key string\n"
    "    \tInstallation key\n"
    "  -replace string\n"
    "    \tReplace Existing Installation (YES, Y, NO, N) (default \"N\")\n"
    "  -s\tRun in silent mode (CLI) (shorthand)\n"
    "  -silent\n"
    "    \tRun in silent mode (CLI)\n"
)

STAMP = r"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})"
SHARED_LOG_LINE = re.compile(r"\[(INFO|ERROR|DEBUG)\] " + STAMP + r" \S.*")
OPEN_FAILURE = re.compile(STAMP + r" Failed to open log file: open installation\.log: \S.*\n")

VALID_SILENT = ["-s", "-k", KEY, "-f", "NETWORK"]


class StartupTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not SOURCE_EXE:
            raise RuntimeError("VANTOR_EXE is not set; run the tests through ctest")
        harness.init_prefix()
        folder = harness.prefix_path(EXE_FOLDER)
        folder.mkdir(exist_ok=True)
        cls.addClassCleanup(shutil.rmtree, folder, True)
        shutil.copyfile(SOURCE_EXE, harness.prefix_path(EXE))

    def setUp(self):
        self.work = harness.work_folder(self, "startup-")

    def run_exe(self, args):
        return harness.run_wine(EXE, args, cwd=self.work)

    def log_text(self):
        log = self.work / LOG_NAME
        self.assertTrue(log.is_file(), f"every run should create {LOG_NAME} in its working folder")
        return log.read_text(encoding="utf-8", errors="replace")

    def assert_status(self, run, expected):
        self.assertEqual(run.status, expected,
                         f"the run should end with status {expected}\nstdout:\n{run.stdout}\nstderr:\n{run.stderr}")


class BannerTest(StartupTestCase):
    def test_banner_is_the_first_line_on_standard_output_in_both_modes(self):
        for mode, args in [("window mode", []), ("command-line mode", VALID_SILENT)]:
            with self.subTest(mode):
                run = self.run_exe(args)
                self.assertTrue(run.stdout.startswith(BANNER + "\n"),
                                f"in {mode} standard output should open with the banner, got:\n{run.stdout}")


class OptionSyntaxTest(StartupTestCase):
    def test_help_prints_only_the_usage_listing_on_standard_error_with_status_zero(self):
        for args in (["-h"], ["-help"], ["--help"]):
            with self.subTest(args=args):
                run = self.run_exe(args)
                self.assert_status(run, 0)
                self.assertEqual(run.stderr, USAGE, "standard error should hold the usage listing alone")
                self.assertEqual(run.stdout, BANNER + "\n", "standard output should hold the banner alone")
                self.assertEqual(self.log_text(), "", "a help request should write nothing to the log file")

    def test_syntax_error_prints_its_message_and_the_usage_listing_with_status_two(self):
        cases = [
            (["-x"], "flag provided but not defined: -x"),
            (["-k"], "flag needs an argument: -k"),
            (["-s=maybe"], 'invalid boolean value "maybe" for -s: parse error'),
            (["-=x"], "bad flag syntax: -=x"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = self.run_exe(args)
                self.assert_status(run, 2)
                self.assertEqual(run.stderr, message + "\n" + USAGE,
                                 "standard error should hold the message line, then the usage listing")
                self.assertEqual(run.stdout, BANNER + "\n", "standard output should hold the banner alone")
                self.assertEqual(self.log_text(), "", "a syntax error should write nothing to the log file")


class KeyInSyntaxErrorTest(StartupTestCase):
    def test_a_syntax_error_never_shows_the_key_in_any_spelling_it_was_typed_in(self):
        masked = "Star********"
        cases = [
            ("a key glued to -k", ["-k" + KEY], "flag provided but not defined: -k********"),
            ("a key glued to -key", ["-key" + KEY], "flag provided but not defined: -k********"),
            ("-key= with one hyphen too many, reported as rewritten", ["----key=" + KEY],
             "bad flag syntax: ---key=" + masked),
            ("a bad boolean repeating the key given before", ["-k", KEY, "-s=" + KEY],
             f'invalid boolean value "{masked}" for -s: parse error'),
            ("a bad boolean repeating the key given after", ["-s=" + KEY, "--key=" + KEY],
             f'invalid boolean value "{masked}" for -s: parse error'),
            ("an undefined option holding the key in another case", ["-" + KEY.upper(), "-k", KEY],
             "flag provided but not defined: -" + masked),
            ("an option without a key keeps its exact text", ["-x" + KEY[:4]], "flag provided but not defined: -xStar"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                run = self.run_exe(args)
                self.assert_status(run, 2)
                self.assertEqual(run.stderr, message + "\n" + USAGE)
                self.assertNotIn(KEY.lower(), (run.stdout + run.stderr).lower())
                self.assertEqual(self.log_text(), "")

    def test_control_and_format_characters_typed_in_an_option_are_shown_escaped(self):
        run = self.run_exe(["-x\x1b[2J\u202eexe.txt"])
        self.assert_status(run, 2)
        self.assertEqual(run.stderr, "flag provided but not defined: -x\\x1b[2J\\u202eexe.txt\n" + USAGE)


class SilentValidationTest(StartupTestCase):
    def test_first_failing_silent_check_is_reported_on_standard_output_with_status_one(self):
        missing_key = "Error: installation key is required in silent mode"
        bad_feature = "Error: invalid feature. Must be one of: NETWORK, REMOTE, ENDPOINT"
        bad_replace = "Error: invalid replace. Must be one of: YES, NO, Y, N"
        cases = [
            ("no key", ["-s"], missing_key),
            ("no key reported before a bad replace word", ["-s", "-f", "NETWORK", "-replace", "maybe"], missing_key),
            ("parsing stops at a lone word after -s", ["-s", "false", "-k", KEY], missing_key),
            ("lower-case feature word", ["-s", "-k", KEY, "-f", "network"], bad_feature),
            ("GENERIC is not an accepted word", ["-s", "-k", KEY, "-f", "GENERIC"], bad_feature),
            ("empty feature reported before a bad replace word", ["-s", "-k", KEY, "-replace", "maybe"], bad_feature),
            ("bad replace word", ["-s", "-k", KEY, "-f", "NETWORK", "-replace", "Maybe"], bad_replace),
        ]
        for name, args, error in cases:
            with self.subTest(name):
                run = self.run_exe(args)
                self.assert_status(run, 1)
                self.assertEqual(run.stdout, f"{BANNER}\n{error}\n",
                                 "standard output should hold the banner and the one error line")
                self.assertEqual(run.stderr, "", "standard error should stay empty")


class FeatureLineTest(StartupTestCase):
    # The installation that follows the feature line is not part of start-up: its status is not checked.
    def test_feature_line_names_the_agent_type_in_silent_mode_and_the_word_as_typed_otherwise(self):
        cases = [
            ("silent NETWORK", VALID_SILENT, "Installing NETWORK_SCANNER feature..."),
            ("silent ENDPOINT, double-hyphen options and replace yes",
             ["--silent", "--key=" + KEY, "--feature", "ENDPOINT", "--replace", "yes"],
             "Installing GENERIC_AGENT feature..."),
            ("not silent, lower-case word", ["-f", "network", "-replace", "maybe"], "Installing network feature..."),
            ("not silent, word outside the table", ["-k", KEY, "-f", "Custom"], "Installing Custom feature..."),
            ("not silent, empty feature", ["-f", ""], "Installing  feature..."),
        ]
        for name, args, line in cases:
            with self.subTest(name):
                run = self.run_exe(args)
                self.assertEqual(run.stdout.splitlines()[:2], [BANNER, line],
                                 f"the feature line should follow the banner; stdout:\n{run.stdout}")

    def test_a_feature_word_typed_with_controls_is_shown_escaped_on_the_console_and_in_the_log(self):
        run = self.run_exe(["-k", KEY, "-f", "NET\x1b[31mWORK\u202e\t"])
        escaped = "NET\\x1b[31mWORK\\u202e\\t"
        self.assertEqual(run.stdout.splitlines()[:2], [BANNER, f"Installing {escaped} feature..."])
        start = f"Starting installation - Key: Star********, Feature: {escaped}"
        for where, text in (("console", run.stdout), ("log", self.log_text())):
            with self.subTest(where):
                self.assertRegex(text, r"\[INFO\] " + STAMP + " " + re.escape(start) + "\n")
                self.assertNotIn("\x1b", text)
                self.assertNotIn("\u202e", text)

    def test_a_first_argument_that_is_not_an_option_stops_parsing_so_the_run_is_not_silent(self):
        run = self.run_exe(["install", "-s", "-k", KEY])
        self.assertEqual(run.stdout.splitlines()[:2], [BANNER, "Installing  feature..."],
                         "nothing after the word should be parsed, and the empty key should not be refused")
        self.assertNotIn("Error:", run.stdout, "silent-mode validation should not have run")


class LogFileTest(StartupTestCase):
    def test_log_file_is_created_in_the_working_folder_and_appended_to_by_each_run(self):
        earlier = "[INFO] 2020/01/02 03:04:05 a line from an earlier run\n"
        (self.work / LOG_NAME).write_text(earlier, encoding="utf-8")
        first = self.run_exe(VALID_SILENT)
        after_first = self.log_text()
        second = self.run_exe(VALID_SILENT)
        after_second = self.log_text()
        runs = f"\nfirst run: {first}\nsecond run: {second}"

        self.assertFalse(harness.prefix_path(EXE_FOLDER + "\\" + LOG_NAME).exists(),
                         "the log file belongs in the working folder, not beside the exe")
        self.assertTrue(after_first.startswith(earlier), "the first run should keep the earlier line" + runs)
        self.assertGreater(len(after_first), len(earlier), "the first run should have added lines" + runs)
        self.assertTrue(after_second.startswith(after_first), "the second run should keep the first run's lines" + runs)
        self.assertGreater(len(after_second), len(after_first), "the second run should have added lines" + runs)

    def test_shared_logger_lines_carry_prefix_date_and_time_and_go_to_console_and_file_alike(self):
        before = datetime.datetime.now().replace(microsecond=0) - datetime.timedelta(seconds=2)
        run = self.run_exe(VALID_SILENT)
        after = datetime.datetime.now() + datetime.timedelta(seconds=2)

        lines = self.log_text().splitlines()
        self.assertTrue(any(line.startswith("[ERROR] ") for line in lines),
                        f"a failed installation should leave an [ERROR] line in the log:\n{lines}")
        # "Unable to contact the server." carries a line break: its second line has no prefix of its own.
        continuation = "Please try again later or contact support."
        for line in (line for line in lines if line != continuation):
            match = SHARED_LOG_LINE.fullmatch(line)
            self.assertIsNotNone(match, f"log line {line!r} should read [LEVEL] yyyy/mm/dd hh:mm:ss message")
            stamp = datetime.datetime.strptime(match.group(2), "%Y/%m/%d %H:%M:%S")
            self.assertTrue(before <= stamp <= after, f"log line {line!r} should carry the local time of the run")
        errors_on_console = [line for line in run.stderr.splitlines() if line.startswith("[ERROR] ")]
        errors_in_file = [line for line in lines if line.startswith("[ERROR] ")]
        self.assertEqual(errors_on_console, errors_in_file,
                         "every [ERROR] line should reach standard error and the log file alike")

    def test_a_log_file_that_cannot_be_opened_stops_the_run_before_the_banner(self):
        (self.work / LOG_NAME).mkdir()
        for mode, args in [("window mode", []), ("command-line mode", VALID_SILENT)]:
            with self.subTest(mode):
                run = self.run_exe(args)
                self.assert_status(run, 1)
                self.assertIsNotNone(OPEN_FAILURE.fullmatch(run.stderr),
                                     f"standard error should hold exactly the one failure line, got:\n{run.stderr}")
                self.assertEqual(run.stdout, "", "nothing, not even the banner, should reach standard output")

    def test_a_log_file_that_is_a_link_is_refused_and_its_target_left_alone(self):
        # Wine shows a hard link's count, and a symbolic link to a folder as a reparse point; a symbolic
        # link to a file it follows silently, so that case is covered by the refusal rule's unit test.
        target_file = self.work / "system-file.txt"
        target_folder = self.work / "system-folder"
        cases = [
            ("a hard link", lambda log: os.link(target_file, log),
             "it has 2 hard links; refusing to write through a link"),
            ("a symbolic link to a folder", lambda log: log.symlink_to(target_folder, target_is_directory=True),
             "it is a link (a reparse point); refusing to write through it"),
        ]
        for name, plant, reason in cases:
            with self.subTest(name):
                target_file.write_text("sentinel\n")
                target_folder.mkdir(exist_ok=True)
                log = self.work / LOG_NAME
                plant(log)
                try:
                    run = self.run_exe(VALID_SILENT)
                finally:
                    log.unlink()
                self.assert_status(run, 1)
                self.assertRegex(run.stderr, STAMP + r" Failed to open log file: open installation\.log: " +
                                 re.escape(reason) + "\n$")
                self.assertEqual(run.stdout, "")
                self.assertEqual(target_file.read_text(), "sentinel\n", "the link's target must stay untouched")
                self.assertEqual(list(target_folder.iterdir()), [])

    def test_the_installation_key_never_appears_in_the_log_file_or_on_the_console(self):
        for name, args in [("silent", VALID_SILENT), ("not silent", ["--key=" + KEY, "-f", "NETWORK"])]:
            with self.subTest(name):
                run = self.run_exe(args)
                self.assertNotIn(KEY, self.log_text(), "the key should never reach the log file in clear")
                self.assertNotIn(KEY, run.stdout + run.stderr, "the key should never reach the console in clear")


if __name__ == "__main__":
    unittest.main()
