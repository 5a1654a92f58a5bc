# Removes what the install rules of BUILD_DIR put under PREFIX, then the
# folders that this leaves empty (as a package manager does when the last
# package with files there goes), and refreshes the desktop's caches:
#
#   cmake -DBUILD_DIR=build -DPREFIX=$HOME/.local -P shell/cmake/uninstall.cmake
#
# The list of files comes from installing once more into a scratch folder,
# not from an earlier install's manifest, which names only the last install,
# wherever that went. The user's data (configuration, stored pages, logs) is
# never under PREFIX and stays.

if(NOT BUILD_DIR OR NOT PREFIX)
  message(FATAL_ERROR "usage: cmake -DBUILD_DIR=<build> -DPREFIX=<prefix> -P uninstall.cmake")
endif()
get_filename_component(PREFIX "${PREFIX}" ABSOLUTE)
get_filename_component(BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
include("${CMAKE_CURRENT_LIST_DIR}/DesktopCaches.cmake")

string(RANDOM LENGTH 8 suffix)
set(scratch "${BUILD_DIR}/uninstall-${suffix}")
set(ENV{DESTDIR} "${scratch}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE failed OUTPUT_QUIET)
set(ENV{DESTDIR} "")
if(failed)
  file(REMOVE_RECURSE "${scratch}")
  message(FATAL_ERROR "cannot list the installed files of ${BUILD_DIR}")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE "${scratch}${PREFIX}" "${scratch}${PREFIX}/*")
file(REMOVE_RECURSE "${scratch}")

set(folders "")
foreach(relative ${staged})
  set(path "${PREFIX}/${relative}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
  # Every folder between the file and the prefix may have become empty.
  get_filename_component(folder "${relative}" DIRECTORY)
  while(folder)
    list(APPEND folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()

whiskly_refresh_desktop_caches("${PREFIX}")

# Deepest first, so that a parent is looked at after its children.
list(REMOVE_DUPLICATES folders)
list(SORT folders)
list(REVERSE folders)
foreach(folder ${folders})
  set(path "${PREFIX}/${folder}")
  if(IS_DIRECTORY "${path}")
    file(GLOB left "${path}/*" "${path}/.*")
    if(NOT left)
      file(REMOVE_RECURSE "${path}")
    endif()
  endif()
endforeach()
