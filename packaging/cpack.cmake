# The Debian package, made by CPack from the install rules: `cpack -G DEB` in the build
# directory, or scripts/package. It installs under /usr.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivane)
set(CPACK_PACKAGE_VENDOR "The Lumivane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray launcher for Lumivane's video and headset pages")
set(CPACK_PACKAGE_DESCRIPTION
  "Lumivane starts the application that prepares your videos for a Quest
headset, waits until it answers on the local machine and opens its pages
in the default web browser. It lives as an icon in the system tray, from
which its pages are opened again, the server log is shown, and Lumivane
is quit, stopping the server in an orderly way. Where no tray is shown,
the application menu entry opens the main page again.")
# The install scripts see the final prefix (/usr) and the staging directory (DESTDIR)
# apart, so that the bundled interpreter environment records where it will live, not
# where the package was staged.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The maintainer is whoever makes the package, named when it is made (packager.cmake).
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/packager_cpack.cmake")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the program links to, from dpkg-shlibdeps; then what it runs: the
# interpreter its environment points at, and xdg-open for the browser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, xdg-utils")
# Qt's Wayland plugin, for sessions without X. Recommended, not required: it brings Qt
# Quick and QML along, which an X11 desktop never loads, and apt installs recommendations
# by default anyway.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# GNOME shows no tray icons without an AppIndicator extension; the application menu
# entry works without it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")

# Installed-Size as the installed files take it (installed_size.cmake).
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/installed_size.cmake")

include(CPack)
