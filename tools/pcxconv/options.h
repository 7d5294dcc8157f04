// The command line of pcxconv.
#ifndef PCXCONV_OPTIONS_H
#define PCXCONV_OPTIONS_H

#include <string>

#include "convert.h"

struct Options {
    std::string input;
    std::string output;  // a file, a folder, or empty: beside the input
    bool formatGiven;
    OutputFormat format;
    int page;  // 1-based; 0 converts every page
    bool info;
    bool quiet;
    bool help;
    bool version;
    std::string filterPath;  // empty: the module beside the executable
    int pngLevel;
};

enum class ParseResult { Ok, Usage };

// On ParseResult::Usage `error` says what was wrong with the arguments.
ParseResult parse_options(int argc, char **argv, Options *options, std::string *error);

// The full --help text and the one-line usage for bad arguments.
std::string help_text();
std::string usage_line();

#endif
