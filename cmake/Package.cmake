# Installing korvane-sim and packaging it for Debian.
#
# `cmake --install BUILD --prefix P` puts the program in P/bin, the two
# firmware images with their linker maps in P/share/korvane-sim/firmware
# (where the program looks for them, relative to itself), the example boards
# in P/share/korvane-sim/examples and the documentation in
# P/share/doc/korvane-sim. `cpack` in the build tree makes the same tree into
# a Debian package installed under /usr.

# An install (or cpack) uses what was built; it does not build first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

include(GNUInstallDirs)
install(TARGETS korvane-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${KORVANE_FIRMWARE_DIR}/pei/KorvanePeiDriver.efi" "${KORVANE_FIRMWARE_DIR}/pei/KorvanePeiDriver.map"
              "${KORVANE_FIRMWARE_DIR}/dxe/KorvaneDxeDriver.efi" "${KORVANE_FIRMWARE_DIR}/dxe/KorvaneDxeDriver.map"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/korvane-sim/firmware)
file(GLOB KORVANE_EXAMPLE_BOARDS "${PROJECT_SOURCE_DIR}/examples/*.json")
install(FILES ${KORVANE_EXAMPLE_BOARDS} DESTINATION ${CMAKE_INSTALL_DATADIR}/korvane-sim/examples)
file(GLOB KORVANE_DOCS "${PROJECT_SOURCE_DIR}/docs/*.md")
install(FILES "${PROJECT_SOURCE_DIR}/README.md" ${KORVANE_DOCS} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvane-sim)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane-sim)
set(CPACK_PACKAGE_VERSION 1.1.0)
set(CPACK_PACKAGE_VENDOR Korvane)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Simulator of the Korvane server board firmware, with its firmware images")
set(CPACK_PACKAGE_CONTACT "Korvane firmware team <firmware@korvane.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The program links the emulator library of the image engine and the C++
# runtime.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libunicorn2, libstdc++6, libc6")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
