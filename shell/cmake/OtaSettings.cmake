# whiskly_ota_settings(TARGET BASE_URL url KEY_FILE file): a small library that
# defines `ota::compiled_settings()` for the executable linking it, so that
# each executable (the shell, every test fixture) carries its own update
# service and key.
#
# BASE_URL: the update service, under which "/godot-manifest" is asked for.
#   Empty turns updates off. Only https, except for a loopback host
#   (127.x.x.x, localhost, [::1]), where plain http is allowed for local use.
# KEY_FILE: the service's RSA 2048 public key as the 451-character PEM
#   SubjectPublicKeyInfo ("openssl pkey -pubout" writes exactly that).
#   Required with a BASE_URL; configuring fails on anything else.

# Sets result_out to whether url is an https address, or plain http on a
# loopback host (127.x.x.x, localhost, [::1]), without query or fragment,
# whose path ends in path_end (a regular expression; empty for any path).
function(whiskly_is_service_address url path_end result_out)
  set(path_chars "A-Za-z0-9._~%!$&'()*+,;=:@/-")
  set(host "([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?")
  set(loopback "(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])(:[0-9]+)?")
  if(url MATCHES "^https://${host}(/[${path_chars}]*)?${path_end}$" OR
     url MATCHES "^http://${loopback}(/[${path_chars}]*)?${path_end}$")
    set(${result_out} TRUE PARENT_SCOPE)
  else()
    set(${result_out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Checks a base URL and key file as described above and returns the URL
# without a trailing "/" and the key's text; stops configuring otherwise.
# Usable in script mode (cmake -P), where the tests call it.
function(whiskly_ota_check_settings target url key_file url_out key_out)
  string(REGEX REPLACE "/$" "" url "${url}")

  if(NOT "${url}" STREQUAL "")
    whiskly_is_service_address("${url}" "" acceptable)
    if(NOT acceptable)
      message(FATAL_ERROR "${target}: the update service address \"${url}\" must be an "
                          "https address (plain http only on a loopback host) without query or fragment")
    endif()
    if("${key_file}" STREQUAL "")
      message(FATAL_ERROR "${target}: an update service needs its public key (WHISKLY_OTA_PUBLIC_KEY_FILE)")
    endif()
  endif()

  set(key "")
  if(NOT "${key_file}" STREQUAL "")
    if(NOT EXISTS "${key_file}")
      message(FATAL_ERROR "${target}: the update key ${key_file} does not exist")
    endif()
    file(READ "${key_file}" key)
    # Counted from the bytes: reading as text drops carriage returns.
    file(READ "${key_file}" hex HEX)
    string(LENGTH "${hex}" length)
    math(EXPR length "${length} / 2")
    # The DER prefix of an RSA key with a 2048-bit modulus, in base64.
    set(rsa2048 "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA")
    set(line64 "[A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/]")
    string(REPEAT "${line64}" 8 line64)
    if(NOT length EQUAL 451 OR
       NOT key MATCHES "^-----BEGIN PUBLIC KEY-----\n${rsa2048}" OR
       NOT key MATCHES "^-----BEGIN PUBLIC KEY-----\n(${line64}\n)(${line64}\n)(${line64}\n)(${line64}\n)(${line64}\n)(${line64}\n)[A-Za-z0-9+/]+(=|==)?\n-----END PUBLIC KEY-----\n$")
      message(FATAL_ERROR "${target}: ${key_file} is not the PEM form of an RSA 2048 public key "
                          "(451 characters, as \"openssl pkey -pubout\" writes it)")
    endif()
  endif()
  set(${url_out} "${url}" PARENT_SCOPE)
  set(${key_out} "${key}" PARENT_SCOPE)
endfunction()

# Checks a release endpoint and minisign public key file and returns the
# endpoint and the key as the base64 of the .pub file's two lines (152
# characters); stops configuring otherwise.
#   RELEASE_ENDPOINT: https (plain http only on a loopback host), with the
#     path ending in "/whiskly/desktop/latest.json". Empty turns native
#     updates off.
#   RELEASE_KEY_FILE: the .pub file "minisign -G" writes. Required with an
#     endpoint.
function(whiskly_release_check_settings target endpoint key_file endpoint_out key_out)
  if(NOT "${endpoint}" STREQUAL "")
    whiskly_is_service_address("${endpoint}" "/whiskly/desktop/latest\\.json" acceptable)
    if(NOT acceptable)
      message(FATAL_ERROR "${target}: the release endpoint \"${endpoint}\" must be an https address "
                          "(plain http only on a loopback host) ending in /whiskly/desktop/latest.json")
    endif()
    if("${key_file}" STREQUAL "")
      message(FATAL_ERROR "${target}: a release endpoint needs its minisign public key "
                          "(WHISKLY_RELEASE_PUBLIC_KEY_FILE)")
    endif()
  endif()

  set(key "")
  if(NOT "${key_file}" STREQUAL "")
    if(NOT EXISTS "${key_file}")
      message(FATAL_ERROR "${target}: the release key ${key_file} does not exist")
    endif()
    file(READ "${key_file}" text)
    # A comment line, then "Ed", the key id and the Ed25519 key in base64
    # ("RW" is how "Ed" begins there).
    set(b64 "[A-Za-z0-9+/]")
    string(REPEAT "${b64}" 54 body)
    # Reading as text drops carriage returns, so a file with them is caught by
    # comparing its bytes with its text. The comment line's length varies: it
    # names the key id in hex without leading zeros.
    file(READ "${key_file}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    string(LENGTH "${text}" text_length)
    math(EXPR byte_length "${hex_length} / 2")
    if(NOT byte_length EQUAL text_length OR NOT text MATCHES "^untrusted comment: [^\n]*\nRW${body}\n$")
      message(FATAL_ERROR "${target}: ${key_file} is not a minisign public key file "
                          "(a comment line and a key line, as \"minisign -G\" writes it)")
    endif()
    execute_process(COMMAND base64 -w0 "${key_file}" OUTPUT_VARIABLE key RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${target}: cannot encode ${key_file}")
    endif()
    string(STRIP "${key}" key)
  endif()
  set(${endpoint_out} "${endpoint}" PARENT_SCOPE)
  set(${key_out} "${key}" PARENT_SCOPE)
endfunction()

# whiskly_ota_settings(TARGET [BASE_URL url] [KEY_FILE file]
#                      [RELEASE_ENDPOINT url] [RELEASE_KEY_FILE file] [BUILD_NUMBER n]):
# also the native updater's settings and the build number the executable is
# (the shell's `desktop_build_number` unless given), so that a test fixture can be a later build of itself.
function(whiskly_ota_settings target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BASE_URL;KEY_FILE;RELEASE_ENDPOINT;RELEASE_KEY_FILE;BUILD_NUMBER" "")
  whiskly_ota_check_settings(${target} "${arg_BASE_URL}" "${arg_KEY_FILE}" url key)
  foreach(file IN ITEMS "${arg_KEY_FILE}" "${arg_RELEASE_KEY_FILE}")
    if(NOT "${file}" STREQUAL "")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endif()
  endforeach()
  whiskly_release_check_settings(${target} "${arg_RELEASE_ENDPOINT}" "${arg_RELEASE_KEY_FILE}"
                                 release_endpoint release_key)
  if("${arg_BUILD_NUMBER}" STREQUAL "")
    set(arg_BUILD_NUMBER "whiskly::desktop_build_number")
  elseif(NOT arg_BUILD_NUMBER MATCHES "^[0-9]+$" OR arg_BUILD_NUMBER GREATER 2147483647)
    message(FATAL_ERROR "${target}: the build number \"${arg_BUILD_NUMBER}\" is not a whole number")
  endif()

  set(WHISKLY_OTA_SETTINGS_URL "${url}")
  set(WHISKLY_OTA_SETTINGS_KEY "${key}")
  set(WHISKLY_RELEASE_SETTINGS_ENDPOINT "${release_endpoint}")
  set(WHISKLY_RELEASE_SETTINGS_KEY "${release_key}")
  set(WHISKLY_SETTINGS_BUILD_NUMBER "${arg_BUILD_NUMBER}")
  set(source ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/ota/settings.cpp.in ${source} @ONLY)
  set(release_source ${CMAKE_BINARY_DIR}/generated/${target}_release.cpp)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/native_update/settings.cpp.in
                 ${release_source} @ONLY)
  add_library(${target} OBJECT ${source} ${release_source})
  target_link_libraries(${target} PUBLIC whiskly_core)
endfunction()
