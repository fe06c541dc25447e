# Runs fddev on input it cannot read and checks the exit status and the message.
# A PGM header that announces 40000 x 40000 pixels is over OpenCV's pixel limit.
file(WRITE ${WORK}/oversize.pgm "P5\n40000 40000\n255\n0000")
foreach(input ${WORK}/no-such-photo.jpg ${WORK}/oversize.pgm)
  execute_process(COMMAND ${FDDEV} ${input} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 60)
  if(rc EQUAL 0 OR NOT rc MATCHES "^[0-9]+$")
    message(FATAL_ERROR "fddev ${input}: exit ${rc}, expected 1\n${out}${err}")
  endif()
  get_filename_component(name ${input} NAME)
  if(NOT err MATCHES "cannot read .*${name}")
    message(FATAL_ERROR "fddev ${input}: no message naming the file\n${err}")
  endif()
endforeach()
