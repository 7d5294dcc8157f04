# Writes tspcx/_statuses.py at build time: the status codes and message IDs
# from the #define ST_ and ERR_ lines of tsfl.h, and each ID's text from the
# module's string table (res/messages.inc), into statuses.py.in.
#
#   cmake -DHEADER=tsfl.h -DMESSAGES=messages.inc -DTEMPLATE=statuses.py.in
#         -DOUTPUT=_statuses.py -P statuses.cmake

# The definitions as "name value" pairs, one list item each.
function(read_defines header prefix out)
  file(STRINGS ${header} lines REGEX "^#define ${prefix}[A-Z0-9_]+ +[0-9]+u?( |$)")
  set(defines)
  foreach(line ${lines})
    string(REGEX REPLACE "^#define (${prefix}[A-Z0-9_]+) +([0-9]+).*" "\\1 = \\2" define "${line}")
    list(APPEND defines "${define}")
  endforeach()
  if(NOT defines)
    message(FATAL_ERROR "${header}: no #define ${prefix}... lines")
  endif()
  list(JOIN defines "\n" joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

read_defines(${HEADER} ST_ TSPCX_STATUS_CODES)
read_defines(${HEADER} ERR_ TSPCX_MESSAGE_IDS)

# TSFL_MESSAGE(ERR_..., "text") entries; a C string literal of plain text is
# a Python one. A semicolon in a text must not split CMake's list.
file(READ ${MESSAGES} table)
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" table "${table}")
string(REGEX MATCHALL "\nTSFL_MESSAGE\\(ERR_[A-Z0-9_]+, \"[^\n]*\"\\)" entries "${table}")
if(NOT entries)
  message(FATAL_ERROR "${MESSAGES}: no TSFL_MESSAGE(ERR_..., text) entries")
endif()
set(texts)
foreach(entry ${entries})
  string(REGEX REPLACE "^\nTSFL_MESSAGE\\((ERR_[A-Z0-9_]+), (\".*\")\\)$" "    \\1: \\2," text
         "${entry}")
  list(APPEND texts "${text}")
endforeach()
list(JOIN texts "\n" TSPCX_MESSAGE_TEXTS)
string(REPLACE "${semicolon}" ";" TSPCX_MESSAGE_TEXTS "${TSPCX_MESSAGE_TEXTS}")

configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
# configure_file leaves an unchanged file alone: mark it current anyway.
file(TOUCH_NOCREATE ${OUTPUT})
