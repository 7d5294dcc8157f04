#include "options.h"

#include <cstdlib>
#include <cstring>

namespace {

#if defined(PCXCONV_HAVE_PNG)
constexpr OutputFormat kDefaultFormat = OutputFormat::Png;
#else
constexpr OutputFormat kDefaultFormat = OutputFormat::Bmp;
#endif

// A whole decimal number within [low, high].
bool parse_number(const char *text, int low, int high, int *value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char *end = nullptr;
    long number = std::strtol(text, &end, 10);
    if (*end != '\0' || number < low || number > high) {
        return false;
    }
    *value = static_cast<int>(number);
    return true;
}

bool parse_format(const std::string &name, OutputFormat *format) {
    if (name == "bmp") {
        *format = OutputFormat::Bmp;
        return true;
    }
    if (name == "png") {
        *format = OutputFormat::Png;
        return true;
    }
    return false;
}

// Splits "--name=value"; a bare "--name" leaves `value` empty.
bool split_long(const std::string &argument, std::string *name, std::string *value,
                bool *hasValue) {
    if (argument.rfind("--", 0) != 0) {
        return false;
    }
    size_t equals = argument.find('=');
    *hasValue = equals != std::string::npos;
    *name = argument.substr(0, equals);
    *value = *hasValue ? argument.substr(equals + 1) : std::string();
    return true;
}

}  // namespace

ParseResult parse_options(int argc, char **argv, Options *options, std::string *error) {
    *options = Options{};
    options->format = kDefaultFormat;
    options->pngLevel = kDefaultPngLevel;
    int positional = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::string name = argument;
        std::string value;
        bool hasValue = false;
        bool isLong = !optionsEnded && split_long(argument, &name, &value, &hasValue);
        bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
            if (positional == 0) {
                options->input = argument;
            } else if (positional == 1) {
                options->output = argument;
            } else {
                *error = "too many arguments";
                return ParseResult::Usage;
            }
            ++positional;
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // The options that take a value accept "--name=value" or "--name value".
        auto take_value = [&](const char *what) -> bool {
            if (hasValue) {
                return true;
            }
            if (i + 1 >= argc) {
                *error = std::string("option ") + name + " needs " + what;
                return false;
            }
            value = argv[++i];
            return true;
        };
        if (isLong && hasValue &&
            (name == "--info" || name == "--quiet" || name == "--help" || name == "--version")) {
            *error = "option " + name + " takes no value";
            return ParseResult::Usage;
        }
        if (name == "-h" || name == "--help") {
            options->help = true;
        } else if (name == "--version") {
            options->version = true;
        } else if (name == "-i" || name == "--info") {
            options->info = true;
        } else if (name == "-q" || name == "--quiet") {
            options->quiet = true;
        } else if (name == "-f" || name == "--format") {
            if (!take_value("bmp or png")) {
                return ParseResult::Usage;
            }
            if (!parse_format(value, &options->format)) {
                *error = "unknown format '" + value + "' (bmp or png)";
                return ParseResult::Usage;
            }
            options->formatGiven = true;
        } else if (name == "-p" || name == "--page") {
            if (!take_value("a page number")) {
                return ParseResult::Usage;
            }
            if (!parse_number(value.c_str(), 1, 1024, &options->page)) {
                *error = "--page needs a page number from 1 to 1024, not '" + value + "'";
                return ParseResult::Usage;
            }
        } else if (name == "--filter") {
            if (!take_value("the path of the filter module")) {
                return ParseResult::Usage;
            }
            options->filterPath = value;
        } else if (name == "--png-level") {
            if (!take_value("a level from 0 to 9")) {
                return ParseResult::Usage;
            }
            if (!parse_number(value.c_str(), 0, 9, &options->pngLevel)) {
                *error = "--png-level needs a level from 0 to 9, not '" + value + "'";
                return ParseResult::Usage;
            }
        } else {
            *error = "unknown option " + name;
            return ParseResult::Usage;
        }
    }
    if (options->help || options->version) {
        return ParseResult::Ok;
    }
    if (options->input.empty()) {
        *error = "no input file";
        return ParseResult::Usage;
    }
    if (options->info && !options->output.empty()) {
        *error = "--info writes no output file";
        return ParseResult::Usage;
    }
    return ParseResult::Ok;
}

std::string usage_line() {
    return "usage: pcxconv [options] INPUT.pcx|INPUT.dcx [OUTPUT.png|OUTPUT.bmp|FOLDER]\n"
           "       pcxconv --info INPUT\n"
           "Try 'pcxconv --help' for more.\n";
}

std::string help_text() {
    return "pcxconv converts PCX images and DCX page containers to BMP"
#if defined(PCXCONV_HAVE_PNG)
           " or PNG"
#endif
           " through the\n"
           "PCX/DCX import filter.\n"
           "\n"
           "usage: pcxconv [options] INPUT [OUTPUT]\n"
           "\n"
           "OUTPUT is a file name, whose extension (.bmp, .png) chooses the format, or an\n"
           "existing folder. Without OUTPUT the result goes beside INPUT. A DCX file gives\n"
           "one file per page, NAME-1.EXT, NAME-2.EXT, ..., unless --page picks one.\n"
           "\n"
           "options:\n"
           "  -f, --format bmp|png   output format (default: from OUTPUT, else "
#if defined(PCXCONV_HAVE_PNG)
           "png"
#else
           "bmp"
#endif
           ")\n"
           "  -p, --page N           convert only page N of a DCX file (1 = the first)\n"
           "  -i, --info             print one line per page instead of converting:\n"
           "                         version, bits x planes, size, DIB depth, colours,\n"
           "                         page length\n"
           "  -q, --quiet            no progress bar\n"
           "      --png-level N      PNG compression, 0 to 9: 1 is fastest, 9 smallest\n"
           "                         (default 6)\n"
           "      --filter PATH      the filter module to load (default: the one beside\n"
           "                         pcxconv)\n"
           "      --version          print the versions of pcxconv and of the filter\n"
           "  -h, --help             this text\n"
           "\n"
           "Exit status: 0 done, 1 a file could not be read or written, 2 bad arguments.\n";
}
