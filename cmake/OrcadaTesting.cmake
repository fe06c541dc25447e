# orcada_add_test(NAME LABEL <label> SOURCES <files...> LIBS <libs...> [NOSAN])
# A GoogleTest executable whose cases are registered with CTest under the label
# of the folder it tests. NOSAN marks tests that are not run in the sanitizer
# build (whole-program runs over photographs, for instance).
function(orcada_add_test name)
  cmake_parse_arguments(T "NOSAN" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(labels ${T_LABEL})
  if(T_NOSAN)
    list(APPEND labels nosan)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${labels}"
    DISCOVERY_TIMEOUT 60)
endfunction()
