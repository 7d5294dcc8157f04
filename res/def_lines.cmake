# Breaks the preprocessed export list into one export a line: every
# TSFL_DEF_LINE mark starts a new, indented line.
#   cmake -DIN=joined.def -DOUT=tspcx.def -P def_lines.cmake
file(READ ${IN} text)
string(REGEX REPLACE "[ \t]*TSFL_DEF_LINE[ \t]+" "\n    " text "${text}")
string(REGEX REPLACE "\n\n+" "\n" text "${text}")
file(WRITE ${OUT} "${text}")
