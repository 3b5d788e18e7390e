# Runs opgen on each wrong definition in DIR; each file's first line reads
# `// expect: LINE: MESSAGE`, and opgen must fail with `FILE:LINE: error: MESSAGE`.
file(GLOB cases "${DIR}/*.ops")
set(failures 0)
foreach(case IN LISTS cases)
  file(STRINGS "${case}" first LIMIT_COUNT 1)
  string(REGEX REPLACE "^// expect: " "" expected "${first}")
  execute_process(COMMAND "${OPGEN}" cpp "${case}" "${OUT}/case.h" "${OUT}/case.cpp" case.h
                  RESULT_VARIABLE status ERROR_VARIABLE stderr)
  string(REGEX REPLACE "^([0-9]+): (.*)$" "\\1: error: \\2" message "${expected}")
  string(FIND "${stderr}" "${case}:${message}" found)
  if(status EQUAL 0 OR found EQUAL -1)
    message(SEND_ERROR "${case}: expected '${message}', got status ${status}: ${stderr}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
