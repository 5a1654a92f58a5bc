# The desktop's caches of a prefix: the icon theme's and the desktop entries'
# (the application menu reads them). Included by the install rules and by the
# uninstall script; both run as CMake scripts.
#
# A package manager refreshes these caches itself, from triggers, so nothing
# here runs while a package is being staged (DESTDIR set).

# Refreshes the caches under `prefix` with whichever tools the machine has.
# A cache only lists what its folder holds: a folder that no longer holds
# anything but its cache loses the cache instead, so that an uninstall leaves
# no trace behind.
function(whiskly_refresh_desktop_caches prefix)
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
  endif()
  set(icons "${prefix}/share/icons/hicolor")
  set(applications "${prefix}/share/applications")
  _whiskly_refresh("${icons}" icon-theme.cache gtk-update-icon-cache --quiet --force
                   --ignore-theme-index "${icons}")
  _whiskly_refresh("${applications}" mimeinfo.cache update-desktop-database --quiet
                   "${applications}")
endfunction()

function(_whiskly_refresh folder cache tool)
  if(NOT IS_DIRECTORY "${folder}")
    return()
  endif()
  file(GLOB_RECURSE contents LIST_DIRECTORIES false "${folder}/*")
  list(REMOVE_ITEM contents "${folder}/${cache}")
  if(NOT contents)
    file(REMOVE "${folder}/${cache}")
    return()
  endif()
  find_program(found ${tool} NO_CACHE)
  if(NOT found)
    return()
  endif()
  # A cache that cannot be written only makes the desktop slower to notice the
  # change; it is no reason to fail the install.
  execute_process(COMMAND ${found} ${ARGN} RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE why)
  if(failed)
    message(WARNING "${tool} did not refresh ${folder}: ${why}")
  endif()
endfunction()
