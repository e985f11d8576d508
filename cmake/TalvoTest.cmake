# talvo_add_test(NAME SOURCES a.cpp b.cpp LIBS lib... LABELS unit|gui|audio|model [TIMEOUT s] [ENV K=V...])
# One GoogleTest executable per module, registered with CTest under its labels:
#   unit  - no display, no sound server, no model: runs anywhere
#   gui   - needs an X display (the test runner starts Xvfb)
#   audio - needs the test sound server (the test runner starts PulseAudio with a null sink)
#   model - makes and loads small random-weight models
function(talvo_add_test name)
  if(NOT TALVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  # A test's process is not beside the model check program: it names the program this build made.
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TALVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};TALVO_BINARY_DIR=${CMAKE_BINARY_DIR};TALVO_MODEL_CHECK=$<TARGET_FILE:talvo-model-check>;${T_ENV}")
  # The test sound server has one microphone: tests that play into it or record from it take turns.
  if("audio" IN_LIST T_LABELS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK talvo_sound_server)
  endif()
endfunction()

# Shell step that installs the local account service's packages (tools/account-server) when they
# are missing; tests that run it hold the CTest resource lock account_server_packages.
set(TALVO_ACCOUNT_SERVER_PACKAGES "{ [ -d node_modules/node-sqlite3-wasm ] || npm ci --no-audit --no-fund --loglevel=error; }")
