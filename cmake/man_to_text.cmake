# A manual page as plain text, for the release archives (Windows has no man).
#   cmake -DGROFF=groff -DIN=pcxconv.1 -DOUT=pcxconv.txt -P man_to_text.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbu ${IN} OUTPUT_FILE ${OUT}
                RESULT_VARIABLE status ERROR_VARIABLE messages)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${IN}: ${messages}")
endif()
