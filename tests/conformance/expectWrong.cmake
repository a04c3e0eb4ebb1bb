# Runs the kit over scenarios whose expectations are wrong on purpose and checks what it reports:
# every line of the folder's "expected" file (a regular expression) matches a whole line of the
# output, and the runner exits with a failure.
#   cmake -D RUNNER=... -D HOST=... -D PLUGIN=... -D SCENARIOS=DIR -D WORK=DIR -P expectWrong.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
   COMMAND ${RUNNER} --scenarios ${SCENARIOS} --host ${HOST} --plugin ${PLUGIN}
      --work ${WORK}/run --junit ${WORK}/wrong.xml
   RESULT_VARIABLE status
   OUTPUT_VARIABLE output
   ERROR_VARIABLE errors)
message("${output}${errors}")
if(status EQUAL 0)
   message(FATAL_ERROR "the runner passed scenarios whose expectations are wrong")
endif()
string(REPLACE "\r" "" output "${output}")
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
get_filename_component(folder ${SCENARIOS} DIRECTORY)
file(STRINGS ${folder}/expected expected)
set(missing "")
foreach(pattern IN LISTS expected)
   if(pattern STREQUAL "" OR pattern MATCHES "^#")
      continue()
   endif()
   set(found FALSE)
   foreach(line IN LISTS lines)
      if(line MATCHES "^${pattern}$")
         set(found TRUE)
         break()
      endif()
   endforeach()
   if(NOT found)
      string(APPEND missing "\n   ${pattern}")
   endif()
endforeach()
if(missing)
   message(FATAL_ERROR "no line of the runner's output matches:${missing}")
endif()
