# Debian packages the build, the tests and a run need, and a helper that installs the missing
# ones. Sourced by the other scripts; silent when nothing is missing.

LUMIVANE_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libxcb1-dev libglib2.0-dev nlohmann-json3-dev liburiparser-dev
  python3 python3-venv
)
# qt6-wayland: the desktop front end on a session without X.
LUMIVANE_RUN_PACKAGES=(xdg-utils dbus qt6-wayland)
LUMIVANE_CHECK_PACKAGES=(clang libclang-rt-14-dev)
LUMIVANE_TEST_PACKAGES=(
  libgtest-dev libgmock-dev googletest
  xvfb xauth x11-utils xdotool imagemagick
  dbus dbus-x11 python3-dbus python3-gi
  iproute2 util-linux procps tmux chromium
  # Real tray hosts and a Wayland compositor for the end-to-end suite.
  xfce4-panel trayer weston
  # KDE Plasma's panel (plasmashell, kded5, kactivitymanagerd, kdeinit5).
  plasma-desktop
  # GNOME Shell, as it comes and with the AppIndicator extension.
  gnome-shell gnome-shell-extension-appindicator
  # Plasma's Wayland session (KWin, and Qt 5's Wayland plugin for the shell), the headers and
  # protocol that its fake-input client is built from, and waybar, run on KWin.
  kwin-wayland qtwayland5 libwayland-dev plasma-wayland-protocols waybar
  # The package and its checks.
  dpkg-dev fakeroot file lintian desktop-file-utils appstream libglib2.0-bin
  # The application icon's test renders its SVG with librsvg, as icon themes do.
  librsvg2-bin
  # The end-to-end harness reads processes through psutil and runs the desktop's recording
  # D-Bus services (file manager, accessibility registry) as dbusmock objects.
  python3-psutil python3-dbusmock
  # The bus fuzzer draws each call's arguments with Hypothesis.
  python3-hypothesis
  # Steps the wall clock under the running program, leaving the monotonic clock alone.
  faketime
)

ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  echo "Installing Debian packages: ${missing[*]}" >&2
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "These packages are missing and there is neither root nor sudo: ${missing[*]}" >&2
      return 1
    fi
  fi
  "${sudo[@]}" apt-get update -qq >&2 || return 1
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2 || return 1
}

# Making the Debian package (scripts/package): dpkg-shlibdeps computes its library
# dependencies, and CPack asks `file` which installed files are programs.
LUMIVANE_PACKAGE_PACKAGES=(dpkg-dev file)
