# Makes the release archive of one build tree and unpacks it, as a test
# fixture:
#   cmake -DCPACK=<cpack> -DCPACK_CONFIG=<tree>/CPackConfig.cmake -DOUT=<dir>
#         -DNAME=<archive name> -P pack.cmake
# Leaves <dir>/<name>.tar.gz and its contents in <dir>/unpacked.
foreach(var CPACK CPACK_CONFIG OUT NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pack.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS "${CPACK_CONFIG}")
  message(FATAL_ERROR "${CPACK_CONFIG} does not exist: configure that build tree again")
endif()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${CPACK}" --config "${CPACK_CONFIG}" -B "${OUT}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${output}")
endif()

file(GLOB archives RELATIVE "${OUT}" "${OUT}/*.tar.gz")
if(NOT archives STREQUAL "${NAME}.tar.gz")
  message(FATAL_ERROR "expected the one archive ${NAME}.tar.gz, cpack made: ${archives}")
endif()
file(ARCHIVE_EXTRACT INPUT "${OUT}/${NAME}.tar.gz" DESTINATION "${OUT}/unpacked")
# The staging tree is no longer needed and is as large as the archive's
# contents.
file(REMOVE_RECURSE "${OUT}/_CPack_Packages")
