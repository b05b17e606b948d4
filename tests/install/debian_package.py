"""Builds the Debian package from the build tree, into a directory of the caller's.

Each test run builds its own copy (CPack takes a few seconds), so that test runs that share
a build tree never write over each other's package. ctest sets LUMIVANE_CPACK (the cpack
program) and LUMIVANE_CPACK_CONFIG (the build tree's CPackConfig.cmake).
"""

import os
import subprocess
import unittest
from pathlib import Path


def build_package(directory: Path) -> Path:
    """Runs CPack's DEB generator into `directory` and returns the one package it made."""
    cpack, config = os.environ.get("LUMIVANE_CPACK"), os.environ.get("LUMIVANE_CPACK_CONFIG")
    if not cpack or not config:
        raise unittest.SkipTest("LUMIVANE_CPACK and LUMIVANE_CPACK_CONFIG are not set; "
                                "run this test through ctest")
    result = subprocess.run([cpack, "-G", "DEB", "-B", str(directory), "--config", config],
                            capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        raise AssertionError(f"cpack failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    found = sorted(Path(directory).glob("*.deb"))
    if len(found) != 1:
        raise AssertionError(f"expected one package in {directory}, found {found}")
    return found[0]
