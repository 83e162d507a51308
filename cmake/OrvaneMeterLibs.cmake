# libebur128 (loudness) and libsoxr (the oversampling for true peaks), which
# orvane's measurement uses, as the targets Orvane::ebur128 and Orvane::soxr:
# Debian's packages through pkg-config, or for Windows the static builds that
# scripts/build-win-deps.sh makes from Debian's sources (the mingw-w64
# toolchain files put build-win-deps/TRIPLET on the find root path).
if(TARGET Orvane::ebur128)
  return()
endif()
if(WIN32)
  foreach(lib ebur128 soxr)
    string(TOUPPER ${lib} var)
    find_path(ORVANE_${var}_INCLUDE_DIR ${lib}.h)
    find_library(ORVANE_${var}_LIBRARY NAMES lib${lib}.a)
    if(NOT ORVANE_${var}_INCLUDE_DIR OR NOT ORVANE_${var}_LIBRARY)
      message(FATAL_ERROR "no static lib${lib} for ${CMAKE_SYSTEM_PROCESSOR} Windows: run "
        "scripts/install-deps.sh windows (it builds build-win-deps/), or configure with "
        "-DORVANE_LEVELS=OFF")
    endif()
    add_library(Orvane::${lib} STATIC IMPORTED GLOBAL)
    set_target_properties(Orvane::${lib} PROPERTIES IMPORTED_LOCATION ${ORVANE_${var}_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${ORVANE_${var}_INCLUDE_DIR})
  endforeach()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET GLOBAL libebur128)
  pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET GLOBAL soxr)
  add_library(Orvane::ebur128 ALIAS PkgConfig::EBUR128)
  add_library(Orvane::soxr ALIAS PkgConfig::SOXR)
endif()
