// Wildcards in input names, expanded by pcxconv itself on Windows: cmd.exe
// and PowerShell hand `*.pcx` to a program as typed. Windows only.
#ifndef PCXCONV_WILDCARDS_H
#define PCXCONV_WILDCARDS_H

#include <string>
#include <vector>

// The names with each one whose last component holds * or ? replaced by the
// files it matches in its folder, in order of name, case ignored as Windows
// ignores it; folders, hidden and system files are left out, as `dir` leaves
// them. The folder part is kept as typed. A name that matches nothing stays
// as it is, to be reported as a file that cannot be opened, as a POSIX shell
// leaves it.
std::vector<std::string> expand_wildcards(const std::vector<std::string> &names);

#endif
