# Shared by the settings tests: each case runs in a cmake of its own (as a
# configuration would), because a refusal is a fatal error.

# Runs the calling script again with MODULE and the given -D arguments, and
# sets outcome_out to "ok" or "refused", output_out and errors_out to what it
# printed on each stream.
function(whiskly_settings_case outcome_out output_out errors_out)
  execute_process(COMMAND ${CMAKE_COMMAND} -DMODULE=${MODULE} ${ARGN} -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(result EQUAL 0)
    set(${outcome_out} ok PARENT_SCOPE)
  else()
    set(${outcome_out} refused PARENT_SCOPE)
  endif()
  set(${output_out} "${output}" PARENT_SCOPE)
  set(${errors_out} "${errors}" PARENT_SCOPE)
endfunction()
