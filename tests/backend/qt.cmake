# Backend tests of the Qt desktop platform: real sockets, processes, message boxes and a private
# session bus, on the offscreen display. Included from tests/backend/CMakeLists.txt.

# A small program on the platform whose delegate reports its events on standard output, for the
# tests that need processes of their own (single instance, termination signals).
add_executable(qt_test_app ${CMAKE_CURRENT_LIST_DIR}/qt_test_app.cpp)
target_link_libraries(qt_test_app PRIVATE lumivane_desktop Qt6::Core)

# Two test programs on the offscreen display: the platform's threads (the main queue fed
# from other threads, the HTTP client's completions, termination signals reaching the event
# loop), labelled backend-threads since the thread sanitizer checks them too, and the rest.
foreach(_program qt_thread_tests qt_backend_tests)
  add_executable(${_program} ${CMAKE_CURRENT_LIST_DIR}/qt_backend_main.cpp)
  set_target_properties(${_program} PROPERTIES AUTOMOC ON)
  target_link_libraries(${_program} PRIVATE
    lumivane_desktop lumivane_test_support Qt6::Widgets Qt6::DBus GTest::gtest)
  target_compile_definitions(${_program} PRIVATE
    LUMIVANE_QT_TEST_APP="$<TARGET_FILE:qt_test_app>")
  add_dependencies(${_program} qt_test_app)
endforeach()
# The HTTP tests run the stand-in served application with the distribution's interpreter.
target_link_libraries(qt_thread_tests PRIVATE lumivane_core)
target_compile_definitions(qt_thread_tests PRIVATE
  LUMIVANE_TEST_PYTHON="${LUMIVANE_SYSTEM_PYTHON}"
  LUMIVANE_SERVED_DIR="${PROJECT_SOURCE_DIR}/served")
target_sources(qt_thread_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/qt_http_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_main_queue_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_termination_test.cpp
)
target_sources(qt_backend_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/qt_alert_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_bundle_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_display_loss_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_instance_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_menu_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_secret_link_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_status_item_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_tray_choice_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_workspace_test.cpp
)

# Listing the tests runs no test and so makes no application object.
gtest_discover_tests(qt_backend_tests
  PROPERTIES LABELS backend TIMEOUT 120
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)
# (The thread sanitizer's options for them are the tsan test preset's.)
gtest_discover_tests(qt_thread_tests
  PROPERTIES LABELS backend-threads TIMEOUT 120
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The tray as a tray host sees it, over D-Bus: on Xvfb, with the xcb display plugin, in a test
# process of its own.
add_executable(qt_tray_tests ${CMAKE_CURRENT_LIST_DIR}/qt_tray_test.cpp)
set_target_properties(qt_tray_tests PROPERTIES AUTOMOC ON)
target_link_libraries(qt_tray_tests PRIVATE
  lumivane_desktop lumivane_test_support Qt6::Widgets Qt6::DBus GTest::gtest)
# On a real X display, libxkbcommon copies the keymap names with strndup from buffers that are
# exactly the given length, with no terminating NUL: correct C, which only the address
# sanitizer's strict string checks (that every string argument be terminated) object to. They
# are turned off here, and stay on for every other test; every other option of the asan
# preset stays.
gtest_discover_tests(qt_tray_tests
  PROPERTIES LABELS backend TIMEOUT 120
  ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::strict_string_checks=0")
