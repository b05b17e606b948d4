"""The built Debian package as a user's system sees it: its control fields, the files it
installs, the verdicts of lintian and of the desktop entry and metainfo validators, apt's
resolution of its dependencies, and the bundled interpreter environment run from an
unpacked copy. Nothing is installed on the machine.

The package is built afresh into a temporary directory (debian_package.py). ctest also
sets LUMIVANE_VERSION (the project's version) and LUMIVANE_BUILD_DIR (the build tree, which
no installed file may name).
"""

import configparser
import gzip
import math
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from debian_package import PACKAGER, build_package

APP_ID = "io.lumivane.Launcher"
ICON_SIZES = (48, 128, 256)
# What the program runs besides the libraries it links to.
RUN_DEPENDENCIES = {"python3", "xdg-utils"}
# Qt's Wayland plugin: only a session without X needs it.
RECOMMENDED = "qt6-wayland"
# The addresses an installed file may name: the copyright file's format, and the served
# application on this machine. Any other would be a page nobody has made true.
KNOWN_URLS = {"https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
              "http://localhost:8000/licenses"}
# The menu's command, as the documents name it too.
CONNECT_COMMAND = "Connect Quest\u2026"


def environment(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest(f"{name} is not set; run this test through ctest")
    return value


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=600, **kwargs)


def installed_size_kib(root):
    """What the files under `root` take, as dpkg-gencontrol counts it: each regular file and
    each symbolic link (not what it points to) in whole KiB rounded up, 1 KiB for anything
    else."""
    total = 0
    for path in Path(root).rglob("*"):
        if path.is_symlink() or path.is_file():
            total += math.ceil(path.lstat().st_size / 1024)
        else:
            total += 1
    return total


def package_names(field):
    """The package names of a Depends-style field, alternatives included."""
    names = set()
    for relation in filter(None, (part.strip() for part in field.split(","))):
        for alternative in relation.split("|"):
            names.add(re.match(r"\s*([a-z0-9][a-z0-9+.-]*)", alternative).group(1))
    return names


class PackageTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.version = environment("LUMIVANE_VERSION")
        cls.build_dir = environment("LUMIVANE_BUILD_DIR")
        cls._tmp = tempfile.TemporaryDirectory(prefix="lumivane-package-")
        cls.deb = build_package(Path(cls._tmp.name) / "package")
        cls.root = Path(cls._tmp.name) / "root"
        subprocess.run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)], check=True)
        cls.usr = cls.root / "usr"
        cls.share = cls.usr / "share"
        cls.resources = cls.share / "lumivane"

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def field(self, name):
        result = run(["dpkg-deb", "--field", str(self.deb), name], check=True)
        return result.stdout.strip()

    # --- the control fields ----------------------------------------------------------------

    def test_file_name_package_and_version(self):
        arch = run(["dpkg", "--print-architecture"], check=True).stdout.strip()
        self.assertEqual(self.deb.name, f"lumivane_{self.version}_{arch}.deb")
        self.assertEqual((self.field("Package"), self.field("Version"), self.field("Architecture")),
                         ("lumivane", self.version, arch))

    def test_depends_on_what_it_runs_and_every_library_it_links(self):
        depends = package_names(self.field("Depends"))
        self.assertLessEqual(RUN_DEPENDENCIES, depends)

        # Each library the program loads directly comes from a package in Depends.
        program = self.usr / "bin" / "lumivane"
        dynamic = run(["readelf", "--dynamic", str(program)], check=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic)
        self.assertIn("libQt6Widgets.so.6", needed)
        # The readiness probe is a plain socket on the event loop: no network library.
        self.assertNotIn("libQt6Network.so.6", needed)
        for soname in needed:
            with self.subTest(library=soname):
                owners = run(["dpkg-query", "--search", f"*/{soname}"], check=True).stdout
                packages = {line.split(":")[0] for line in owners.splitlines() if ": " in line}
                self.assertTrue(packages & depends,
                                f"{soname} comes from {packages}, none of them in Depends")

    def test_recommends_the_wayland_plugin_and_suggests_the_tray_extension(self):
        self.assertEqual(self.field("Recommends"), RECOMMENDED)
        self.assertNotIn(RECOMMENDED, package_names(self.field("Depends")))
        self.assertEqual(self.field("Suggests"), "gnome-shell-extension-appindicator")

    def test_installed_size_is_what_the_files_take(self):
        # The bundled environment's interpreter is a link to the system's: counted as a
        # link, not as the interpreter it points to.
        python = self.resources / "python" / "bin" / "python3"
        self.assertTrue(python.is_symlink())
        self.assertEqual(int(self.field("Installed-Size")), installed_size_kib(self.root))

    def test_the_maintainer_and_the_changelog_name_whoever_made_the_package(self):
        name, address = PACKAGER
        self.assertEqual(self.field("Maintainer"), f"{name} <{address}>")
        changelog = gzip.decompress(
            (self.share / "doc" / "lumivane" / "changelog.gz").read_bytes()).decode()
        self.assertRegex(changelog, rf"(?m)^ -- {re.escape(name)} <{re.escape(address)}>  \S")

    # --- the files -------------------------------------------------------------------------

    def test_installs_the_program_its_bundle_and_its_desktop_files_under_usr(self):
        listing = run(["dpkg-deb", "--contents", str(self.deb)], check=True).stdout.splitlines()
        entries = [line.split(None, 5) for line in listing]
        paths = {entry[5].split(" -> ")[0].lstrip(".").rstrip("/") for entry in entries}
        self.assertEqual({entry[1] for entry in entries}, {"root/root"})
        self.assertEqual({p for p in paths if p and p != "/usr" and not p.startswith("/usr/")},
                         set())
        expected = {
            "/usr/bin/lumivane",
            "/usr/share/lumivane/python/bin/python3",
            "/usr/share/lumivane/python/pyvenv.cfg",
            "/usr/share/lumivane/lumivane/app/__main__.py",
            "/usr/share/lumivane/models/README.txt",
            "/usr/share/lumivane/MenuIcon.png",
            "/usr/share/lumivane/MenuIcon@2x.png",
            f"/usr/share/applications/{APP_ID}.desktop",
            f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
            f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
            f"/usr/share/icons/hicolor/symbolic/apps/{APP_ID}-symbolic.svg",
            "/usr/share/doc/lumivane/copyright",
            "/usr/share/doc/lumivane/changelog.gz",
            "/usr/share/man/man1/lumivane.1.gz",
        } | {f"/usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES}
        self.assertEqual(expected - paths, set())
        self.assertEqual([p for p in paths if "__pycache__" in p or p.endswith(".pyc")], [])

    def test_no_installed_file_names_the_build_or_staging_tree(self):
        leaks = []
        for path in self.root.rglob("*"):
            if path.is_file() and not path.is_symlink():
                data = path.read_bytes()
                for marker in (self.build_dir.encode(), b"_CPack_Packages"):
                    if marker in data:
                        leaks.append((str(path.relative_to(self.root)), marker.decode()))
        self.assertEqual(leaks, [])

    def test_the_interpreter_environment_runs_from_the_unpacked_tree(self):
        python = self.resources / "python" / "bin" / "python3"
        result = run([str(python), "-c",
                      "import sys, app.pages; print(sys.prefix); print(sys.base_prefix)"],
                     cwd=self.resources / "lumivane", env={"PATH": "/usr/bin:/bin"}, check=True)
        prefix, base_prefix = result.stdout.split()
        self.assertEqual(Path(prefix), self.resources / "python")
        self.assertEqual(base_prefix, "/usr")
        config = (self.resources / "python" / "pyvenv.cfg").read_text()
        self.assertIn("home = /usr/bin\n", config)

    def test_desktop_entry_icons_and_metainfo_share_the_application_id(self):
        entry = configparser.ConfigParser(interpolation=None, strict=True)
        entry.optionxform = str
        entry.read(self.share / "applications" / f"{APP_ID}.desktop", encoding="utf-8")
        desktop = dict(entry["Desktop Entry"])
        self.assertEqual({key: desktop.get(key) for key in
                          ("Type", "Name", "Exec", "Icon", "Terminal", "NoDisplay", "Hidden")},
                         {"Type": "Application", "Name": "Lumivane", "Exec": "lumivane",
                          "Icon": APP_ID, "Terminal": "false", "NoDisplay": None,
                          "Hidden": None})
        self.assertTrue(desktop.get("Comment"))
        self.assertTrue((self.usr / "bin" / desktop["Exec"]).is_file())
        for size in ICON_SIZES:
            self.assertTrue((self.share / f"icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
                            .is_file())

        component = ElementTree.parse(self.share / "metainfo" / f"{APP_ID}.metainfo.xml")
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable[@type='desktop-id']"),
                         f"{APP_ID}.desktop")
        self.assertEqual(component.findtext("icon[@type='stock']"), APP_ID)
        self.assertEqual([r.get("version") for r in component.iter("release")], [self.version])

    def test_installed_files_name_no_address_that_nobody_serves(self):
        documents = [self.share / "metainfo" / f"{APP_ID}.metainfo.xml",
                     self.share / "applications" / f"{APP_ID}.desktop",
                     self.share / "doc" / "lumivane" / "copyright"]
        texts = [path.read_text() for path in documents]
        texts.append(gzip.decompress((self.share / "man/man1/lumivane.1.gz").read_bytes())
                     .decode())
        urls = {url for text in texts for url in re.findall(r"https?://[^\s<>\"]+", text)}
        self.assertLessEqual(urls, KNOWN_URLS)
        self.assertFalse(re.search(r"[\w.+-]+@[\w-]+\.[\w.-]+", "".join(texts)),
                         "an installed document names an e-mail address")

    def test_the_documents_name_the_connect_command_as_the_menu_does(self):
        metainfo = (self.share / "metainfo" / f"{APP_ID}.metainfo.xml").read_text()
        manual = gzip.decompress((self.share / "man/man1/lumivane.1.gz").read_bytes()).decode()
        description = ElementTree.fromstring(metainfo).find("description")
        text = " ".join("".join(description.itertext()).split())
        self.assertIn(CONNECT_COMMAND, text)
        self.assertNotRegex(text, r"(?i)\bpair")
        self.assertIn("Connect Quest\\[u2026]", manual)
        self.assertNotRegex(manual, r"(?i)\bpair")

    # --- the command line ------------------------------------------------------------------

    def run_alone(self, *arguments):
        """Runs the packaged program with `arguments`, away from its bundle and any display,
        with a home of its own. Were it to start Lumivane, it would write its log there and
        tell of its missing server. Returns the result and what the home holds after."""
        with tempfile.TemporaryDirectory(prefix="lumivane-alone-") as place:
            program = Path(place) / "bin" / "lumivane"
            program.parent.mkdir()
            shutil.copy2(self.usr / "bin" / "lumivane", program)
            home = Path(place) / "home"
            home.mkdir()
            result = subprocess.run([str(program), *arguments], stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=60,
                                    env={"PATH": "/usr/bin:/bin", "HOME": str(home)})
            return result, sorted(str(p.relative_to(home)) for p in home.rglob("*"))

    def test_help_and_version_are_answered_and_nothing_starts(self):
        cases = {
            "--help": r"\AUsage: lumivane \[--no-browser \| --help \| --version\]\n(.*\n)+"
                      r"  --no-browser +\S.*\n(.*\n)*  --help +\S.*\n  --version +\S.*\n",
            "--version": rf"\Alumivane {re.escape(self.version)}\n\Z",
        }
        for argument, output in cases.items():
            with self.subTest(argument):
                result, left = self.run_alone(argument)
                self.assertEqual((result.returncode, result.stderr, left), (0, "", []))
                self.assertRegex(result.stdout, output)

    def test_any_other_argument_is_refused_with_status_2_and_nothing_starts(self):
        for arguments in (["--verbose"], ["-h"], ["--help", "page"], ["http://localhost:8000/"]):
            with self.subTest(arguments=arguments):
                result, left = self.run_alone(*arguments)
                self.assertEqual((result.returncode, result.stdout, left), (2, "", []))
                refused = next(a for a in arguments if a != "--help")
                self.assertIn(f"'{refused}'", result.stderr.splitlines()[0])
                self.assertIn("lumivane --help", result.stderr)

    def test_the_manual_page_lists_every_option_and_related_pages(self):
        manual = gzip.decompress((self.share / "man/man1/lumivane.1.gz").read_bytes()).decode()
        sections = re.findall(r"(?m)^\.SH (.+)$", manual)
        self.assertLessEqual({"SYNOPSIS", "OPTIONS", "EXIT STATUS", "SEE ALSO"}, set(sections))
        options = manual.split(".SH OPTIONS", 1)[1].split("\n.SH ", 1)[0]
        for option in (r"no\\-browser", "help", "version"):
            self.assertRegex(options, rf"(?m)^\.B \\-\\-{option}$")
        # Each page it refers to is installed along with what the package depends on.
        see_also = manual.split(".SH SEE ALSO", 1)[1]
        for page, section in re.findall(r"(?m)^\.BR (\S+) \((\d)\)", see_also):
            with self.subTest(page=page):
                found = run(["man", "--where", f"{section}", page])
                self.assertEqual(found.returncode, 0, f"{page}({section}) is not installed")

    # --- the checkers and apt ----------------------------------------------------------------

    def test_validators_report_nothing(self):
        checks = {
            "desktop-file-validate": ["desktop-file-validate",
                                      str(self.share / "applications" / f"{APP_ID}.desktop")],
            "appstreamcli": ["appstreamcli", "validate", "--no-net",
                             str(self.share / "metainfo" / f"{APP_ID}.metainfo.xml")],
        }
        for name, argv in checks.items():
            with self.subTest(checker=name):
                result = run(argv)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertNotRegex(result.stdout, r"(?m)^[EW]: ", result.stdout)
        self.assertEqual(run(checks["desktop-file-validate"]).stdout, "")

    def test_lintian_finds_no_error(self):
        result = run(["lintian", "--no-cfg", str(self.deb)])
        errors = [line for line in result.stdout.splitlines() if line.startswith("E: ")]
        self.assertEqual(errors, [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_apt_resolves_the_dependencies_here_and_on_a_system_with_nothing_installed(self):
        here = run(["apt-get", "install", "--simulate", f"./{self.deb.name}"], cwd=self.deb.parent)
        self.assertEqual(here.returncode, 0, here.stdout + here.stderr)
        self.assertRegex(here.stdout, r"(?m)^Inst lumivane ")

        # An empty package database stands for a fresh system: apt must find every
        # dependency, and theirs, in the configured archive.
        with tempfile.NamedTemporaryFile(prefix="lumivane-empty-status-") as empty:
            fresh = run(["apt-get", "install", "--simulate",
                         f"-o=Dir::State::status={empty.name}", f"./{self.deb.name}"],
                        cwd=self.deb.parent)
        self.assertEqual(fresh.returncode, 0, fresh.stdout + fresh.stderr)
        installed = set(re.findall(r"(?m)^Inst (\S+) ", fresh.stdout))
        self.assertLessEqual({"lumivane", RECOMMENDED} | RUN_DEPENDENCIES | {"libqt6widgets6"},
                             installed)
        self.assertNotIn("gnome-shell-extension-appindicator", installed)

        # Without recommendations (as on a lean X11 desktop), Qt's Wayland plugin stays out.
        with tempfile.NamedTemporaryFile(prefix="lumivane-empty-status-") as empty:
            lean = run(["apt-get", "install", "--simulate", "--no-install-recommends",
                        f"-o=Dir::State::status={empty.name}", f"./{self.deb.name}"],
                       cwd=self.deb.parent)
        self.assertEqual(lean.returncode, 0, lean.stdout + lean.stderr)
        installed = set(re.findall(r"(?m)^Inst (\S+) ", lean.stdout))
        self.assertLessEqual({"lumivane"} | RUN_DEPENDENCIES, installed)
        self.assertNotIn(RECOMMENDED, installed)


if __name__ == "__main__":
    unittest.main()
