# Runs the trainer into OUT and compares the result byte for byte with EXPECTED.
#   cmake -DTRAINER=<fctrain> -DOUT=<file> -DEXPECTED=<file> -P reproduce.cmake
execute_process(COMMAND ${TRAINER} train ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fctrain failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${EXPECTED} RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "${OUT} differs from ${EXPECTED}: the committed models are not what the trainer makes")
endif()
