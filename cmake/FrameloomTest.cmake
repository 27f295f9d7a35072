# frameloom_add_test(<name> SOURCES <files...> LIBS <targets...> [SERIAL])
# Builds a QtTest executable that links the libraries under test and registers
# it with ctest; widgets run on the offscreen platform. SERIAL: the test
# keeps both cores busy (real tools) and runs alone. A QtTest function may
# take as long as its whole test (real tools on a busy machine are slow); the
# test's own timeout still ends one that hangs.
function(frameloom_add_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE frameloom_common Qt6::Test ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=${T_TIMEOUT}000;FRAMELOOM_BIN_DIR=${CMAKE_BINARY_DIR}/bin;FRAMELOOM_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(name IN_LIST FRAMELOOM_QUICK_TESTS)
    list(APPEND T_LABELS quick)
  endif()
  if(name IN_LIST FRAMELOOM_THREAD_TESTS)
    list(APPEND T_LABELS threads)
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
