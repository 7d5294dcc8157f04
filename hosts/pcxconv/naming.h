// The names of outputs made from an input's name: NAME-N.EXT for page N of a
// file of several pages, the number zero-padded to the width of the file's
// page count so that the names sort (fax-01 ... fax-10), or a template of
// the user's (--name '{stem}_p{page:03}.{ext}').
#ifndef PCXCONV_NAMING_H
#define PCXCONV_NAMING_H

#include <cstdint>
#include <string>
#include <vector>

enum class NameField { Text, Stem, Page, Pages, Ext, Dir, Parent };

struct NamePiece {
    NameField field;
    std::string text;  // for Text
    int width;         // for Page: digits, 0 for the page count's width
};

struct NameTemplate {
    std::vector<NamePiece> pieces;  // empty: the default names
    bool hasPage;
    bool hasExt;
    bool hasFolder;  // {dir} or {parent}: the template places a tree's files
};

// Fields: {stem} (the input's name without folder and extension), {page}
// (padded to the page count's width), {page:0N} (padded to N digits),
// {pages} (the page count), {ext} (the format's extension), {dir} and
// {parent} (the input's folders, see expand_name). On failure
// `error` says what is wrong with the template.
bool parse_name_template(const std::string &text, NameTemplate *name, std::string *error);

// Page `page` (1-based) of `pages`, zero-padded to the width of `pages`, or
// to `width` digits when that is wider.
std::string padded_page(int32_t page, int32_t pages, int width = 0);

// `dir` is the input's folder below the root of -r ("2019/march/"), which
// {dir} gives as "2019-march"; `parent` the name of the input's folder.
std::string expand_name(const NameTemplate &name, const std::string &stem, int32_t page,
                        int32_t pages, const std::string &extension,
                        const std::string &dir = std::string(),
                        const std::string &parent = std::string());

// The default output of page `page` (1-based) of an input of `pages` pages:
// FOLDER + the input's stem, "-N" (padded) when `pages` is above 1, and
// "." + `extension`. `folder` is empty or ends with a separator.
std::string default_output_name(const std::string &folder, const std::string &input,
                                int32_t page, int32_t pages, const std::string &extension);

// NAME.EXT becomes NAME-N.EXT (N padded) for page N of `pages`.
std::string numbered_name(const std::string &name, int32_t page, int32_t pages);

// The input's name without its folder and extension.
std::string stem_of(const std::string &name);

#endif
