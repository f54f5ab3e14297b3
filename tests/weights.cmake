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
  "^LinkedStartDiskTest\\."
  "^Backends/TwoStartsTest\\."
  "^Backends/OdbcSoakTest\\.")
list(JOIN varnex_two_core_tests "|" varnex_two_cores)

get_cmake_property(varnex_variables VARIABLES)
foreach(varnex_list IN LISTS varnex_variables)
  if(NOT varnex_list MATCHES "^tests_[a-z_]+_TESTS$")
    continue()
  endif()
  foreach(varnex_test IN LISTS ${varnex_list})
    if(varnex_test MATCHES "${varnex_waiting}")
      set_tests_properties("${varnex_test}" PROPERTIES RESOURCE_GROUPS "waits:1")
    elseif(varnex_test MATCHES "${varnex_two_cores}")
      # First in a run without the durations of an earlier one: started
      # last, each would wait for two cores free at once.
      set_tests_properties("${varnex_test}" PROPERTIES RESOURCE_GROUPS "cores:2" COST 200)
    else()
      set_tests_properties("${varnex_test}" PROPERTIES RESOURCE_GROUPS "cores:1")
    endif()
  endforeach()
endforeach()
