# Installs the build into scratch prefixes and removes it again (see
# CMakeLists.txt beside this file).

file(REMOVE_RECURSE "${WORK}")

# `condition` is an if() condition written as a list ("NOT;failed").
function(check condition)
  if(NOT (${condition}))
    message(FATAL_ERROR "${ARGN}")
  endif()
endfunction()

function(tree_of prefix out)
  file(GLOB_RECURSE files LIST_DIRECTORIES true RELATIVE "${prefix}" "${prefix}/*")
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

function(install_into prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE why)
  check("NOT;failed" "make install into ${prefix} failed: ${why}")
endfunction()

function(uninstall_from prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${BUILD_DIR} -DPREFIX=${prefix}
                          -P "${SOURCE_DIR}/cmake/uninstall.cmake"
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE why)
  check("NOT;failed" "make uninstall from ${prefix} failed: ${why}")
endfunction()

set(id com.lantor.whiskly.desktop)
set(expected
    bin/whiskly
    share/applications/${id}.desktop
    share/metainfo/${id}.metainfo.xml
    share/icons/hicolor/scalable/apps/whiskly.svg
    share/man/man1/whiskly.1.gz)
foreach(size 16 24 32 48 64 128 256 512)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/whiskly.png)
endforeach()

# 1. An empty prefix: everything where the desktop looks, then nothing at all.
set(alone "${WORK}/alone")
file(MAKE_DIRECTORY "${alone}")
install_into("${alone}")
foreach(file ${expected})
  check("EXISTS;${alone}/${file}" "make install did not put ${file} under the prefix")
endforeach()
check("IS_DIRECTORY;${alone}/share/doc/whiskly" "the copyright notice and changelog are missing")
execute_process(COMMAND "${alone}/bin/whiskly" --no-such-option RESULT_VARIABLE code
                OUTPUT_QUIET ERROR_VARIABLE said)
check("NOT;code;EQUAL;0" "the installed executable accepted an unknown option")
string(FIND "${said}" "--hidden" names_hidden)
check("names_hidden;GREATER;-1" "the installed executable does not say what it takes: ${said}")
# The menu entry starts the executable where it was installed, whether or not
# that folder is on the session's PATH, and still validates.
file(STRINGS "${alone}/share/applications/${id}.desktop" commands REGEX "^Exec=")
string(JOIN " | " commands ${commands})
if(NOT commands STREQUAL "Exec=${alone}/bin/whiskly | Exec=${alone}/bin/whiskly --quit")
  message(FATAL_ERROR "the installed entry's commands are ${commands}")
endif()
find_program(validate desktop-file-validate)
if(validate)
  execute_process(COMMAND ${validate} "${alone}/share/applications/${id}.desktop"
                  RESULT_VARIABLE invalid OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(invalid OR NOT said STREQUAL "")
    message(FATAL_ERROR "the installed entry does not validate: ${said}")
  endif()
endif()
find_program(refresh_menu update-desktop-database)
if(refresh_menu)
  check("EXISTS;${alone}/share/applications/mimeinfo.cache" "the desktop database was not refreshed")
endif()
uninstall_from("${alone}")
tree_of("${alone}" left)
check("NOT;left" "make uninstall left this behind: ${left}")

# 2. A prefix that other applications share: theirs stays, and so do the
# caches, which now list only theirs.
set(shared "${WORK}/shared")
file(WRITE "${shared}/share/applications/other.desktop"
     "[Desktop Entry]\nType=Application\nName=Other\nExec=other\nMimeType=text/x-other;\n")
file(WRITE "${shared}/share/icons/hicolor/48x48/apps/other.png" "not really a picture")
file(WRITE "${shared}/bin/other" "#!/bin/sh\n")
tree_of("${shared}" before)
install_into("${shared}")
uninstall_from("${shared}")
tree_of("${shared}" after)
list(REMOVE_ITEM after share/applications/mimeinfo.cache share/icons/hicolor/icon-theme.cache)
check("before;STREQUAL;after" "make uninstall changed the shared prefix:\n before ${before}\n after  ${after}")
if(refresh_menu)
  file(READ "${shared}/share/applications/mimeinfo.cache" cache)
  string(FIND "${cache}" "${id}" listed)
  check("listed;EQUAL;-1" "the desktop database still lists Whiskly: ${cache}")
endif()

file(REMOVE_RECURSE "${WORK}")
