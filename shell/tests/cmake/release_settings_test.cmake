# Which native-update settings configure and which stop the configuration.
#   cmake -DMODULE=.../OtaSettings.cmake -DKEYS=<test key dir> -DWORK=<scratch dir> -P release_settings_test.cmake
# Each case runs in a cmake of its own (settings_case.cmake).

cmake_minimum_required(VERSION 3.25)
include(${MODULE})
include(${CMAKE_CURRENT_LIST_DIR}/settings_case.cmake)

if(DEFINED CASE_ENDPOINT)
  whiskly_release_check_settings(case "${CASE_ENDPOINT}" "${CASE_KEY}" endpoint key)
  message(STATUS "key=${key}")
  return()
endif()

file(MAKE_DIRECTORY ${WORK})
set(good ${KEYS}/release.pub)
file(READ ${good} good_text)
execute_process(COMMAND base64 -w0 ${good} OUTPUT_VARIABLE good_base64)
string(REPLACE "\n" "\r\n" crlf "${good_text}")
file(WRITE ${WORK}/crlf.pub "${crlf}")
string(SUBSTRING "${good_text}" 0 100 cut)
file(WRITE ${WORK}/cut.pub "${cut}\n")
file(WRITE ${WORK}/extra-line.pub "${good_text}more\n")

set(path /whiskly/desktop/latest.json)
# endpoint | key file | "ok" or "refused"
set(cases
  "||ok"
  "https://downloads.example.com${path}|${good}|ok"
  "https://downloads.example.com:8443/releases${path}|${good}|ok"
  "http://127.0.0.1:47700${path}|${good}|ok"
  "http://localhost${path}|${good}|ok"
  "|${good}|ok"
  "http://downloads.example.com${path}|${good}|refused"
  "https://downloads.example.com/whiskly/desktop/latest.json?x=1|${good}|refused"
  "https://downloads.example.com/whiskly/latest.json|${good}|refused"
  "https://downloads.example.com${path}||refused"
  "https://downloads.example.com${path}|${WORK}/missing.pub|refused"
  "https://downloads.example.com${path}|${KEYS}/release.key|refused"
  "https://downloads.example.com${path}|${WORK}/crlf.pub|refused"
  "https://downloads.example.com${path}|${WORK}/cut.pub|refused"
  "https://downloads.example.com${path}|${WORK}/extra-line.pub|refused"
)

set(failures 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 endpoint)
  list(GET fields 1 key)
  list(GET fields 2 expected)
  whiskly_settings_case(outcome output errors "-DCASE_ENDPOINT=${endpoint}" "-DCASE_KEY=${key}")
  # An accepted key is the base64 of the whole .pub file: 152 characters for a standard one.
  set(wrong_key FALSE)
  if(outcome STREQUAL "ok" AND NOT key STREQUAL "")
    string(FIND "${output}" "key=${good_base64}\n" found)
    string(LENGTH "${good_base64}" length)
    if(found EQUAL -1 OR NOT length EQUAL 152)
      set(wrong_key TRUE)
    endif()
  endif()
  if(NOT outcome STREQUAL expected OR wrong_key)
    message(SEND_ERROR "\"${endpoint}\" with \"${key}\": expected ${expected}, got ${outcome}: ${output}${errors}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
# "minisign -G" names the key id in hex without leading zeros, so one key in
# sixteen has a comment line a character shorter: it is a key all the same.
string(REGEX REPLACE "^untrusted comment: [^\n]*\n" "untrusted comment: minisign public key 28B99255AE0B56\n" short_text "${good_text}")
file(WRITE ${WORK}/short-comment.pub "${short_text}")
execute_process(COMMAND base64 -w0 ${WORK}/short-comment.pub OUTPUT_VARIABLE short_base64)
whiskly_settings_case(outcome output errors "-DCASE_ENDPOINT=https://downloads.example.com${path}"
                      "-DCASE_KEY=${WORK}/short-comment.pub")
string(FIND "${output}" "key=${short_base64}\n" found)
if(NOT outcome STREQUAL "ok" OR found EQUAL -1)
  message(SEND_ERROR "a key whose id starts with a zero was refused or changed: ${output}${errors}")
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} settings cases went wrong")
endif()
