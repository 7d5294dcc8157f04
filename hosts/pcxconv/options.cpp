/*
 * Turns pcxconv's argument list into an Options record and holds the texts for usage errors and
 * --help. parse_options makes one pass over the arguments: it splits each option into a name and a
 * value, finds its rule in kRules, and hands both to apply, which checks the value and stores it;
 * whatever is not an option is collected as a name. After the pass it checks combinations, since
 * options may come in either order. The first problem ends the parse with a message in `error`,
 * and Options may then be partly filled.
 */
#include "options.h"

#include <cstdlib>

#include "convert.h"
#include "pcx_format.h"

namespace {

// Upper bound for --jobs; the error text is built from this constant, so the two stay in step.
constexpr int kMostJobs = 256;

// Used when no -f is given. The help text spells the default out as a literal, so a change here
// needs one there too.
constexpr OutputFormat kDefaultFormat = OutputFormat::Png;

// A whole decimal number within [low, high].
bool parse_number(const std::string &text, int low, int high, int *value) {
    // Needed because strtol on an empty string converts nothing and leaves `end` on the
    // terminator, so "" would otherwise pass as 0, which is in range for --png-level.
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    // A number too large for a long comes back as the largest or smallest long, not as a wrapped
    // value, so the range test below still refuses it.
    long number = std::strtol(text.c_str(), &end, 10);
    // `end` must have reached the terminator: "12x" stops at the x and is refused, as is "abc",
    // where nothing was converted. The comparison is made on the long, before the narrowing cast.
    // On failure *value is untouched, so callers can pass an Options field directly and keep its
    // old setting.
    if (*end != '\0' || number < low || number > high) {
        return false;
    }
    *value = static_cast<int>(number);
    return true;
}

// One option, by its short letter (0 if none) and its long name.
struct OptionRule {
    // Zero marks a rule that can be given by its long name only.
    char letter;
    const char *name;
    // Also decides the parsing: a non-null text makes parse_options fetch a value, and the same
    // text completes the message "option --jobs needs a number of jobs".
    const char *needs;  // what the value is, for messages; null: takes no value
};

// The options parse_options accepts. A new row needs a matching branch in apply, which compares
// the long name; without one the option would be accepted and do nothing. Letters and names must
// be unique, since the lookups return the first match.
constexpr OptionRule kRules[] = {
    {'f', "--format", "a format"},
    {'o', "--output", "a folder"},
    {'p', "--page", "a page number"},
    {0, "--pages", "page ranges"},
    {0, "--name", "a name template"},
    {'j', "--jobs", "a number of jobs"},
    {'i', "--info", nullptr},
    {0, "--json", nullptr},
    {'q', "--quiet", nullptr},
    {'n', "--no-clobber", nullptr},
    {0, "--force", nullptr},
    {0, "--lenient", nullptr},
    {0, "--partial", nullptr},
    {0, "--strict", nullptr},
    {0, "--filter", "the path of the filter module"},
    {0, "--png-level", "a level from 0 to 9"},
    {'r', "--recursive", nullptr},
    {0, "--follow-links", nullptr},
    {0, "--dry-run", nullptr},
    {'v', "--verbose", nullptr},
    {0, "--progress", "auto, always or never"},
    {0, "--dpi", "a resolution (N, NxM or auto)"},
    {0, "--tiff-compression", "g4, g3, lzw, deflate or none"},
    {0, "--skip-bad", nullptr},
    {0, "--join", nullptr},
    {0, "--pdfa", nullptr},
    {'V', "--version", nullptr},
    {'h', "--help", nullptr},
};

// Compares the whole name, so abbreviations are unknown options and --page cannot be mistaken for
// --pages. The returned pointer is into the constant table and stays valid.
const OptionRule *find_long(const std::string &name) {
    for (const OptionRule &rule : kRules) {
        if (name == rule.name) {
            return &rule;
        }
    }
    return nullptr;
}

const OptionRule *find_short(char letter) {
    for (const OptionRule &rule : kRules) {
        // Rules without a short letter hold 0 here, so the first test keeps them from matching a
        // zero character.
        if (rule.letter != 0 && rule.letter == letter) {
            return &rule;
        }
    }
    return nullptr;
}

// Applies one option with its value (empty for a flag).
bool apply(const OptionRule &rule, const std::string &value, Options *options, std::string *error) {
    // Short and long spellings both arrive as the same rule, so one comparison on the long name
    // serves "-j4" and "--jobs=4" alike.
    std::string name = rule.name;
    if (name == "--format") {
        if (!format_from_word(value, &options->format)) {
            *error = "unknown format '" + value + "' (" + format_words() + ")";
            return false;
        }
        // The format field already holds the default before parsing, so "-f png" and no -f at all
        // would look the same without this flag.
        options->formatGiven = true;
    } else if (name == "--output") {
        // An empty outputFolder means that -o was not given, and the --info check in parse_options
        // relies on that. "--output=" therefore has to be refused here.
        if (value.empty()) {
            *error = "--output needs a folder, not an empty name";
            return false;
        }
        options->outputFolder = value;
    } else if (name == "--page") {
        int page = 0;
        // The bound is kDcxMaxPages while the message spells out 1024, so both need changing
        // together.
        if (!parse_number(value, 1, kDcxMaxPages, &page)) {
            *error = "--page needs a page number from 1 to 1024, not '" + value + "'";
            return false;
        }
        // One page is stored as a range with equal ends, so "--page 7" becomes {7, 7}. assign
        // replaces what was there: with "--page 3 --page 7" only page 7 remains.
        options->pages.ranges.assign(1, PageRange{page, page});
        options->pageGiven = true;
    } else if (name == "--pages") {
        // Fills the same selection as --page. The two flags, pageGiven and pagesGiven, are what
        // later lets parse_options see that both were used.
        if (!parse_pages(value, &options->pages)) {
            *error = "--pages needs page ranges such as 2-5,7,9- (pages 1 to 1024), not '" +
                     value + "'";
            return false;
        }
        options->pagesGiven = true;
    } else if (name == "--name") {
        // The template parser receives `error` itself, so this branch adds no message of its own.
        if (!parse_name_template(value, &options->name, error)) {
            return false;
        }
    } else if (name == "--jobs") {
        // The lower bound is 1, so 0, which stands for one job per processor, can only come from
        // leaving the option out.
        if (!parse_number(value, 1, kMostJobs, &options->jobs)) {
            *error = "--jobs needs a number from 1 to " + std::to_string(kMostJobs) + ", not '" +
                     value + "'";
            return false;
        }
    } else if (name == "--info") {
        options->info = true;
    } else if (name == "--json") {
        options->json = true;
    } else if (name == "--quiet") {
        options->quiet = true;
    } else if (name == "--no-clobber") {
        options->noClobber = true;
    } else if (name == "--force") {
        options->force = true;
    } else if (name == "--lenient") {
        options->lenient = true;
    } else if (name == "--partial") {
        options->partial = true;
    } else if (name == "--strict") {
        options->strict = true;
    } else if (name == "--filter") {
        // Stored unchecked; an empty value reads the same as no --filter.
        options->filterPath = value;
    } else if (name == "--png-level") {
        // Zero is a valid level here, unlike for --jobs, which is why parse_options has to set the
        // default level explicitly.
        if (!parse_number(value, 0, 9, &options->pngLevel)) {
            *error = "--png-level needs a level from 0 to 9, not '" + value + "'";
            return false;
        }
    } else if (name == "--recursive") {
        options->recursive = true;
    } else if (name == "--follow-links") {
        options->followLinks = true;
    } else if (name == "--dry-run") {
        options->dryRun = true;
    } else if (name == "--verbose") {
        options->verbose = true;
    } else if (name == "--skip-bad") {
        options->skipBad = true;
    } else if (name == "--join") {
        options->join = true;
    } else if (name == "--pdfa") {
        options->pdfa = true;
    } else if (name == "--progress") {
        if (!parse_progress_mode(value, &options->progressMode)) {
            *error = "--progress needs auto, always or never, not '" + value + "'";
            return false;
        }
    } else if (name == "--dpi") {
        if (!parse_dpi_choice(value, &options->dpi)) {
            *error = "--dpi needs N, NxM (1 to 32767) or auto, not '" + value + "'";
            return false;
        }
    } else if (name == "--tiff-compression") {
        if (!parse_tiff_compression(value, &options->tiffCompression)) {
            *error = "--tiff-compression needs g4, g3, lzw, deflate or none, not '" + value + "'";
            return false;
        }
    } else if (name == "--version") {
        options->version = true;
    } else if (name == "--help") {
        options->help = true;
    }
    // Flags end here as well as options whose value was accepted. A rule name that matches no
    // branch would also get here and count as success.
    return true;
}

}  // namespace

