# How the library is installed and consumed: a CMake package, a pkg-config
# file, and a Debian package made with `cpack -G DEB`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TamselOrvane)
install(EXPORT TamselOrvaneTargets
  NAMESPACE TamselOrvane::
  DESTINATION ${ORVANE_CMAKE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/TamselOrvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TamselOrvaneConfig.cmake
  INSTALL_DESTINATION ${ORVANE_CMAKE_DIR})
# 1.x releases keep the interface: a request for 1.0 accepts any of them.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/TamselOrvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/TamselOrvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/TamselOrvaneConfigVersion.cmake
  DESTINATION ${ORVANE_CMAKE_DIR})

file(RELATIVE_PATH ORVANE_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ORVANE_PC_TO_PREFIX "${ORVANE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tamselorvane.pc.in
  ${PROJECT_BINARY_DIR}/tamselorvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tamselorvane.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME tamselorvane)
set(CPACK_PACKAGE_VENDOR "TamselOrvane developers")
set(CPACK_PACKAGE_CONTACT "TamselOrvane developers <tamselorvane@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "volume scaling and recording of 16-bit PCM WAV files")
set(CPACK_PACKAGE_DESCRIPTION
  "A shared library with a C interface that copies a 16-bit PCM WAV file with its\n\
volume scaled and records one from the default audio input, with its header,\n\
CMake package, pkg-config file and the orvane command-line host.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The recorder captures through ALSA; the C and C++ runtimes come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libasound2 (>= 1.2)")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# cpack asks dpkg for the architecture, which is the host's in a cross build.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "aarch64-linux-gnu")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
