# Reads src/module/exports.txt and writes what each platform's linker needs
# from it. Included by the build and, in script mode, by the export checks.

set(ORVANE_EXPORT_LIST ${CMAKE_CURRENT_LIST_DIR}/../src/module/exports.txt)

# orvane_read_exports(): sets ORVANE_EXPORT_NAMES, ORVANE_EXPORT_ORDINALS and
# ORVANE_EXPORT_ARG_BYTES, three lists in the file's order.
macro(orvane_read_exports)
  file(STRINGS ${ORVANE_EXPORT_LIST} _orvane_export_lines REGEX "^[^#]")
  set(ORVANE_EXPORT_NAMES)
  set(ORVANE_EXPORT_ORDINALS)
  set(ORVANE_EXPORT_ARG_BYTES)
  foreach(_line IN LISTS _orvane_export_lines)
    if(NOT _line MATCHES "^([A-Za-z_][A-Za-z0-9_]*) +([0-9]+) +([0-9]+)$")
      message(FATAL_ERROR "${ORVANE_EXPORT_LIST}: cannot read '${_line}'")
    endif()
    list(APPEND ORVANE_EXPORT_NAMES ${CMAKE_MATCH_1})
    list(APPEND ORVANE_EXPORT_ORDINALS ${CMAKE_MATCH_2})
    list(APPEND ORVANE_EXPORT_ARG_BYTES ${CMAKE_MATCH_3})
  endforeach()
endmacro()

# An unchanged file keeps its time stamp, so a re-configure relinks nothing.
function(_orvane_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

# orvane_write_export_files(DIR): DIR/exports.map, the ELF version script,
# DIR/TamselOrvane.def for Windows, and DIR/orvane_exports.h, the list as a
# table for the loader tests. A 32-bit .def names the decorated symbols
# (NAME@BYTES), which the DLL exports undecorated when linked with --kill-at
# and which dlltool turns into the import library a __stdcall caller needs.
function(orvane_write_export_files dir)
  orvane_read_exports()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVANE_EXPORT_LIST})
  set(map "/* Generated from src/module/exports.txt. */\n{\n  global:\n")
  set(table "// Generated from src/module/exports.txt: name, ordinal, argument bytes.\n")
  set(def "; Generated from src/module/exports.txt.\nLIBRARY \"TAMSELORVANE.dll\"\nEXPORTS\n")
  foreach(name ordinal bytes IN ZIP_LISTS ORVANE_EXPORT_NAMES ORVANE_EXPORT_ORDINALS
                                        ORVANE_EXPORT_ARG_BYTES)
    string(APPEND map "    ${name};\n")
    string(APPEND table "{\"${name}\", ${ordinal}, ${bytes}},\n")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      string(APPEND def "  ${name}@${bytes} @${ordinal}\n")
    else()
      string(APPEND def "  ${name} @${ordinal}\n")
    endif()
  endforeach()
  string(APPEND map "  local:\n    *;\n};\n")
  _orvane_write_if_changed(${dir}/exports.map "${map}")
  _orvane_write_if_changed(${dir}/TamselOrvane.def "${def}")
  _orvane_write_if_changed(${dir}/orvane_exports.h "${table}")
endfunction()
