# How Whiskly is installed: the executable (self-contained, the web bundle is
# compiled in), its desktop entry, its AppStream metadata and its icon in the
# hicolor theme, under CMAKE_INSTALL_PREFIX ($HOME/.local unless told
# otherwise); and the Debian package of the same files under /usr.

# A user's own programs live in ~/.local, which needs no root and which the
# desktop already searches for entries and icons.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Where `make install` puts Whiskly" FORCE)
endif()
include(GNUInstallDirs)
# Installing and packaging need only what they install, not the tests: `make
# install` and `make package` build those targets themselves.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(WHISKLY_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(WHISKLY_DESKTOP_ID com.lantor.whiskly.desktop)

install(TARGETS whiskly RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "set(WHISKLY_DESKTOP_TEMPLATE \"${WHISKLY_PACKAGING}/${WHISKLY_DESKTOP_ID}.desktop\")
set(WHISKLY_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(WHISKLY_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake)
install(FILES ${WHISKLY_PACKAGING}/${WHISKLY_DESKTOP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        FILES_MATCHING PATTERN "whiskly.png" PATTERN "whiskly.svg")

# The manual page, and what a Debian package must carry beside the program:
# the copyright notice and the changelog. Compressed as Debian policy asks
# (best compression, no name or time stamp in the gzip header, so that builds
# are reproducible).
set(generated ${CMAKE_BINARY_DIR}/packaging)
configure_file(${WHISKLY_PACKAGING}/changelog.in ${generated}/changelog @ONLY)
configure_file(${WHISKLY_PACKAGING}/whiskly.1.in ${generated}/whiskly.1 @ONLY)
foreach(source ${generated}/changelog ${generated}/whiskly.1)
  get_filename_component(name ${source} NAME)
  add_custom_command(
    OUTPUT ${generated}/${name}.gz
    COMMAND gzip -9 -n -c ${source} > ${generated}/${name}.gz
    DEPENDS ${source}
    VERBATIM)
  list(APPEND compressed ${generated}/${name}.gz)
endforeach()
add_custom_target(whiskly_docs ALL DEPENDS ${compressed})
install(FILES ${WHISKLY_PACKAGING}/copyright ${generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${generated}/whiskly.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The desktop notices the new entry and icons at once when its caches are
# refreshed (only outside package builds; see DesktopCaches.cmake).
install(CODE "include(\"${PROJECT_SOURCE_DIR}/cmake/DesktopCaches.cmake\")
whiskly_refresh_desktop_caches(\"\${CMAKE_INSTALL_PREFIX}\")")

# ---------------------------------------------------------------------------
# The Debian package: `make package` (cpack -G DEB). The libraries it needs
# are read off the executable by dpkg-shlibdeps, so Depends names the
# WebKitGTK, GTK, indicator and secret-store libraries this build links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME whiskly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Lantor)
set(CPACK_PACKAGE_CONTACT "Whiskly Team <whiskly@lantor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion for daily habits and focus sessions")
set(CPACK_PACKAGE_DESCRIPTION
    "Whiskly keeps a short list of daily habits that you stamp into streaks,
runs focus sessions with rests and ambient sounds, and keeps a cat for
company in a room you furnish with the beans you earn. It lives in the
tray with a countdown and can show small widgets on the desktop.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Staged with DESTDIR, so that the install rules know not to touch the
# desktop's caches: the package's triggers do that on the target machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The interface speaks 18 languages; the app's own faces have no Chinese,
# Japanese, Korean or Thai letters, which these fonts bring.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-core, fonts-noto-cjk")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
