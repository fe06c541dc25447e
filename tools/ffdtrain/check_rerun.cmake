# Runs the trainer into OUT and compares the result with the committed EXPECTED.
execute_process(COMMAND ${TRAINER} ${OUT} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ffdtrain failed (${rc}):\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${EXPECTED} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "a rerun of ffdtrain differs from ${EXPECTED}")
endif()
