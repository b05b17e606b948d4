# cpack's project config file: names the one who makes the package as its maintainer
# (packager.cmake), at the time the package is made.
include("${CMAKE_CURRENT_LIST_DIR}/packager.cmake")
lumivane_packager(_packager)
set(CPACK_PACKAGE_CONTACT "${_packager}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${_packager}")
