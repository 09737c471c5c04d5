# Included by CTest (TEST_INCLUDE_FILES) with harness, prefix, programs,
# emulator, layout and environment set: one test per case the harness lists.
execute_process(COMMAND "${harness}" --list
  OUTPUT_VARIABLE cases RESULT_VARIABLE listed ERROR_VARIABLE list_error)
if(NOT listed EQUAL 0)
  # Visible as a failing test rather than silently no tests.
  add_test("${prefix}.list_cases" "${harness}" --list)
  return()
endif()
set(options --programs "${programs}" --layout "${layout}")
if(NOT emulator STREQUAL "")
  list(APPEND options --emulator "${emulator}")
endif()
string(REPLACE "\n" ";" cases "${cases}")
foreach(id IN LISTS cases)
  if(id STREQUAL "")
    continue()
  endif()
  add_test("${prefix}.${id}" "${harness}" ${options} --case "${id}")
  set_tests_properties("${prefix}.${id}" PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 180 LABELS e2e)
  if(NOT environment STREQUAL "")
    set_tests_properties("${prefix}.${id}" PROPERTIES ENVIRONMENT "${environment}")
  endif()
endforeach()
