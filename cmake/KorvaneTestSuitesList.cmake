# Run by ctest (cmake/KorvaneTestSuites.cmake): adds the tests of
# KORVANE_SUITES_EXECUTABLE (one per long suite, one for all the others),
# from the list kept in KORVANE_SUITES_LIST,
# written anew when the program (or what names the long suites) is newer
# than it.
if(NOT EXISTS "${KORVANE_SUITES_EXECUTABLE}")
  # A program that was not built fails as a test of its own.
  add_test("${KORVANE_SUITES_PREFIX}NOT_BUILT" "${KORVANE_SUITES_PREFIX}NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${KORVANE_SUITES_LIST}"
   OR NOT "${KORVANE_SUITES_LIST}" IS_NEWER_THAN "${KORVANE_SUITES_EXECUTABLE}"
   OR NOT "${KORVANE_SUITES_LIST}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}"
   OR NOT "${KORVANE_SUITES_LIST}" IS_NEWER_THAN "${KORVANE_SUITES_INCLUDE}")
  execute_process(COMMAND ${KORVANE_SUITES_EMULATOR} "${KORVANE_SUITES_EXECUTABLE}" --gtest_list_tests
                  WORKING_DIRECTORY "${KORVANE_SUITES_DIR}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    # The listing failed: one failing test says so (ctest goes on with the rest).
    add_test("${KORVANE_SUITES_PREFIX}LISTING_FAILED" ${KORVANE_SUITES_EMULATOR}
             "${KORVANE_SUITES_EXECUTABLE}" --gtest_list_tests)
    return()
  endif()
  set(script "")
  set(suites "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # A suite's line starts in the first column and ends in '.' (and a
    # comment for typed suites); its cases follow, indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(cases_${suite} 0)
    elseif(line MATCHES "^  [^ ]" AND DEFINED suite)
      math(EXPR cases_${suite} "${cases_${suite}} + 1")
    endif()
  endforeach()
  # The long suites one entry each; every other suite in one entry, one
  # process (a process each cost more than most suites: the sanitizers'
  # start-up and the program's own).
  set(others "")
  set(other_cases 0)
  foreach(suite IN LISTS suites)
    list(FIND KORVANE_SUITES_LONG "${suite}" long)  # (no IN_LIST: ctest reads this under old policies)
    if(long EQUAL -1)
      list(APPEND others "${suite}.*")
      math(EXPR other_cases "${other_cases} + ${cases_${suite}}")
      continue()
    endif()
    set(name "${KORVANE_SUITES_PREFIX}${suite}")
    # Skipped when every case of the suite was skipped (so none failed).
    string(APPEND script
      "add_test([==[${name}]==] ${KORVANE_SUITES_EMULATOR} [==[${KORVANE_SUITES_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${KORVANE_SUITES_DIR}]==] COST 100\n"
      "  SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\] ${cases_${suite}} tests?, listed below]==])\n")
  endforeach()
  if(others)
    list(LENGTH others count)
    list(LENGTH suites all)
    if(count EQUAL all)
      set(name "${KORVANE_SUITES_PREFIX}all")
    else()
      set(name "${KORVANE_SUITES_PREFIX}other_suites")
    endif()
    string(REPLACE ";" ":" filter "${others}")
    # Skipped when every case of those suites was skipped (so none failed).
    string(APPEND script
      "add_test([==[${name}]==] ${KORVANE_SUITES_EMULATOR} [==[${KORVANE_SUITES_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${KORVANE_SUITES_DIR}]==]\n"
      "  SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\] ${other_cases} tests?, listed below]==])\n")
  endif()
  file(WRITE "${KORVANE_SUITES_LIST}" "${script}")
endif()
include("${KORVANE_SUITES_LIST}")
