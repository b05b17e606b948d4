# Who makes the package, as "Name <address>": the package's Maintainer and the signature
# of its changelog. The package is made by whoever builds it, so the name is theirs, taken
# from where Debian's own tools (dch, dh_make) take it: DEBFULLNAME and DEBEMAIL, or NAME
# and EMAIL; else the login name at the machine's fully qualified host name.
# Included by cpack (the project config file) and by the changelog's install script, both
# run when the package is made.

function(lumivane_packager out)
  set(_name "$ENV{DEBFULLNAME}")
  if(_name STREQUAL "")
    set(_name "$ENV{NAME}")
  endif()
  set(_address "$ENV{DEBEMAIL}")
  if(_address STREQUAL "")
    set(_address "$ENV{EMAIL}")
  endif()
  # DEBEMAIL may hold the whole "Name <address>".
  if(_address MATCHES "^(.*[^ ]) *<([^>]+)>$")
    if(_name STREQUAL "")
      set(_name "${CMAKE_MATCH_1}")
    endif()
    set(_address "${CMAKE_MATCH_2}")
  endif()
  if(_name STREQUAL "" OR _address STREQUAL "")
    execute_process(COMMAND id -un OUTPUT_VARIABLE _login OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND hostname --fqdn OUTPUT_VARIABLE _host
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_host STREQUAL "")
      cmake_host_system_information(RESULT _host QUERY FQDN)
    endif()
  endif()
  if(_name STREQUAL "")
    set(_name "${_login}")
  endif()
  if(_address STREQUAL "")
    set(_address "${_login}@${_host}")
  endif()
  set(${out} "${_name} <${_address}>" PARENT_SCOPE)
endfunction()
