"""The macOS application bundle's metadata: Info.plist as the build writes it, and the
signing entitlements, read with plistlib as the platform's tools read them.

ctest sets LUMIVANE_INFO_PLIST (the written Info.plist) and LUMIVANE_VERSION.
"""

import os
import plistlib
import re
import unittest
from pathlib import Path

PACKAGING = Path(__file__).resolve().parents[2] / "packaging"
ENTITLEMENTS = PACKAGING / "macos" / "Lumivane.entitlements"
APP_ID = "io.lumivane.Launcher"


class InfoPlistTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        path, version = os.environ.get("LUMIVANE_INFO_PLIST"), os.environ.get("LUMIVANE_VERSION")
        if not path or not version:
            raise unittest.SkipTest("LUMIVANE_INFO_PLIST and LUMIVANE_VERSION are not set; "
                                    "run this test through ctest")
        cls.version = version
        with open(path, "rb") as stream:
            cls.info = plistlib.load(stream)

    def test_names_the_bundle_its_executable_and_the_projects_version(self):
        expected = {
            "CFBundleIdentifier": APP_ID,
            "CFBundleName": "Lumivane",
            "CFBundleExecutable": "lumivane",
            "CFBundlePackageType": "APPL",
            "CFBundleShortVersionString": self.version,
            "CFBundleVersion": self.version,
        }
        self.assertEqual({key: self.info.get(key) for key in expected}, expected)

    def test_is_a_menu_bar_application_with_a_minimum_system(self):
        self.assertIs(self.info.get("LSUIElement"), True)
        self.assertRegex(self.info.get("LSMinimumSystemVersion", ""), r"^\d+(\.\d+){1,2}$")

    def test_every_placeholder_is_filled(self):
        self.assertEqual([value for value in self.info.values()
                          if isinstance(value, str) and re.search(r"@\w+@", value)], [])

    def test_the_bundle_id_is_the_desktop_entrys_id(self):
        self.assertTrue((PACKAGING / f"{self.info['CFBundleIdentifier']}.desktop").is_file())


class EntitlementsTest(unittest.TestCase):
    def test_exactly_the_three_hardened_runtime_exceptions(self):
        with open(ENTITLEMENTS, "rb") as stream:
            entitlements = plistlib.load(stream)
        self.assertEqual(entitlements, {
            "com.apple.security.cs.allow-jit": True,
            "com.apple.security.cs.allow-unsigned-executable-memory": True,
            "com.apple.security.cs.disable-library-validation": True,
        })
        # True as a plist boolean, not a string or a number that compares equal.
        self.assertTrue(all(value is True for value in entitlements.values()))


if __name__ == "__main__":
    unittest.main()
