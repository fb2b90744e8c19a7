"""Checks what VantorInstaller.exe carries in its own file: headers, imports, manifest, version block, icon.

Reads the file named by VANTOR_EXE directly; nothing is run under Wine.
"""

import functools
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures"))

import pe_reader  # noqa: E402
from pe_reader import RT_GROUP_ICON, RT_ICON, RT_MANIFEST, RT_VERSION  # noqa: E402

MAKE_ICON = Path(__file__).resolve().parents[2] / "cmake" / "make_icon.py"

# DLLs that Windows 7 and later always map from System32 (the KnownDLLs list). An elevated installer is
# often started from a Downloads folder: any other DLL named in the import table would be searched for
# there first, and a planted copy would run with administrator rights before main.
KNOWN_DLLS = {
    "kernel32", "user32", "gdi32", "advapi32", "shell32", "shlwapi", "ole32", "oleaut32", "comdlg32",
    "imm32", "msvcrt", "ws2_32", "rpcrt4", "sechost", "setupapi", "psapi", "normaliz", "nsi", "wldap32",
    "imagehlp", "msctf", "clbcatq", "difxapi", "lpk", "usp10",
}

NS = {
    "v1": "urn:schemas-microsoft-com:asm.v1",
    "v3": "urn:schemas-microsoft-com:asm.v3",
    "compat": "urn:schemas-microsoft-com:compatibility.v1",
    "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
    "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
}

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}

LANGUAGE_NEUTRAL = 0
LANGUAGE_EN_US = 1033
CODE_PAGE_UTF16 = 1200


@functools.cache
def executable():
    path = os.environ.get("VANTOR_EXE")
    if not path:
        raise RuntimeError("VANTOR_EXE is not set; run this test through ctest")
    return pe_reader.PeFile.open(path)


def not_known_dlls(names):
    """The names among `names` that are not KnownDLLs. Windows adds ".dll" to a name without an extension."""
    def base(name):
        lower = name.lower()
        return lower[:-4] if lower.endswith(".dll") else lower
    return [name for name in names if base(name) not in KNOWN_DLLS]


class ExecutableHeaders(unittest.TestCase):
    def test_is_a_64_bit_windows_gui_program_for_windows_7_and_later(self):
        exe = executable()
        cases = [
            ("the optional header magic (PE32+)", exe.magic, 0x20B),
            ("the machine type (x86-64)", exe.machine, 0x8664),
            ("the subsystem (Windows GUI)", exe.subsystem, 2),
            ("the subsystem version (Windows 7)", exe.subsystem_version, (6, 1)),
        ]
        for what, actual, expected in cases:
            with self.subTest(what):
                self.assertEqual(actual, expected, f"{what} should be {expected!r}")


class ExecutableImports(unittest.TestCase):
    def test_imports_only_dlls_that_windows_maps_from_system32(self):
        imports = executable().imported_dlls()
        self.assertTrue(imports, "the executable should have an import table")
        offenders = not_known_dlls(imports)
        self.assertEqual(offenders, [], f"the executable imports {', '.join(offenders)}, which Windows "
                                        "would search for beside the executable first; load it at run time "
                                        "from System32 instead")

    def test_delay_loads_no_dll_outside_known_dlls(self):
        offenders = not_known_dlls(executable().delay_imported_dlls())
        self.assertEqual(offenders, [], f"the executable delay-loads {', '.join(offenders)}, which the loader "
                                        "would search for beside the executable first")


