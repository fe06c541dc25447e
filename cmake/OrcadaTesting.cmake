# orcada_add_test(NAME LABEL <label> SOURCES <files...> LIBS <libs...> [NOSAN])
# A GoogleTest executable whose cases are registered with CTest under the label
# of the folder it tests. NOSAN marks tests that are not run in the sanitizer
# build (whole-program runs over photographs, for instance).
function(orcada_add_test name)
  cmake_parse_arguments(T "NOSAN" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${T_LABEL}"
    DISCOVERY_TIMEOUT 60)
  if(T_NOSAN)
    # A list does not pass through the discovery's PROPERTIES; the labels are set
    # on the discovered tests by a script that runs after the discovery.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_script}
         "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABEL};nosan\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  endif()
endfunction()
