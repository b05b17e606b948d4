"""Builds the Debian package from the build tree, into a directory of the caller's.

Each test run builds its own copy (CPack takes a few seconds), so that test runs that share
a build tree never write over each other's package. ctest sets LUMIVANE_CPACK (the cpack
program) and LUMIVANE_CPACK_CONFIG (the build tree's CPackConfig.cmake).

The package names whoever makes it as its maintainer, from DEBFULLNAME and DEBEMAIL as
Debian's tools do. The tests' packages are made by PACKAGER, at a domain that is reserved
never to exist, so that no test package names a real person or address.
"""

import os
import subprocess
import unittest
from pathlib import Path


PACKAGER = ("Lumivane package test", "package-test@lumivane.invalid")


def build_package(directory: Path, packager=PACKAGER) -> Path:
    """Runs CPack's DEB generator into `directory`, made by `packager` (name, address),
    and returns the one package it made."""
    cpack, config = os.environ.get("LUMIVANE_CPACK"), os.environ.get("LUMIVANE_CPACK_CONFIG")
    if not cpack or not config:
        raise unittest.SkipTest("LUMIVANE_CPACK and LUMIVANE_CPACK_CONFIG are not set; "
                                "run this test through ctest")
    environment = {**os.environ, "DEBFULLNAME": packager[0], "DEBEMAIL": packager[1]}
    result = subprocess.run([cpack, "-G", "DEB", "-B", str(directory), "--config", config],
                            capture_output=True, text=True, timeout=600, env=environment)
    if result.returncode != 0:
        raise AssertionError(f"cpack failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    found = sorted(Path(directory).glob("*.deb"))
    if len(found) != 1:
        raise AssertionError(f"expected one package in {directory}, found {found}")
    return found[0]
