# How much of the machine each test takes while it runs. CTest reads this
# after the test programs' lists of tests (tests/CMakeLists.txt adds it to
# the tests' include files), so it weighs the tests found in the programs.
#
# The test command (scripts/test.sh) hands ctest two resources: "cores", half
# as many again as the processors it may use, and "waits", several times
# more. Every test takes one core, but for those named here:
#
# - Tests that spend their time waiting, not computing (answers of a server
#   delayed on purpose, a network gone silent, a file another process holds
#   past the register's wait, a device's time-outs): one wait each, so that
#   many of them wait beside the tests that keep the cores busy. Their
#   bounds are on the program's own time (tests/support/own_time.h), which
#   the machine's load does not stretch.
# - Sweeps that share their cases out among forked workers
#   (tests/support/kill_loop.h): one core, and they run one worker, but for
#   those whose share would take too long so: two cores and two workers.
#   So do the tests that run two registers at once.
#
# Run by hand (plain ctest, no resource spec) the weights are not looked at.

set(varnex_waiting_tests
  "^Silence/"
  "^Slowness/"
  "^SilentLookupTest\\."
  "^SlowLockedLinkTest\\."
  "^Backends/OdbcCannotPostTest\\."
  "^Backends/LinkAwayTest\\."
  "^Backends/CastDialogOdbcTest\\."
  "^Backends/OutsideReaderTest\\."
  "^HeldFilesTest\\."
  "^HeldFileTest\\."
  "^Held/BusyFilesSweepTest\\."
  "^Holder/HeldByWhomTest\\."
  "^Index/IndexBuildOutlastsTheWaitTest\\."
  "^BusyRegistersTest\\."
  "^ShownSaleKeysTest\\.RefundRefusedByTheEngine"
  "^PortReopenTest\\."
  "^SaReceiptTest\\.")
list(JOIN varnex_waiting_tests "|" varnex_waiting)

set(varnex_two_core_tests
  "^BackupKilledAtEachWrite\\."
  "^SalesAfterAFullIdleReleaseKilled\\."
  "^DamagedJournalStartKilled\\."
  "^FullDiskLinkedStart\\."
  "^Backends/TwoStartsTest\\."
  "^Backends/OdbcSoakTest\\.")
list(JOIN varnex_two_core_tests "|" varnex_two_cores)

# The resources a test takes, as properties' words.
function(varnex_weight test out)
  if(test MATCHES "${varnex_waiting}")
    set(${out} RESOURCE_GROUPS "waits:1" PARENT_SCOPE)
  elseif(test MATCHES "${varnex_two_cores}")
    # First in a run without the durations of an earlier one: started
    # last, each would wait for two cores free at once.
    set(${out} RESOURCE_GROUPS "cores:2" COST 200 PARENT_SCOPE)
  else()
    set(${out} RESOURCE_GROUPS "cores:1" PARENT_SCOPE)
  endif()
endfunction()

get_property(varnex_batching GLOBAL PROPERTY varnex_holding)
get_cmake_property(varnex_variables VARIABLES)
if(NOT varnex_batching)
  foreach(varnex_list IN LISTS varnex_variables)
    if(NOT varnex_list MATCHES "^tests_[a-z_]+_TESTS$")
      continue()
    endif()
    foreach(varnex_test IN LISTS ${varnex_list})
      varnex_weight("${varnex_test}" varnex_properties)
      set_tests_properties("${varnex_test}" PROPERTIES ${varnex_properties})
    endforeach()
  endforeach()
  return()
endif()