class ManifestResource(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        manifests = executable().find_resources(RT_MANIFEST)
        cls.manifests = manifests
        cls.root = ElementTree.fromstring(manifests[0].data) if len(manifests) == 1 else None

    def setUp(self):
        if self.root is None:
            self.fail(f"the executable should carry exactly one manifest, not {len(self.manifests)}")

    def only(self, path):
        """The single element at `path` below the root; fails unless there is exactly one."""
        found = self.root.findall(path, NS)
        self.assertEqual(len(found), 1, f"the manifest should have exactly one element at {path}")
        return found[0]

    def test_is_resource_1_in_us_english(self):
        self.assertEqual((self.manifests[0].name, self.manifests[0].language), (1, LANGUAGE_EN_US),
                         "the manifest should be resource 1 in language 1033")

    def test_root_is_a_version_1_assembly(self):
        self.assertEqual(self.root.tag, f"{{{NS['v1']}}}assembly", "the manifest root should be an asm.v1 assembly")
        self.assertEqual(self.root.get("manifestVersion"), "1.0", "the manifest version should be 1.0")

    def test_attributes_have_the_required_values(self):
        identity = "v1:assemblyIdentity"
        level = "v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel"
        controls = "v1:dependency/v1:dependentAssembly/v1:assemblyIdentity"
        cases = [
            (identity, "type", "win32"),
            (identity, "version", "1.0.0.0"),
            (identity, "processorArchitecture", "*"),
            (level, "level", "requireAdministrator"),
            (level, "uiAccess", "false"),
            (controls, "type", "win32"),
            (controls, "name", "Microsoft.Windows.Common-Controls"),
            (controls, "version", "6.0.0.0"),
            (controls, "processorArchitecture", "*"),
            (controls, "publicKeyToken", "6595b64144ccf1df"),
            (controls, "language", "*"),
        ]
        for path, attribute, expected in cases:
            with self.subTest(f"{path} {attribute}"):
                self.assertEqual(self.only(path).get(attribute), expected,
                                 f"{attribute} of {path} should be {expected!r}")

    def test_assembly_identity_has_a_name(self):
        self.assertTrue(self.only("v1:assemblyIdentity").get("name", "").strip(),
                        "the assembly identity should have a name")

    def test_declares_dpi_awareness_in_both_settings_namespaces(self):
        settings = "v3:application/v3:windowsSettings/"
        cases = [
            (settings + "ws2005:dpiAware", "true"),
            (settings + "ws2016:dpiAwareness", "permonitorv2,system"),
        ]
        for path, expected in cases:
            with self.subTest(path):
                self.assertEqual((self.only(path).text or "").strip(), expected,
                                 f"the text of {path} should be {expected!r}")

    def test_declares_windows_7_8_81_and_10_as_supported(self):
        path = "compat:compatibility/compat:application/compat:supportedOS"
        found = [e.get("Id") for e in self.root.findall(path, NS)]
        self.assertEqual(sorted(found), sorted(SUPPORTED_OS),
                         "the manifest should name each of the four supported systems exactly once")


class VersionResource(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.resources = executable().find_resources(RT_VERSION)

    def info(self):
        self.assertEqual(len(self.resources), 1, "the executable should carry exactly one version resource")
        return pe_reader.parse_version_info(self.resources[0].data)

    def test_is_language_neutral(self):
        self.info()
        self.assertEqual(self.resources[0].language, LANGUAGE_NEUTRAL,
                         "the version resource should be language neutral")

    def test_fixed_file_version_is_1_0_0_0(self):
        fixed = self.info().fixed
        self.assertEqual(fixed["signature"], pe_reader.FIXED_SIGNATURE,
                         "the fixed file info should carry its signature")
        version = (fixed["file_version_ms"] >> 16, fixed["file_version_ms"] & 0xFFFF,
                   fixed["file_version_ls"] >> 16, fixed["file_version_ls"] & 0xFFFF)
        self.assertEqual(version, (1, 0, 0, 0), "the file version should be 1.0.0.0")

    def test_strings_are_in_one_language_neutral_utf16_table(self):
        info = self.info()
        self.assertEqual(list(info.string_tables), ["000004b0"],
                         "the only string table should be 000004b0 (language neutral, code page 1200)")
        self.assertEqual(info.translations, [(LANGUAGE_NEUTRAL, CODE_PAGE_UTF16)],
                         "the translation should be language 0x0000 with code page 1200")

    def test_strings_have_the_product_values(self):
        table = self.info().string_tables.get("000004b0", {})
        cases = [
            ("ProductVersion", "1.0.0"),
            ("ProductName", "Vantor"),
            ("FileDescription", "Vantor"),
            ("CompanyName", "Brightmoor Inc."),
        ]
        for key, expected in cases:
            with self.subTest(key):
                self.assertEqual(table.get(key), expected, f"the version string {key} should be {expected!r}")


ICON_SIDE = 256


class IconResource(unittest.TestCase):
    def group(self):
        groups = executable().find_resources(RT_GROUP_ICON)
        self.assertEqual([g.name for g in groups], [3], "the executable should carry one icon group, with id 3")
        entries = pe_reader.parse_icon_group(groups[0].data)
        self.assertEqual(len(entries), 1, "the icon group should hold exactly one image")
        return entries[0]

    def image(self, entry):
        images = executable().find_resources(RT_ICON, entry.icon_id)
        self.assertEqual(len(images), 1, f"the icon group's image {entry.icon_id} should exist exactly once")
        return images[0].data

    def test_group_names_one_256_pixel_32_bit_image(self):
        entry = self.group()
        cases = [
            ("width (0 stands for 256)", entry.width, 0),
            ("height (0 stands for 256)", entry.height, 0),
            ("bits per pixel", entry.bit_count, 32),
            ("planes", entry.planes, 1),
        ]
        for what, actual, expected in cases:
            with self.subTest(what):
                self.assertEqual(actual, expected, f"the icon group entry's {what} should be {expected}")

    def test_image_is_a_256_pixel_rgba_png_of_the_announced_size(self):
        entry = self.group()
        data = self.image(entry)
        self.assertEqual(len(data), entry.size, "the icon image should be as long as its group entry says")
        png = pe_reader.parse_png(data)
        self.assertEqual((png.width, png.height), (ICON_SIDE, ICON_SIDE), "the icon image should be 256 x 256")
        self.assertEqual((png.bit_depth, png.color_type), (8, 6), "the icon image should be 8-bit RGBA")
        self.assertEqual(len(png.pixels), ICON_SIDE * (1 + ICON_SIDE * 4),
                         "the icon image data should inflate to 256 rows of 256 RGBA pixels")


class IconDrawing(unittest.TestCase):
    def draw(self, folder, name):
        path = Path(folder) / name
        subprocess.run([sys.executable, str(MAKE_ICON), str(path)], check=True, timeout=120)
        return path.read_bytes()

    def test_draws_the_same_bytes_on_every_run_and_the_executable_carries_them(self):
        with tempfile.TemporaryDirectory() as folder:
            first = self.draw(folder, "first.ico")
            second = self.draw(folder, "second.ico")
        # assertTrue: a byte-by-byte diff of two icons would bury the sentence.
        self.assertTrue(first == second, "make_icon.py should write the same bytes on every run")
        drawn = pe_reader.ico_images(first)
        self.assertEqual(len(drawn), 1, "make_icon.py should draw exactly one image")
        carried = [r.data for r in executable().find_resources(RT_ICON)]
        self.assertTrue(carried == drawn, "the executable should carry the one icon image that make_icon.py draws")


if __name__ == "__main__":
    unittest.main()
