# The reproduce check of the trainers and generators: a test that runs the program
# into a fresh file and compares it byte for byte with the committed one.
#
#   orcada_add_reproduce_test(<name> COMMAND <program> [<args>...] OUT <file>
#                             EXPECTED <committed file> [LABELS <labels>...] [TIMEOUT <s>])
#
# The program is run as `<program> <args>... <OUT>`. This same file is the script
# the test runs (cmake -P), with RUN, OUT and EXPECTED given as -D definitions.

if(CMAKE_SCRIPT_MODE_FILE)
  list(GET RUN 0 program)
  get_filename_component(program ${program} NAME)
  file(REMOVE ${OUT})
  execute_process(COMMAND ${RUN} ${OUT} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program} failed (${rc}):\n${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${EXPECTED} RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${OUT} differs from ${EXPECTED}: the committed file is not what ${program} writes")
  endif()
  return()
endif()

set(ORCADA_REPRODUCE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(orcada_add_reproduce_test name)
  cmake_parse_arguments(R "" "OUT;EXPECTED;TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT R_COMMAND OR NOT R_OUT OR NOT R_EXPECTED)
    message(FATAL_ERROR "orcada_add_reproduce_test(${name}): COMMAND, OUT and EXPECTED are required")
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} "-DRUN=${R_COMMAND}" -DOUT=${R_OUT} -DEXPECTED=${R_EXPECTED}
                   -P ${ORCADA_REPRODUCE_SCRIPT})
  if(R_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${R_LABELS}")
  endif()
  if(R_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${R_TIMEOUT})
  endif()
endfunction()