# Batches (tests/batches.cmake): the tests that take one core and are no
# share of a sweep run in batches, neighbours in their program's list (so
# mostly of one suite), each batch of at most two seconds of the normal
# build's run (the durations of its last run, which the test command hands
# over) and sixteen tests, or of eight tests where no durations are known.
set(varnex_batch_seconds 2)
set(varnex_batch_tests 8)
set(varnex_costs_known OFF)
if(DEFINED ENV{VARNEX_TEST_COSTS} AND EXISTS "$ENV{VARNEX_TEST_COSTS}")
  set(varnex_costs_known ON)
  file(STRINGS "$ENV{VARNEX_TEST_COSTS}" varnex_cost_lines REGEX "^.+ [0-9]+ [0-9.]+$")
  foreach(varnex_line IN LISTS varnex_cost_lines)
    if(varnex_line MATCHES "^(.+) [0-9]+ ([0-9.]+)$")
      set("varnex_cost_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()

function(varnex_add_single test)
  get_property(program GLOBAL PROPERTY "varnex_program_${test}")
  get_property(filter GLOBAL PROPERTY "varnex_filter_${test}")
  get_property(given GLOBAL PROPERTY "varnex_properties_${test}")
  varnex_weight("${test}" weight)
  _add_test("${test}" "${program}" "--gtest_filter=${filter}" --gtest_also_run_disabled_tests)
  cmake_language(EVAL CODE "_set_tests_properties([==[${test}]==] PROPERTIES ${given})")
  _set_tests_properties("${test}" PROPERTIES ${weight})
endfunction()

# A batch holds no skip word: a test skipped in it would hide another's
# failure. Its cost (tenths of a second) orders it among the others.
function(varnex_add_batch tenths)
  list(LENGTH ARGN count)
  if(count EQUAL 1)
    varnex_add_single("${ARGN}")
    return()
  endif()
  list(GET ARGN 0 first)
  math(EXPR others "${count} - 1")
  get_property(program GLOBAL PROPERTY "varnex_program_${first}")
  get_filename_component(folder "${program}" DIRECTORY)
  set(filter)
  foreach(test IN LISTS ARGN)
    get_property(name GLOBAL PROPERTY "varnex_filter_${test}")
    list(APPEND filter "${name}")
  endforeach()
  list(JOIN filter ":" filter)
  math(EXPR cost "${tenths} / 10")
  _add_test("${first}+${others}" "${program}" "--gtest_filter=${filter}" --gtest_also_run_disabled_tests)
  _set_tests_properties("${first}+${others}" PROPERTIES WORKING_DIRECTORY "${folder}" TIMEOUT 600
                        RESOURCE_GROUPS "cores:1" COST ${cost})
endfunction()

foreach(varnex_list IN LISTS varnex_variables)
  if(NOT varnex_list MATCHES "^tests_[a-z_]+_TESTS$")
    continue()
  endif()
  set(varnex_batch)
  set(varnex_batch_program "")
  set(varnex_batch_cost 0)
  foreach(varnex_test IN LISTS ${varnex_list})
    varnex_excluded("${varnex_test}" varnex_out)
    if(varnex_out)
      continue()
    endif()
    varnex_weight("${varnex_test}" varnex_properties)
    get_property(varnex_given GLOBAL PROPERTY "varnex_properties_${varnex_test}")
    get_property(varnex_program GLOBAL PROPERTY "varnex_program_${varnex_test}")
    set(varnex_cost 0.5)
    if(DEFINED "varnex_cost_${varnex_test}")
      set(varnex_cost "${varnex_cost_${varnex_test}}")
    endif()
    # Only the tests as the programs list them (no display of their own, no
    # environment) and that take one core go into batches.
    if(NOT varnex_properties STREQUAL "RESOURCE_GROUPS;cores:1" OR varnex_test MATCHES "Share[0-9]+( |$)"
       OR varnex_given MATCHES "ENVIRONMENT")
      varnex_add_single("${varnex_test}")
      continue()
    endif()
    list(LENGTH varnex_batch varnex_count)
    # In tenths of a second: CMake's arithmetic has no decimals.
    string(REGEX MATCH "^([0-9]+)(\\.([0-9]))?" varnex_seconds "${varnex_cost}")
    set(varnex_tenths "${CMAKE_MATCH_1}0")
    if(CMAKE_MATCH_3)
      math(EXPR varnex_tenths "${varnex_tenths} + ${CMAKE_MATCH_3}")
    endif()
    math(EXPR varnex_limit "${varnex_batch_seconds} * 10")
    math(EXPR varnex_with "${varnex_batch_cost} + ${varnex_tenths}")
    if(varnex_count GREATER 0 AND (NOT varnex_program STREQUAL varnex_batch_program
       OR varnex_count GREATER_EQUAL 16
       OR (varnex_costs_known AND varnex_with GREATER varnex_limit)
       OR (NOT varnex_costs_known AND varnex_count GREATER_EQUAL varnex_batch_tests)))
      varnex_add_batch(${varnex_batch_cost} ${varnex_batch})
      set(varnex_batch)
      set(varnex_batch_cost 0)
    endif()
    list(APPEND varnex_batch "${varnex_test}")
    set(varnex_batch_program "${varnex_program}")
    math(EXPR varnex_batch_cost "${varnex_batch_cost} + ${varnex_tenths}")
  endforeach()
  if(varnex_batch)
    varnex_add_batch(${varnex_batch_cost} ${varnex_batch})
  endif()
endforeach()

set_property(GLOBAL PROPERTY varnex_holding OFF)
