# Converts every page of every sample with the example host and with
# pcxconv (-f bmp, --page N) and compares the BMP files byte for byte.
# Run with cmake -P; HOST, PCXCONV, MODULE, EMULATOR (may be empty),
# SAMPLES and WORK are given on the command line.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB samples ${SAMPLES}/*.pcx ${SAMPLES}/*.dcx)
list(SORT samples)
if(NOT samples)
  message(FATAL_ERROR "no samples in ${SAMPLES}")
endif()

set(compared 0)
foreach(sample IN LISTS samples)
  get_filename_component(name ${sample} NAME_WE)
  execute_process(COMMAND ${EMULATOR} ${HOST} ${sample} ${WORK}/${name} ${MODULE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "host failed on ${sample} (${status}):\n${out}${err}")
  endif()
  file(GLOB pages ${WORK}/${name}-*.bmp)
  if(NOT pages)
    message(FATAL_ERROR "host wrote no page of ${sample}")
  endif()
  foreach(page_file IN LISTS pages)
    string(REGEX REPLACE ".*-([0-9]+)\\.bmp$" "\\1" page ${page_file})
    set(expected ${WORK}/${name}-${page}.pcxconv.bmp)
    execute_process(COMMAND ${EMULATOR} ${PCXCONV} -q -f bmp --page ${page} ${sample} ${expected}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "pcxconv failed on page ${page} of ${sample} (${status}):\n${out}${err}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${page_file} ${expected}
                    RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      message(FATAL_ERROR "page ${page} of ${sample}: ${page_file} differs from ${expected}")
    endif()
    math(EXPR compared "${compared} + 1")
  endforeach()
endforeach()
message(STATUS "${compared} pages identical to pcxconv's")
