# Installs the menu entry (run by the install rules, see Install.cmake): the
# packaging's entry with its commands naming the executable by its installed
# path. A session finds ~/.local/bin on its PATH only if the folder existed
# when the session began, so a bare "whiskly" could find nothing right after
# a first `make install`. A prefix that would need quoting keeps the bare
# name, which the desktop looks up on the PATH.

file(READ "${WHISKLY_DESKTOP_TEMPLATE}" entry)
set(executable "${CMAKE_INSTALL_PREFIX}/${WHISKLY_BINDIR}/whiskly")
if(executable MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REPLACE "\nExec=whiskly" "\nExec=${executable}" entry "${entry}")
endif()
get_filename_component(name "${WHISKLY_DESKTOP_TEMPLATE}" NAME)
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${WHISKLY_DATADIR}/applications/${name}")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
