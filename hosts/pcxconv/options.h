// The command line of pcxconv.
#ifndef PCXCONV_OPTIONS_H
#define PCXCONV_OPTIONS_H

#include <string>
#include <vector>

#include "naming.h"
#include "pages.h"
#include "progress.h"
#include "resolution.h"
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
    bool pageGiven, pagesGiven;       // --page and --pages, which exclude each other
    bool recursive;                   // -r: folders named are walked for PCX and DCX files
    bool followLinks;                 // with -r, symbolic links are followed too
    bool dryRun;                      // the plan printed, nothing written
    bool verbose;                     // each file written is named
    ProgressMode progressMode;        // --progress
    DpiChoice dpi;                    // --dpi
    TiffCompression tiffCompression;  // --tiff-compression
    bool skipBad;                     // a page that fails is left out of a TIFF
    bool join;                        // every input's pages into the one OUTPUT (PDF, TIFF)
    bool pdfa;                        // a PDF is written as PDF/A-2b
};

enum class ParseResult { Ok, Usage };

// On ParseResult::Usage `error` says what was wrong with the arguments.
ParseResult parse_options(const std::vector<std::string> &arguments, Options *options,
                          std::string *error);

// The full --help text and the lines shown after a usage error.
std::string help_text();
std::string usage_line();

#endif
