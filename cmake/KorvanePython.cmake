# KORVANE_PYTHON3: the Python interpreter the build and the tests start, as
# the interpreter's own path. A python3 found on PATH may be a launcher
# script of a version manager that costs several times the interpreter's
# own start each time it runs (about 0.45 s of processor time against 0.08
# measured here), and the tests start Python a dozen times per run. Given on
# the command line (a parent build, the reproducibility build), it is used
# as it is.
if(NOT KORVANE_PYTHON3)
  find_program(KORVANE_PYTHON3_ON_PATH NAMES python3 REQUIRED)
  execute_process(COMMAND "${KORVANE_PYTHON3_ON_PATH}" -c "import sys; print(sys.executable)"
                  OUTPUT_VARIABLE interpreter OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT EXISTS "${interpreter}")
    set(interpreter "${KORVANE_PYTHON3_ON_PATH}")
  endif()
  set(KORVANE_PYTHON3 "${interpreter}" CACHE FILEPATH "The Python interpreter the build and the tests run")
endif()
