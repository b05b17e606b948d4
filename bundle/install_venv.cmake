# Install step: a virtual environment of the system interpreter at
# <prefix>/share/lumivane/python. It is made afresh rather than copied from the
# build tree, whose environment records paths inside that tree.
# Expects LUMIVANE_SYSTEM_PYTHON, set by an install(CODE) line before this script.
set(_final "${CMAKE_INSTALL_PREFIX}/share/lumivane/python")
set(_venv "$ENV{DESTDIR}${_final}")
message(STATUS "Creating Python environment: ${_venv}")
file(REMOVE_RECURSE "${_venv}")
execute_process(
  COMMAND "${LUMIVANE_SYSTEM_PYTHON}" -m venv --without-pip "${_venv}"
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "'${LUMIVANE_SYSTEM_PYTHON} -m venv --without-pip ${_venv}' failed: ${_result}")
endif()

# Staged under DESTDIR (a package build), the environment's text files name the staging
# directory: pyvenv.cfg the command that made it, the activation scripts the
# environment's own path. They are made to name where it will be installed. The
# interpreter itself finds its environment from its own location and needs neither.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  file(GLOB _texts LIST_DIRECTORIES false "${_venv}/pyvenv.cfg" "${_venv}/bin/*")
  foreach(_file IN LISTS _texts)
    if(IS_SYMLINK "${_file}")
      continue()
    endif()
    file(READ "${_file}" _text)
    string(FIND "${_text}" "${_venv}" _at)
    if(_at GREATER_EQUAL 0)
      string(REPLACE "${_venv}" "${_final}" _text "${_text}")
      file(WRITE "${_file}" "${_text}")
    endif()
  endforeach()
endif()