// Resets *options first, so nothing survives from an earlier call. Help and version are acted on
// only after the whole line has parsed: "--help --bogus" is still a usage error.
ParseResult parse_options(const std::vector<std::string> &arguments, Options *options,
                          std::string *error) {
    *options = Options{};
    // Value-initialisation leaves every flag false and jobs at 0. Format and PNG level are set by
    // hand because their defaults are not simply zero.
    options->format = kDefaultFormat;
    options->pngLevel = kDefaultPngLevel;
    bool optionsEnded = false;
    size_t count = arguments.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string &argument = arguments[i];
        // The size test comes before argument[0] is read, so an empty argument goes to the names,
        // where it is refused later. After "--" everything is a name, which is how a file called
        // "-x.pcx" can be given.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options->names.push_back(argument);  // "-" alone is standard input or output
            continue;
        }
        // Only the first "--" is swallowed; a second one arrives with optionsEnded set and is
        // taken as a name.
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument[1] == '-') {
            // "--name=value" or "--name value"
            size_t equals = argument.find('=');
            // Without '=' find gives npos and substr takes the whole argument. With it the split
            // is at the first one: "--filter=a=b" gives the name --filter and the value "a=b".
            std::string name = argument.substr(0, equals);
            const OptionRule *rule = find_long(name);
            if (rule == nullptr) {
                *error = "unknown option " + name;
                return ParseResult::Usage;
            }
            std::string value;
            if (rule->needs == nullptr) {
                // Tests for the '=' and not for an empty value, so "--quiet=" is refused as well
                // as "--quiet=1".
                if (equals != std::string::npos) {
                    *error = "option " + name + " takes no value";
                    return ParseResult::Usage;
                }
            } else if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < count) {
                // The next argument is taken whatever it looks like, and ++i keeps the outer loop
                // from reading it again. "--jobs --info" therefore makes "--info" the value, which
                // apply then refuses as a number.
                value = arguments[++i];
            } else {
                *error = "option " + name + " needs " + rule->needs;
                return ParseResult::Usage;
            }
            if (!apply(*rule, value, options, error)) {
                return ParseResult::Usage;
            }
            continue;
        }
        // Bundled short options: "-qf png", "-qfpng", "-j4".
        for (size_t k = 1; k < argument.size(); ++k) {
            const OptionRule *rule = find_short(argument[k]);
            if (rule == nullptr) {
                *error = std::string("unknown option -") + argument[k];
                return ParseResult::Usage;
            }
            std::string value;
            if (rule->needs != nullptr) {
                // The rest of the argument is the value, even if it looks like more letters: "-fq"
                // asks for a format named q. An '=' is not skipped either, so "-j=4" passes "=4"
                // and fails as a number.
                if (k + 1 < argument.size()) {
                    value = argument.substr(k + 1);
                } else if (i + 1 < count) {
                    value = arguments[++i];
                } else {
                    *error = std::string("option -") + argument[k] + " needs " + rule->needs;
                    return ParseResult::Usage;
                }
                // Ends the letter loop, since the remaining characters were the value. It has to
                // come after the error message above, which still reads argument[k].
                k = argument.size();
            }
            if (!apply(*rule, value, options, error)) {
                return ParseResult::Usage;
            }
        }
    }
    // Has to come before the checks below, because "pcxconv --help" names no input and would
    // otherwise be a usage error.
    if (options->help || options->version) {
        return ParseResult::Ok;
    }
    if (options->names.empty()) {
        *error = "no input file";
        return ParseResult::Usage;
    }
    // An empty argument, as a script passes for an unset quoted variable, was collected like any
    // other name and is stopped here.
    for (const std::string &name : options->names) {
        if (name.empty()) {
            *error = "an empty name is no file name";
            return ParseResult::Usage;
        }
    }
    // A non-empty folder stands for "-o was given", which holds because apply refuses an empty
    // one.
    if (options->info && !options->outputFolder.empty()) {
        *error = "--info writes no output file";
        return ParseResult::Usage;
    }
    if (options->json && !options->info) {
        *error = "--json goes with --info";
        return ParseResult::Usage;
    }
    // Both options write options->pages, so without this check whichever came last could silently
    // decide the selection.
    if (options->pageGiven && options->pagesGiven) {
        *error = "--page takes one page and --pages several: give one of them";
        return ParseResult::Usage;
    }
    // For a page that fails, one option keeps the rows that were read and the other leaves the
    // page out, so only one can apply.
    if (options->partial && options->skipBad) {
        *error = "--partial and --skip-bad contradict each other";
        return ParseResult::Usage;
    }
    if (options->join && options->info) {
        *error = "--info writes no output file, so --join joins none";
        return ParseResult::Usage;
    }
    // Links are followed only while walking folders, so the option would have no effect without
    // -r.
    if (options->followLinks && !options->recursive) {
        *error = "--follow-links goes with --recursive";
        return ParseResult::Usage;
    }
    if (options->noClobber && options->force) {
        *error = "--no-clobber and --force contradict each other";
        return ParseResult::Usage;
    }
    return ParseResult::Ok;
}

