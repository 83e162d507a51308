# How the library is installed and consumed: a CMake package, a pkg-config
# file, and two Debian packages made with `cpack -G DEB`: tamselorvane (the
# library, orvane, its manual, the Python module) and tamselorvane-dev (the
# header, the .so link, the CMake and pkg-config files).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TamselOrvane)
install(EXPORT TamselOrvaneTargets
  NAMESPACE TamselOrvane::
  DESTINATION ${ORVANE_CMAKE_DIR} COMPONENT dev)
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
  DESTINATION ${ORVANE_CMAKE_DIR} COMPONENT dev)

file(RELATIVE_PATH ORVANE_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ORVANE_PC_TO_PREFIX "${ORVANE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tamselorvane.pc.in
  ${PROJECT_BINARY_DIR}/tamselorvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tamselorvane.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(CPACK_PACKAGE_NAME tamselorvane)
set(CPACK_PACKAGE_VENDOR "TamselOrvane developers")
set(CPACK_PACKAGE_CONTACT "TamselOrvane developers <tamselorvane@example.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME tamselorvane)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME tamselorvane-dev)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "scale WAV files' volume into a copy, record WAV from the audio input\n\
A shared library with a C interface of three functions. ORVANE copies a WAV\n\
file (8/16/24/32-bit PCM or 32/64-bit float, RIFF or RF64) with every sample\n\
scaled, putting the output in place only once it is complete.\n\
OrvaneSoundRecorderStart and OrvaneSoundRecorderStop record the default audio\n\
input (through ALSA) into a 16-bit mono 44,100 Hz WAV file that is valid\n\
whenever it ends. With the orvane command-line host (scale, info, record,\n\
repair) and the tamselorvane Python module.")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "TamselOrvane WAV volume scaling and recording: development files\n\
The C header tamselorvane.h, the libTamselOrvane.so link, and the CMake\n\
package and pkg-config file for building programs against the TamselOrvane\n\
library.")
# ALSA is loaded when a recording starts, libebur128 and libsoxr when a level
# is first measured and cairo, fontconfig and libpng when plot draws, so
# dpkg-shlibdeps cannot see them; the C and C++ runtimes come from
# dpkg-shlibdeps. The Python module
# needs python3.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libasound2 (>= 1.2), python3 (>= 3.8)")
if(ORVANE_LEVELS)
  string(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ", libebur128-1 (>= 1.2), libsoxr0 (>= 0.1)")
endif()
get_property(orvane_plot GLOBAL PROPERTY ORVANE_PLOT)
if(orvane_plot)
  string(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ", libcairo2 (>= 1.16), libfontconfig1, libpng16-16")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "tamselorvane (= ${PROJECT_VERSION})")
# Python writes byte-code beside the module when root imports it; it goes
# before dpkg removes the package's own files.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-prerm.in ${PROJECT_BINARY_DIR}/debian/prerm @ONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/prerm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# cpack asks dpkg for the architecture, which is the host's in a cross build.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "aarch64-linux-gnu")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
if(NOT WIN32)
  # Each package's copyright file, where Debian looks for it.
  foreach(component runtime dev)
    string(TOUPPER ${component} upper)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
      COMPONENT ${component})
  endforeach()
endif()
include(CPack)
