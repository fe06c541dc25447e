# Checks that the shared library defines exactly the expected dynamic symbols:
# its entry functions, and nothing of OpenCV or of its own insides.
#   cmake -DLIB=<libfacora.so> -DNM=<nm> -DEXPECTED="A;B;..." [-DGLOBAL_ONLY=ON] -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIB}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ([A-Za-z]) ")
    set(name ${CMAKE_MATCH_1})
    set(kind ${CMAKE_MATCH_2})
    # Version nodes of the linker are not symbols of ours.
    # With GLOBAL_ONLY, entries the linker made local (lower-case kinds: left in the
    # dynamic table but bound to the module) are not exports either.
    if(GLOBAL_ONLY AND kind MATCHES "^[a-z]$")
      continue()
    endif()
    if(NOT kind STREQUAL "A")
      list(APPEND found ${name})
    endif()
  endif()
endforeach()
list(SORT found)
set(expected ${EXPECTED})
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ:\n  found:    ${found}\n  expected: ${expected}")
endif()
message(STATUS "exports: ${found}")
