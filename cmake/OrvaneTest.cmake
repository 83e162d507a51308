# orvane_test(): the one way to register a test suite (tests/, fuzz/).
#
# A GoogleTest suite:
#   orvane_test(<name>_test [LIBS lib...] [RECORDING alsa-env] [FILTER gtest-filter]
#               [SLOW [gtest-filter]] [REALTIME [gtest-filter]] [HEAVY [gtest-filter]]
#               [ENVIRONMENT var=value...] [PROPERTIES prop value...])
#   builds the program <name>_test from the files beside the caller named
#   <name>_test.cpp and <name>_<platform>_test.cpp (platform posix or win32:
#   what only that platform has), whichever exist, linked with the internal
#   archive and tests/support. Each case (of those FILTER selects) becomes a
#   CTest test named Suite.Case.
#
# A script or any other program:
#   orvane_test(<name> SCRIPT command args... [RECORDING alsa-env] [SLOW]
#               [REALTIME] [HEAVY] [ENVIRONMENT var=value...] [WORKING_DIRECTORY dir]
#               [PROPERTIES ...])
#   is one CTest test <name>; a command naming a file beside the caller
#   (cli_test.sh) runs that file. Scripts start target programs themselves,
#   through the emulator of a cross build.
#
# Every test is labelled with its suite's name (`ctest -L recorder_test`).
# SLOW labels the suite, or the cases its filter selects, `slow` as well:
# `make check` leaves those out and `make test` runs them. A test is slow when
# it waits in real time (the paced test device, bounds of seconds) or does
# seconds of work (gigabytes, outside builds). A slow filter that matches nothing leaves its
# cases in the quick run, never out of both.
# REALTIME marks the suite, or the cases its filters select, as a test that
# keeps pace with a clock (a paced device, a bound it waits for); HEAVY one
# that keeps several cores busy at once (many threads, a compiler, ffmpeg or
# a browser; a single busy thread is not heavy). A real-time test holds one of the locks realtime_1 to
# realtime_N (ORVANE_REALTIME_SLOTS), a heavy one all of them: CTest runs up
# to N real-time tests at once, never beside a heavy one (labels realtime,
# heavy). Filters here are positive patterns only (Suite.Case*:Other.*).
# RECORDING runs the suite with that ALSA configuration (tests/alsa): it links
# the recording support, waits for what the configuration reads, and gets the
# platform's recording_properties.
# From the caller's scope: orvane_platform, and where a platform needs them
# orvane_needs_platform (properties of every test), orvane_discovery_timeout,
# orvane_discovery_mode (PRE_TEST: list the cases when CTest starts, not at
# build time) and orvane_recording_properties.
include_guard(GLOBAL)
include(GoogleTest)

set(ORVANE_REALTIME_SLOTS 4 CACHE STRING "real-time tests that may run at once")
set(orvane_all_realtime_locks)
foreach(slot RANGE 1 ${ORVANE_REALTIME_SLOTS})
  list(APPEND orvane_all_realtime_locks realtime_${slot})
endforeach()

# A gtest filter of positive patterns as an anchored regular expression.
function(orvane_filter_regex out)
  set(alternatives)
  foreach(pattern ${ARGN})
    string(REPLACE ":" ";" pattern "${pattern}")
    foreach(one ${pattern})
      if(one MATCHES "^-")
        message(FATAL_ERROR "REALTIME and HEAVY take positive patterns only, not ${one}")
      endif()
      string(REPLACE "." "[.]" one "${one}")  # names hold letters, digits, _ . /
      string(REPLACE "*" ".*" one "${one}")
      string(REPLACE "?" "." one "${one}")
      list(APPEND alternatives "${one}")
    endforeach()
  endforeach()
  list(JOIN alternatives "|" joined)
  set(${out} "^(${joined})$" PARENT_SCOPE)
endfunction()