// A shorter text than help_text, with the call forms repeated there; a change to the forms belongs
// in both.
std::string usage_line() {
    return "usage: pcxconv [options] INPUT [OUTPUT]\n"
           "       pcxconv [options] INPUT... [-o FOLDER | FOLDER/]\n"
           "       pcxconv --info [--json] INPUT...\n"
           "Try 'pcxconv --help' for more.\n";
}

// One string built from adjacent literals, with the platform blocks picking some of them at
// compile time. Every #if branch has to leave a valid run of literals, and each line carries its
// own \n. Defaults and limits are plain text here and do not follow the constants used in parsing.
std::string help_text() {
    return "pcxconv converts PCX images and DCX page containers to BMP, "
           "PNG, "
           "PNM or TIFF\n"
           "through the PCX/DCX import filter.\n"
           "\n"
           "usage: pcxconv [options] INPUT [OUTPUT]\n"
           "       pcxconv [options] INPUT... [-o FOLDER | FOLDER/]\n"
           "       pcxconv --join [options] INPUT... OUTPUT.pdf|OUTPUT.tif\n"
           "       pcxconv --info [--json] INPUT...\n"
           "\n"
           "OUTPUT is a file name, whose extension (.bmp, .png, .pnm, .ppm, .pgm, .pbm,\n"
           ".tif, .tiff) chooses the format, or - for standard output (not a terminal).\n"
           "INPUT - reads standard input, and then needs OUTPUT. Without OUTPUT each\n"
           "result goes beside its input, or into FOLDER (made if missing), named after\n"
           "the input. Each page of a DCX file gives NAME-N.EXT, N zero-padded to the\n"
           "width of the page count (scans-01.png ... scans-12.png), also when --page\n"
           "takes one; a TIFF holds every page in one file. No output ever replaces an\n"
           "input, pcxconv never writes a .pcx or .dcx name, a symbolic link is written\n"
           "through to its file, and a file you may not write is not replaced.\n"
           "\n"
           "options:\n"
           "  -f, --format FORMAT    bmp, png, pnm (PBM, PGM or PPM as the page's colours\n"
           "                         call for), ppm, pgm, pbm or tif (tiff), in any case\n"
           "                         (default: from OUTPUT, else "
           "png"
           "); a format that\n"
           "                         contradicts OUTPUT's extension is refused\n"
           "  -o, --output FOLDER    write every output into FOLDER, made with its parents\n"
           "                         if missing\n"
           "  -p, --page N           only page N of a DCX file (1 = the first)\n"
           "      --pages LIST       only these pages, as 2-5,7,9- (9- : 9 to the last, if\n"
           "                         the file has page 9), for conversion, --info and\n"
           "                         TIFF, whose pages keep the order given (8,1,4)\n"
           "      --name TEMPLATE    output names from a template of {stem} (the input's\n"
           "                         name), {page} (padded to the page count's width),\n"
           "                         {page:03} (to 3 digits), {pages}, {ext}, and with\n"
           "                         -r {dir} (the folders below the root, as a-b) and\n"
           "                         {parent} (the input's folder), which place the files\n"
           "                         flat in -o instead of mirroring the tree\n"
           "  -j, --jobs N           convert N files or pages side by side (default: one\n"
           "                         per processor)\n"
           "  -n, --no-clobber       keep existing files: skip outputs that exist\n"
           "      --force            replace outputs you may not write (as the folder\n"
           "                         allows), and write to a terminal\n"
           "      --lenient          convert pages whose BytesPerLine is too small for\n"
           "                         their width, as the filter decodes them\n"
           "      --partial          write the rows of a page whose data ends early (the\n"
           "                         rest white on 1-bit pages, else black); exit status 1\n"
           "      --strict           a warning (a 256-colour page without its colour\n"
           "                         table) fails the page\n"
           "  -i, --info             print one line per page instead of converting:\n"
           "                         version, bits x planes, size, DIB depth, colours,\n"
           "                         page length, and the earlier page it repeats\n"
           "      --json             with --info: a JSON array of one object per page\n"
           "                         (file, page, pages, version, bits, planes, width,\n"
           "                         height, dib, colours, bytes, dpi; same_as on a page\n"
           "                         that repeats an earlier one)\n"
           "  -q, --quiet            no progress bar, no warnings or notes\n"
           "  -r, --recursive        a folder among the inputs stands for the PCX and DCX\n"
           "                         files of its tree, known by content; outputs mirror\n"
           "                         the tree under -o; symbolic links are passed over\n"
           "      --follow-links     with -r: follow symbolic links (each folder once)\n"
           "      --dry-run          print each output (input pages -> file, whether it\n"
           "                         replaces one) and what is refused; write nothing\n"
           "  -v, --verbose          name each file written\n"
           "      --progress WHEN    auto (a bar on a terminal, a line every few seconds in a\n"
           "                         log once a batch runs long), always (those lines from\n"
           "                         the start) or never\n"
           "      --dpi N[xM]|auto   the resolution written; auto leaves out one that is a\n"
           "                         screen size (320x200, 640x480, ...), as --info notes\n"
           "      --tiff-compression g4, g3 (for 1-bit pages, the others Deflate), lzw,\n"
           "                         deflate or none (default g4)\n"
           "      --skip-bad         a page of a TIFF that cannot be read is left out and\n"
           "                         reported (exit status 1), not the whole file\n"
           "      --join             every input's pages, in the order given (with --pages\n"
           "                         taken from each), into the one OUTPUT, a PDF or TIFF\n"
           "      --pdfa             a PDF is written as PDF/A-2b, with an sRGB output\n"
           "                         intent (Debian's icc-profiles-free profile)\n"
           "      --png-level N      PNG compression, 0 to 9: 1 is fastest, 9 smallest\n"
           "                         (default 6)\n"
#if defined(_WIN32)
           "      --filter PATH      the filter module to load (default: tspcx.dll beside\n"
           "                         pcxconv.exe)\n"
#else
           "      --filter PATH      the filter module to load (default: libtspcx.so.1\n"
           "                         beside the host library libtspcxhost.so, which is in\n"
           "                         the library folder's tspcx/ once installed)\n"
#endif
           "  -V, --version          print the versions of pcxconv and of the filter\n"
           "  -h, --help             this text\n"
           "\n"
           "TIFF: CCITT Group 4 for 1-bit pages, Deflate for the others, palette, grey\n"
           "or RGB as the page is, with the header's resolution"
#if defined(_WIN32)
           "; written by the system's TIFF\n"
           "encoder, which picks its own compression where it lacks one (Wine's writes\n"
           "none)"
#endif
           ".\n"
           "\n"
           "Exit status: 0 done, 1 a file could not be read or written (the others are\n"
           "still converted), 2 bad arguments, 130 interrupted (Ctrl-C).\n";
}
