# Backend tests of the POSIX layer: real processes, files and signals in temporary directories.
# Included from tests/backend/CMakeLists.txt.

# The child the process tests start: it reports its arguments, directory, environment,
# descriptors and signal state.
add_executable(posix_probe_child ${CMAKE_CURRENT_LIST_DIR}/posix_probe_child.cpp)
# A launcher in miniature whose termination signals have no pipe.
add_executable(posix_signals_child ${CMAKE_CURRENT_LIST_DIR}/posix_signals_child.cpp)
target_link_libraries(posix_signals_child PRIVATE lumivane_posix)

# The file-manager contract runs against the POSIX file manager and the fake's.
add_executable(posix_backend_tests
  ${CMAKE_CURRENT_LIST_DIR}/posix_backend_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_manager_contract_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix_http_exchange_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix_instance_lock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix_log_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix_port_listeners_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix_private_directory_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix_redirect_page_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix_signals_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix_web_address_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix_web_browser_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix_unix_basics_test.cpp
)
target_link_libraries(posix_backend_tests PRIVATE
  lumivane_posix lumivane_fake lumivane_test_support GTest::gmock GTest::gtest)
target_compile_definitions(posix_backend_tests PRIVATE
  LUMIVANE_POSIX_PROBE_CHILD="$<TARGET_FILE:posix_probe_child>"
  LUMIVANE_POSIX_SIGNALS_CHILD="$<TARGET_FILE:posix_signals_child>")
add_dependencies(posix_backend_tests posix_probe_child posix_signals_child)

# Labelled backend-threads: the reaper threads and signals are what the thread sanitizer checks.
gtest_discover_tests(posix_backend_tests PROPERTIES LABELS backend-threads TIMEOUT 120)
