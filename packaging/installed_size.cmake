# Run by cpack after it has made the package: sets the control file's Installed-Size to
# what the installed files take. CPack sums the files' sizes following symbolic links, so
# the bundled interpreter environment's links to /usr/bin/python3 would count the system's
# interpreter three times over (some 20 MB for files of under 1 MB). The size is counted as
# dpkg-gencontrol counts it: each regular file and each link in whole KiB, rounded up, and
# 1 KiB for each directory; then the package is put together again with dpkg-deb.

foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  set(_tree "${_deb}.tree")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${_deb}" "${_tree}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND sh -c [[find "$1" -mindepth 1 -path "$1/DEBIAN" -prune -o -printf '%y %s\n' |
                   awk '{ n += ($1 == "f" || $1 == "l") ? int(($2 + 1023) / 1024) : 1 }
                        END { print n + 0 }']] sh "${_tree}"
    OUTPUT_VARIABLE _kib OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${_tree}/DEBIAN/control" _control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${_kib}\n" _control
         "${_control}")
  file(WRITE "${_tree}/DEBIAN/control" "${_control}")
  execute_process(
    COMMAND dpkg-deb --root-owner-group -Zxz --build "${_tree}" "${_deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${_tree}")
endforeach()
