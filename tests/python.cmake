# SPDX-License-Identifier: MIT
# The Python module (python/) on the build's shared library, against its
# songtool, where Debian's python3-numpy is there for /usr/bin/python3.
# Not in sanitizer builds: their library needs the sanitizer's runtime
# loaded first, which a Python interpreter does not have.
if(TARGET gp2xsynth_shared AND TARGET songtool AND NOT GP2XSYNTH_SANITIZE AND NOT GP2XSYNTH_TSAN)
  execute_process(COMMAND /usr/bin/python3 -c "import numpy" RESULT_VARIABLE no_numpy
                  OUTPUT_QUIET ERROR_QUIET)
  if(no_numpy EQUAL 0)
    add_test(NAME python_module
      COMMAND ${CMAKE_COMMAND} -E env
              SONGTOOL=$<TARGET_FILE:songtool> GP2XSYNTH_LIBRARY=$<TARGET_FILE:gp2xsynth_shared>
              PYTHONPATH=${PROJECT_SOURCE_DIR}/python PYTHONDONTWRITEBYTECODE=1
              /usr/bin/python3 -m unittest discover -s ${PROJECT_SOURCE_DIR}/python/tests)
  else()
    message(STATUS "/usr/bin/python3 has no NumPy (apt-get install python3-numpy): no test of the Python module")
  endif()
endif()
