# Tests run in batches, for the checking stage of the test command.
#
# Each test of a test program is a test of its own, run in a process of its
# own. In the checking build a process takes about two seconds of CPU before
# its test begins (the sanitizers register the program's globals, the loader
# relocates the libraries) and a moment at its end (the leak check): more
# than most tests take. With VARNEX_TEST_BATCHES set when ctest runs, the
# short tests of one suite run together in one process of the program
# (weights.cmake makes the batches), each still on its own fixture as the
# test framework runs them; a batch is named after its first test and the
# number of others ("Suite.First+3"), and a failure's output names the test
# that failed. VARNEX_TEST_EXCLUDE (a regular expression) names the tests
# not to run at all, as ctest's -E would, since a batch's name does not
# name its other tests.
#
# CTest reads this first of the tests' include files: while the test
# programs' lists of tests are read, it holds their tests back; weights.cmake
# adds them, singly or in batches, and lets through every test added after.
if(NOT DEFINED ENV{VARNEX_TEST_BATCHES})
  return()
endif()

set_property(GLOBAL PROPERTY varnex_holding ON)

# A test not to run is never added: held back, or let through.
function(varnex_excluded test out)
  set(${out} OFF PARENT_SCOPE)
  if(NOT "$ENV{VARNEX_TEST_EXCLUDE}" STREQUAL "" AND test MATCHES "$ENV{VARNEX_TEST_EXCLUDE}")
    set(${out} ON PARENT_SCOPE)
  endif()
endfunction()

# The calling function's arguments from the `first` on, each as a bracket
# argument in one string, so that a value holding a semicolon stays whole
# when the call is made again. A macro: ARGC and ARGV<n>, read through a
# name, are the calling function's own.
macro(varnex_bracketed first out)
  set(${out} "")
  set(varnex_count ARGC)
  math(EXPR varnex_last "${${varnex_count}} - 1")
  if(varnex_last GREATER_EQUAL ${first})
    foreach(varnex_i RANGE ${first} ${varnex_last})
      string(APPEND ${out} " [==[${ARGV${varnex_i}}]==]")
    endforeach()
  endif()
endmacro()

function(add_test name)
  varnex_excluded("${name}" excluded)
  if(excluded)
    return()
  endif()
  get_property(holding GLOBAL PROPERTY varnex_holding)
  if(NOT holding)
    varnex_bracketed(0 arguments)
    cmake_language(EVAL CODE "_add_test(${arguments})")
    return()
  endif()
  # A test program's test: the program, then --gtest_filter=<its name as the
  # program knows it> (a parameterised test's name here also says its value).
  set_property(GLOBAL PROPERTY "varnex_program_${name}" "${ARGV1}")
  string(REGEX REPLACE "^--gtest_filter=" "" filter "${ARGV2}")
  set_property(GLOBAL PROPERTY "varnex_filter_${name}" "${filter}")
endfunction()

function(set_tests_properties)
  varnex_excluded("${ARGV0}" excluded)
  if(excluded)
    return()
  endif()
  get_property(holding GLOBAL PROPERTY varnex_holding)
  if(NOT holding)
    varnex_bracketed(0 arguments)
    cmake_language(EVAL CODE "_set_tests_properties(${arguments})")
    return()
  endif()
  # The test programs' lists give each test its folder, its time-out and
  # the framework's word for a skipped test: kept with the test, as given.
  varnex_bracketed(2 arguments)
  set_property(GLOBAL APPEND_STRING PROPERTY "varnex_properties_${ARGV0}" "${arguments}")
endfunction()
