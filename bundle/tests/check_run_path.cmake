# Checks that a module finds its libraries beside lib/: run path $ORIGIN/../lib.
#   cmake -DLIB=<OrcadaBundle.so> -DREADELF=<readelf> -P check_run_path.cmake
execute_process(COMMAND ${READELF} -d ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIB}")
endif()
if(NOT out MATCHES "(RUNPATH|RPATH)\\)[ ]+Library r[a-z]*path: \\[\\$ORIGIN/\\.\\./lib\\]")
  message(FATAL_ERROR "${LIB} lacks the run path $ORIGIN/../lib:\n${out}")
endif()
