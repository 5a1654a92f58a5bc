# Which update settings configure and which stop the configuration.
#   cmake -DMODULE=.../OtaSettings.cmake -DKEYS=<test key dir> -DWORK=<scratch dir> -P ota_settings_test.cmake
# Each case runs in a cmake of its own (settings_case.cmake).

cmake_minimum_required(VERSION 3.25)
include(${MODULE})
include(${CMAKE_CURRENT_LIST_DIR}/settings_case.cmake)

if(DEFINED CASE_URL)
  whiskly_ota_check_settings(case "${CASE_URL}" "${CASE_KEY}" url key)
  message(STATUS "url=${url}")
  return()
endif()

file(MAKE_DIRECTORY ${WORK})
set(good ${KEYS}/ota-public.pem)
file(READ ${good} good_text)
string(REPLACE "\n" "\r\n" crlf "${good_text}")
file(WRITE ${WORK}/crlf.pem "${crlf}")
file(WRITE ${WORK}/extra-newline.pem "${good_text}\n")
string(SUBSTRING "${good_text}" 0 400 cut)
file(WRITE ${WORK}/cut.pem "${cut}")
string(REPLACE "MIIBIjAN" "MIIBIjAM" other_der "${good_text}")
file(WRITE ${WORK}/not-rsa2048.pem "${other_der}")
execute_process(COMMAND openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ${WORK}/ec.key
                OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND openssl pkey -in ${WORK}/ec.key -pubout -out ${WORK}/ec.pem OUTPUT_QUIET ERROR_QUIET)

# url | key file | "ok" with the URL kept, or "refused"
set(cases
  "||ok|"
  "https://updates.example.com/ota|${good}|ok|https://updates.example.com/ota"
  "https://updates.example.com/ota/|${good}|ok|https://updates.example.com/ota"
  "https://updates.example.com:8443/ota|${good}|ok|https://updates.example.com:8443/ota"
  "http://127.0.0.1:47700/ota|${good}|ok|http://127.0.0.1:47700/ota"
  "http://localhost:47700/ota|${good}|ok|http://localhost:47700/ota"
  "http://[::1]:47700/ota|${good}|ok|http://[::1]:47700/ota"
  "|${good}|ok|"
  "http://updates.example.com/ota|${good}|refused|"
  "http://127.0.0.1.example.com/ota|${good}|refused|"
  "http://localhost@example.com/ota|${good}|refused|"
  "http://192.168.1.2/ota|${good}|refused|"
  "ftp://updates.example.com/ota|${good}|refused|"
  "https://updates.example.com/ota?x=1|${good}|refused|"
  "https://updates.example.com/o\"ta|${good}|refused|"
  "https://updates.example.com/ota||refused|"
  "https://updates.example.com/ota|${WORK}/missing.pem|refused|"
  "https://updates.example.com/ota|${KEYS}/ota-private.pem|refused|"
  "https://updates.example.com/ota|${WORK}/crlf.pem|refused|"
  "https://updates.example.com/ota|${WORK}/extra-newline.pem|refused|"
  "https://updates.example.com/ota|${WORK}/cut.pem|refused|"
  "https://updates.example.com/ota|${WORK}/not-rsa2048.pem|refused|"
  "https://updates.example.com/ota|${WORK}/ec.pem|refused|"
)

set(failures 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 url)
  list(GET fields 1 key)
  list(GET fields 2 expected)
  list(GET fields 3 kept)
  whiskly_settings_case(outcome output errors "-DCASE_URL=${url}" "-DCASE_KEY=${key}")
  string(FIND "${output}" "url=${kept}\n" found)
  if(NOT outcome STREQUAL expected OR (outcome STREQUAL "ok" AND found EQUAL -1))
    message(SEND_ERROR "\"${url}\" with \"${key}\": expected ${expected} ${kept}, got ${outcome}: ${output}${errors}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} settings cases went wrong")
endif()
