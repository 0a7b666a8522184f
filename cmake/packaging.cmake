# Packages a user installs, made by CPack from this build:
#   Linux:   tlvr_<version>_amd64.deb (cpack -G DEB), installed with
#            apt install ./tlvr_<version>_amd64.deb;
#   Windows: tlvr-<version>-win64.zip (cpack -G ZIP), unpacked and run.
# Both hold the program, the README and the licence.

set(CPACK_PACKAGE_NAME tlvr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The TLVR developers")
set(CPACK_PACKAGE_CONTACT "The TLVR developers <tlvr@tlvr.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record the part of the screen under a see-through frame")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/COPYING)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/COPYING DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tlvr-${PROJECT_VERSION}-win64)
  # Unpacked, the folder holds telvrin.exe beside its README: the program
  # goes at the top, not in bin/.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  include(GNUInstallDirs)
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/tlvr)
  set(debian ${PROJECT_SOURCE_DIR}/packaging/debian)
  # Debian's place for them: the licence as the copyright file, the
  # package's history (changelog.gz: the version has no Debian revision, so
  # the package is its own upstream) and the manual page, compressed as its
  # tools expect (gzip -9n: the same bytes each time).
  set(packaged ${CMAKE_BINARY_DIR}/packaging)
  file(MAKE_DIRECTORY ${packaged})
  foreach(file changelog telvrin.1)
    set(target ${packaged}/${file}.gz)
    add_custom_command(OUTPUT ${target}
      COMMAND gzip -9n -c ${debian}/${file} > ${target}
      DEPENDS ${debian}/${file} VERBATIM)
    list(APPEND packaged_files ${target})
  endforeach()
  add_custom_target(tlvr_package_files ALL DEPENDS ${packaged_files})
  install(FILES ${debian}/copyright ${PROJECT_SOURCE_DIR}/README.md
          ${packaged}/changelog.gz DESTINATION ${doc})
  install(FILES ${packaged}/telvrin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tlvr.example.org")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The libraries the program links come from dpkg-shlibdeps. Xvid's is
  # loaded only when a compressed movie is made, so it does not show in the
  # program's links. (Qt's X11 platform plugin comes with libqt6gui6, which
  # the program links.)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libxvidcore4")
  # On Wayland desktops without wlroots' screen copy (GNOME, KDE) the screen
  # is shared through the portal and PipeWire.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-desktop-portal, pipewire")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg")
  set(CPACK_PACKAGE_DESCRIPTION
      "TLVR shows a small window that stays above the others. Its see-through
part is moved and sized over what is to be recorded; Iniciar records that
part of the screen about 30 times a second, and Parar completes an AVI
movie, uncompressed or Xvid MPEG-4, that plays in common players.

It works on X11 desktops and on Wayland desktops, through the compositor's
own screen copy (wlroots) or the ScreenCast portal with PipeWire (GNOME,
KDE).")
endif()

include(CPack)
