// The command line of pcxconv.
#ifndef PCXCONV_OPTIONS_H
#define PCXCONV_OPTIONS_H

#include <string>
#include <vector>

#include "naming.h"
#include "pages.h"
#include "writer.h"

struct Options {
    std::vector<std::string> names;  // the names on the line, in order
    std::string outputFolder;        // -o
    bool formatGiven;
    OutputFormat format;
    PageSelection pages;  // --pages, --page; empty: every page
    NameTemplate name;    // --name; empty: the default names
    int jobs;             // 0: one per processor
    bool info;
    bool json;
    bool quiet;
    bool noClobber;
    bool force;
    bool lenient;
    bool partial;
    bool strict;
    bool help;
    bool version;
    std::string filterPath;  // empty: the module beside the host layer (default_filter_path)
    int pngLevel;
};

enum class ParseResult { Ok, Usage };

// On ParseResult::Usage `error` says what was wrong with the arguments.
ParseResult parse_options(const std::vector<std::string> &arguments, Options *options,
                          std::string *error);

// The full --help text and the lines shown after a usage error.
std::string help_text();
std::string usage_line();

#endif
