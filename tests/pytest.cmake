# How CTest runs the Python tests: pytest under the system's Python (the one
# python3-pil, python3-gi and python3-numpy extend), the built programs given
# by the variables tests/conftest.py describes, and a missing program or peer
# a failure, not a skip (TSPCX_TEST_STRICT).
include_guard(GLOBAL)
find_program(TSPCX_TEST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH
             DOC "The interpreter that runs the Python tests (the system's)")
if(NOT TSPCX_TEST_PYTHON)
  set(TSPCX_TEST_PYTHON python3)  # the tests are still defined, and fail loudly when run
endif()

# tspcx_add_pytest(NAME TARGET [PYTHON interpreter] [TIMEOUT seconds]
#                  [WORKING_DIRECTORY dir] [ENVIRONMENT VAR=value...])
# One CTest entry running pytest on TARGET (a test module or folder).
function(tspcx_add_pytest name target)
  cmake_parse_arguments(arg "" "PYTHON;TIMEOUT;WORKING_DIRECTORY" "ENVIRONMENT" ${ARGN})
  if(NOT arg_PYTHON)
    set(arg_PYTHON ${TSPCX_TEST_PYTHON})
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${name} COMMAND ${arg_PYTHON} -m pytest -q -p no:cacheprovider ${target}
           WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  set(environment TSPCX_TEST_STRICT=1 PYTHONDONTWRITEBYTECODE=1 ${arg_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  if(arg_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
endfunction()
