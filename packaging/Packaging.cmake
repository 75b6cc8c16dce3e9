# The two packages `cmake --build build --target package` makes:
#   ssh-tarvel-<version>-linux-<arch>.tar.gz  the programs, desktop entry, icons, VERSION and
#                                             install.sh (a per-user installation without root)
#   ssh-tarvel_<version>_<debian arch>.deb    the same programs under /usr, with the dependencies
#                                             dpkg-shlibdeps finds
set(TARVEL_APP_ID com.sshtarvel.app)
set(TARVEL_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
set(PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging")

# The icon is drawn once as SVG; the PNG sizes are rendered from it at build time.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(TARVEL_ICON_SIZES 16 24 32 48 64 128 256 512)
set(icon_pngs)
foreach(size IN LISTS TARVEL_ICON_SIZES)
  set(png "${CMAKE_BINARY_DIR}/icons/${size}x${size}/${TARVEL_APP_ID}.png")
  add_custom_command(
    OUTPUT "${png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/icons/${size}x${size}"
    COMMAND "${RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${PACKAGING_DIR}/${TARVEL_APP_ID}.svg"
    DEPENDS "${PACKAGING_DIR}/${TARVEL_APP_ID}.svg"
    VERBATIM)
  list(APPEND icon_pngs "${png}")
  install(FILES "${png}" DESTINATION "share/icons/hicolor/${size}x${size}/apps" COMPONENT program)
endforeach()

file(WRITE "${CMAKE_BINARY_DIR}/VERSION.new" "${PROJECT_VERSION}\n")
file(COPY_FILE "${CMAKE_BINARY_DIR}/VERSION.new" "${CMAKE_BINARY_DIR}/VERSION" ONLY_IF_DIFFERENT)
configure_file("${PACKAGING_DIR}/changelog.in" "${CMAKE_BINARY_DIR}/changelog" @ONLY)
add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/changelog.gz"
  COMMAND gzip -9nkf "${CMAKE_BINARY_DIR}/changelog"
  DEPENDS "${CMAKE_BINARY_DIR}/changelog"
  VERBATIM)
add_custom_target(package_files ALL DEPENDS ${icon_pngs} "${CMAKE_BINARY_DIR}/changelog.gz")

# Component "program": in both packages. "archive": only in the release archive. "debian": only in the .deb.
install(TARGETS ssh-tarvel ssh-tarvel-headless RUNTIME DESTINATION bin COMPONENT program)
install(FILES "${PACKAGING_DIR}/${TARVEL_APP_ID}.desktop" DESTINATION share/applications COMPONENT program)
install(FILES "${PACKAGING_DIR}/${TARVEL_APP_ID}.svg" DESTINATION share/icons/hicolor/scalable/apps COMPONENT program)
install(PROGRAMS "${PACKAGING_DIR}/install.sh" DESTINATION . COMPONENT archive)
install(FILES "${CMAKE_BINARY_DIR}/VERSION" "${CMAKE_BINARY_DIR}/embedded-libssh2" DESTINATION . COMPONENT archive)
install(FILES "${PACKAGING_DIR}/copyright" "${CMAKE_BINARY_DIR}/changelog.gz" "${CMAKE_BINARY_DIR}/embedded-libssh2"
        DESTINATION share/doc/ssh-tarvel COMPONENT debian)
install(FILES "${PACKAGING_DIR}/lintian-overrides" DESTINATION share/lintian/overrides RENAME ssh-tarvel
        COMPONENT debian)

set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_PACKAGE_NAME ssh-tarvel)
set(CPACK_PACKAGE_VENDOR "OmbrelSSH Tarvel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop SSH client with tabs, SFTP and port forwarding")
set(CPACK_PACKAGE_CONTACT "OmbrelSSH Tarvel developers <dev@sshtarvel.app>")
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackOptions.cmake")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://sshtarvel.app")
# Below the summary line: CPack indents each line of this by one blank.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "OmbrelSSH Tarvel opens SSH terminals in tabs, keeps saved sessions with their
passwords in the Secret Service, browses and moves files over SFTP, and runs
local, remote and SOCKS5 port forwards, all in one window.")
configure_file("${PACKAGING_DIR}/CPackOptions.cmake.in" "${CMAKE_BINARY_DIR}/CPackOptions.cmake" @ONLY)
include(CPack)