# The lock of the next real-time test, round the slots.
function(orvane_next_realtime_lock out)
  get_property(next GLOBAL PROPERTY orvane_realtime_next)
  if(NOT next)
    set(next 0)
  endif()
  math(EXPR slot "${next} % ${ORVANE_REALTIME_SLOTS} + 1")
  math(EXPR next "${next} + 1")
  set_property(GLOBAL PROPERTY orvane_realtime_next ${next})
  set(${out} realtime_${slot} PARENT_SCOPE)
endfunction()

function(orvane_test name)
  cmake_parse_arguments(T "" "FILTER;RECORDING;WORKING_DIRECTORY"
    "SCRIPT;SLOW;REALTIME;HEAVY;LIBS;ENVIRONMENT;PROPERTIES" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvane_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}; "
      "sources are found by name (see cmake/OrvaneTest.cmake)")
  endif()
  set(slow_suite OFF)
  if(SLOW IN_LIST T_KEYWORDS_MISSING_VALUES)
    set(slow_suite ON)
  endif()
  # REALTIME or HEAVY alone: every case; with filters: the cases they select.
  foreach(kind REALTIME HEAVY)
    set(${kind}_regex)
    if(${kind} IN_LIST T_KEYWORDS_MISSING_VALUES)
      set(${kind}_regex ".*")
    elseif(T_${kind})
      orvane_filter_regex(${kind}_regex ${T_${kind}})
    endif()
  endforeach()
  set(environment ${T_ENVIRONMENT})
  if(ORVANE_SANITIZE STREQUAL "address")
    list(APPEND environment LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp)
  endif()
  set(properties ${orvane_needs_platform} ${T_PROPERTIES})
  if(T_RECORDING)
    list(APPEND environment "${T_RECORDING}")
    list(APPEND properties ${orvane_recording_properties})
  endif()
  set(labels ${name})
  if(slow_suite)
    list(APPEND labels slow)
  endif()

  if(T_SCRIPT OR SCRIPT IN_LIST T_KEYWORDS_MISSING_VALUES)
    if(NOT T_SCRIPT)
      message(FATAL_ERROR "orvane_test(${name}): SCRIPT needs a command")
    endif()
    if(T_SLOW)
      message(FATAL_ERROR "orvane_test(${name}): a script is slow as a whole (SLOW, no filter)")
    endif()
    list(POP_FRONT T_SCRIPT command)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${command})
      set(command ${CMAKE_CURRENT_SOURCE_DIR}/${command})
    endif()
    set(directory)
    if(T_WORKING_DIRECTORY)
      set(directory WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
    endif()
    if(T_REALTIME OR T_HEAVY)
      message(FATAL_ERROR "orvane_test(${name}): a script is real-time or heavy as a whole")
    endif()
    set(locks)
    if(HEAVY_regex)
      list(APPEND labels heavy)
      set(locks ${orvane_all_realtime_locks})
    elseif(REALTIME_regex)
      list(APPEND labels realtime)
      orvane_next_realtime_lock(locks)
    endif()
    add_test(NAME ${name} COMMAND ${command} ${T_SCRIPT} ${directory})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" ${properties})
    if(locks)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
    if(environment)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    endif()
    return()
  endif()

  if(NOT name MATCHES "^(.+)_test$")
    message(FATAL_ERROR "orvane_test(${name}): a GoogleTest suite is named <name>_test")
  endif()
  set(sources)
  foreach(file ${name}.cpp ${CMAKE_MATCH_1}_${orvane_platform}_test.cpp)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
      list(APPEND sources ${file})
    endif()
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "orvane_test(${name}): neither ${name}.cpp nor "
      "${CMAKE_MATCH_1}_${orvane_platform}_test.cpp is in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE orvane_internal orvane_analysis orvane_test_support GTest::gtest_main
    ${T_LIBS})
  target_precompile_headers(${name} REUSE_FROM orvane_test_support)
  if(T_RECORDING)
    target_link_libraries(${name} PRIVATE orvane_recording_support)
    target_compile_definitions(${name} PRIVATE ORVANE_RAMP_SAMPLES=${ORVANE_RAMP_SAMPLES})
    add_dependencies(${name} orvane_alsa_inputs)
  endif()
  set(timeout 60)
  if(orvane_discovery_timeout)
    set(timeout ${orvane_discovery_timeout})
  endif()

  # The filters of the quick and the slow cases, from FILTER (positive-negative).
  set(positive "*")
  set(negative)
  if(T_FILTER)
    string(FIND "${T_FILTER}" "-" dash)
    if(dash EQUAL -1)
      set(positive ${T_FILTER})
    else()
      string(SUBSTRING "${T_FILTER}" 0 ${dash} positive)
      math(EXPR after "${dash} + 1")
      string(SUBSTRING "${T_FILTER}" ${after} -1 negative)
      if(positive STREQUAL "")
        set(positive "*")
      endif()
    endif()
  endif()
  set(groups quick)
  set(quick_filter ${T_FILTER})
  set(quick_labels ${labels})
  if(T_SLOW)
    if(NOT positive STREQUAL "*")
      message(FATAL_ERROR "orvane_test(${name}): SLOW with a FILTER that selects cases")
    endif()
    list(JOIN T_SLOW ":" slow_cases)
    set(quick_filter "${positive}-${slow_cases}")
    if(negative)
      string(APPEND quick_filter ":${negative}")
    endif()
    set(slow_filter "${slow_cases}")
    if(negative)
      string(APPEND slow_filter "-${negative}")
    endif()
    set(slow_labels ${labels} slow)
    list(APPEND groups slow)
  endif()
  # Discovery hands properties on word by word, which splits a list value:
  # labels and environment are set by a file of our own, read after its own.
  foreach(group ${groups})
    set(filter)
    if(${group}_filter)
      set(filter TEST_FILTER ${${group}_filter})
    endif()
    set(cases ${name}_${group}_cases)
    set(mode)
    if(orvane_discovery_mode)
      set(mode DISCOVERY_MODE ${orvane_discovery_mode})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${timeout} NO_PRETTY_VALUES ${filter}
      TEST_LIST ${cases} PROPERTIES ${properties} ${mode})
    set(env)
    if(environment)
      set(env " ENVIRONMENT [==[${environment}]==]")
    endif()
    # The real-time locks, case by case, since discovery names the cases.
    set(locks)
    if(HEAVY_regex)
      string(APPEND locks "  if(case MATCHES [==[${HEAVY_regex}]==])\n"
        "    list(APPEND orvane_labels heavy)\n"
        "    set(orvane_lock \"${orvane_all_realtime_locks}\")\n  else")
    else()
      string(APPEND locks "  ")
    endif()
    if(REALTIME_regex)
      string(APPEND locks "if(case MATCHES [==[${REALTIME_regex}]==])\n"
        "    list(APPEND orvane_labels realtime)\n"
        "    math(EXPR orvane_slot \"\${orvane_realtime_next} % ${ORVANE_REALTIME_SLOTS} + 1\")\n"
        "    math(EXPR orvane_realtime_next \"\${orvane_realtime_next} + 1\")\n"
        "    set(orvane_lock realtime_\${orvane_slot})\n  endif()\n")
    elseif(HEAVY_regex)
      string(APPEND locks "if(FALSE)\n  endif()\n")
    endif()
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_${group}_lists.cmake)
    file(WRITE ${file} "if(NOT orvane_realtime_next)\n  set(orvane_realtime_next 0)\nendif()\n"
      "foreach(case IN LISTS ${cases})\n"
      "  set(orvane_labels [==[${${group}_labels}]==])\n  set(orvane_lock)\n${locks}"
      "  set_tests_properties(\"\${case}\" PROPERTIES LABELS \"\${orvane_labels}\"${env})\n"
      "  if(orvane_lock)\n"
      "    set_tests_properties(\"\${case}\" PROPERTIES RESOURCE_LOCK \"\${orvane_lock}\")\n"
      "  endif()\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endforeach()
endfunction()
