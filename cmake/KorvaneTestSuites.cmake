# The ctest entries of a GoogleTest program: one per long suite (LONG) and one,
# PREFIXother_suites (PREFIXall when no suite is long), for every other suite
# in one process, rather than one per case or per suite: every case still
# runs. A process per case cost more than most cases, and a process per suite
# more than most suites (the sanitizers' start-up and the program's: 44
# pre-memory suites took 5.7 s of processor time as 44 processes, 0.4 s in
# one; the simulator's 27 short suites 19 s and 11 s). A program that
# runs under an emulator (CMAKE_CROSSCOMPILING_EMULATOR: the 32-bit tests on
# a kernel that runs no 32-bit process) is one entry, PREFIXall, every case
# in one process: the emulator's start-up with the sanitizers' shadow
# memory took more processor time than all the cases together (1.3 s a
# process against 2.6 s for all 269 pre-memory cases).
#
#   korvane_test_suites(TARGET PREFIX [LONG SUITE...])
#
# LONG names suites that take much longer than the others: each is an entry
# of its own, so that the two cores share them, and carries a ctest cost, so
# that a tree with no times of an earlier run starts them first and none is
# left running alone at the end.
#
# The suites are listed when ctest starts (the program run with
# --gtest_list_tests, through the target's CROSSCOMPILING_EMULATOR), and
# again only after the program was rebuilt. A long suite's entry is named
# PREFIX<suite> and runs the program with --gtest_filter=<suite>.*; the other
# entry names each of its suites in its filter. An entry whose cases were all
# skipped shows as skipped; one with some cases skipped passes and lists them
# in its output.
set(KORVANE_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/KorvaneTestSuitesList.cmake")

function(korvane_test_suites TARGET PREFIX)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "LONG")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME "${PREFIX}all" COMMAND ${TARGET})
    return()
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${TARGET}")
  string(CONCAT content
    "set(KORVANE_SUITES_EXECUTABLE \"$<TARGET_FILE:${TARGET}>\")\n"
    "set(KORVANE_SUITES_EMULATOR \"$<TARGET_PROPERTY:${TARGET},CROSSCOMPILING_EMULATOR>\")\n"
    "set(KORVANE_SUITES_PREFIX \"${PREFIX}\")\n"
    "set(KORVANE_SUITES_DIR \"${CMAKE_CURRENT_BINARY_DIR}\")\n"
    "set(KORVANE_SUITES_LIST \"${base}_suites.cmake\")\n"
    "set(KORVANE_SUITES_LONG \"${ARG_LONG}\")\n"
    "set(KORVANE_SUITES_INCLUDE \"${base}_include.cmake\")\n"
    "include(\"${KORVANE_TEST_SUITES_SCRIPT}\")\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
