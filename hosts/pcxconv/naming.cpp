/*
 * Turns a page of an input into an output name, from a parsed template or by the default pattern.
 * A template is read once into a list of pieces, literal text and fields in the order written, and
 * the expansion then walks that list for a page and joins the values. Page numbers in every form
 * go through one padding function, so templates and default names sort alike. The code works on
 * strings alone and keeps no state between calls; whether a name is already taken is not looked at
 * here.
 */
#include "naming.h"

#include "files.h"

namespace {

struct FieldName {
    NameField field;
    const char *word;
};

// Text is left out on purpose: it marks literal pieces, so a template that says {text} is refused
// as an unknown field.
constexpr FieldName kFields[] = {
    {NameField::Stem, "stem"}, {NameField::Page, "page"}, {NameField::Pages, "pages"},
    {NameField::Ext, "ext"},   {NameField::Dir, "dir"},   {NameField::Parent, "parent"},
};

constexpr int kWidestPage = 9;

// `inside` is what stands between the braces, such as "page:03"; the part before the colon must
// match a word of the table exactly, case included.
bool parse_field(const std::string &inside, NamePiece *piece) {
    std::string word = inside.substr(0, inside.find(':'));
    piece->width = 0;
    for (const FieldName &field : kFields) {
        if (word == field.word) {
            piece->field = field.field;
            if (word.size() == inside.size()) {
                return true;
            }
            // Only {page} takes a width, as in {page:03}.
            std::string width = inside.substr(word.size() + 1);
            // The width needs its leading 0 and at least one digit after it: "03" passes, "3" and
            // "0" do not.
            if (field.field != NameField::Page || width.size() < 2 || width[0] != '0') {
                return false;
            }
            // std::stoi stops quietly at the first character that is no digit, so without this
            // check "03x" would pass as 3.
            for (size_t i = 1; i < width.size(); ++i) {
                if (width[i] < '0' || width[i] > '9') return false;
            }
            piece->width = std::stoi(width.substr(1, 3));
            return piece->width >= 1 && piece->width <= kWidestPage;
        }
    }
    return false;
}

}  // namespace

// `name` is reset first and filled while reading, so after a failure it may hold the pieces before
// the fault; use it only when this returns true.
bool parse_name_template(const std::string &text, NameTemplate *name, std::string *error) {
    *name = NameTemplate{};
    const std::string fields =
        " (fields: {stem}, {page}, {page:03}, {pages}, {ext}, {dir}, {parent})";
    if (text.empty()) {
        *error = "--name needs a template, not an empty text";
        return false;
    }
    std::string literal;
    // The header has no step because each branch moves `at` itself: by one for a literal
    // character, past the '}' for a field.
    for (size_t at = 0; at < text.size();) {
        char c = text[at];
        if (is_separator(c)) {
            *error = "--name gives a file name, not a folder: '" + text + "'";
            return false;
        }
        if (c == '}') {
            *error = "--name: a '}' without its '{' in '" + text + "'" + fields;
            return false;
        }
        if (c != '{') {
            literal += c;
            ++at;
            continue;
        }
        // For "{page:03}" at 0, `close` is 8 and the seven characters "page:03" go to parse_field.
        size_t close = text.find('}', at);
        NamePiece piece{};
        if (close == std::string::npos || !parse_field(text.substr(at + 1, close - at - 1), &piece)) {
            std::string field = close == std::string::npos ? text.substr(at) : text.substr(at, close - at + 1);
            *error = "--name: unknown field " + field + fields;
            return false;
        }
        // The text gathered so far goes in before the field, or the pieces would lose their order.
        if (!literal.empty()) {
            name->pieces.push_back(NamePiece{NameField::Text, literal, 0});
            literal.clear();
        }
        name->hasPage = name->hasPage || piece.field == NameField::Page;
        name->hasExt = name->hasExt || piece.field == NameField::Ext;
        name->hasFolder =
            name->hasFolder || piece.field == NameField::Dir || piece.field == NameField::Parent;
        name->pieces.push_back(piece);
        at = close + 1;
    }
    if (!literal.empty()) {
        name->pieces.push_back(NamePiece{NameField::Text, literal, 0});
    }
    if (text == "." || text == "..") {
        *error = "--name gives a file name, not a folder: '" + text + "'";
        return false;
    }
    return true;
}

// Page 3 of 12 gives "03", and with width 4 "0003". A number longer than the wanted width is kept
// whole, never cut.
std::string padded_page(int32_t page, int32_t pages, int width) {
    std::string digits = std::to_string(page);
    size_t wanted = std::to_string(pages).size();
    if (static_cast<size_t>(width) > wanted) {
        wanted = static_cast<size_t>(width);
    }
    return digits.size() < wanted ? std::string(wanted - digits.size(), '0') + digits : digits;
}

namespace {

// "2019/march/" as one name: "2019-march".
std::string flat_folder(const std::string &dir) {
    std::string flat;
    for (char c : dir) flat += is_separator(c) ? '-' : c;
    while (!flat.empty() && flat.back() == '-') flat.pop_back();
    return flat;
}

}  // namespace

// Nothing is added between pieces, so the dot before {ext} must come from the template. A template
// without pieces gives an empty name.
std::string expand_name(const NameTemplate &name, const std::string &stem, int32_t page,
                        int32_t pages, const std::string &extension, const std::string &dir,
                        const std::string &parent) {
    std::string out;
    for (const NamePiece &piece : name.pieces) {
        switch (piece.field) {
            case NameField::Text:
                out += piece.text;
                break;
            case NameField::Stem:
                out += stem;
                break;
            // Passing 1 as the page count leaves the width to the template alone: with {page:02},
            // page 7 of 250 is "07", not "007".
            case NameField::Page:
                // {page:03} pads to three digits, however few pages there are.
                out += piece.width > 0 ? padded_page(page, 1, piece.width) : padded_page(page, pages);
                break;
            case NameField::Pages:
                out += std::to_string(pages);
                break;
            case NameField::Ext:
                out += extension;
                break;
            case NameField::Dir:
                out += flat_folder(dir);
                break;
            case NameField::Parent:
                out += parent;
                break;
        }
    }
    return out;
}

// "scan.pcx" for page 3 of 12 becomes "scan-03.pcx"; without an extension the number goes at the
// end. Unlike default_output_name, this adds a number even when there is one page.
std::string numbered_name(const std::string &name, int32_t page, int32_t pages) {
    size_t dot = extension_dot(name);
    std::string suffix = "-" + padded_page(page, pages);
    return dot == std::string::npos ? name + suffix
                                    : name.substr(0, dot) + suffix + name.substr(dot);
}

// "in/fax.pcx" with folder "out/", page 2 of 10 and "png" gives "out/fax-02.png". The input's own
// folder is dropped, so inputs of one stem from different folders get the same name.
std::string default_output_name(const std::string &folder, const std::string &input,
                                int32_t page, int32_t pages, const std::string &extension) {
    std::string stem = folder + stem_of(input);
    if (pages > 1) {
        stem += "-" + padded_page(page, pages);
    }
    return stem + "." + extension;
}

// The dot is looked up in `base`, not `name`, because its index is then used to cut `base`.
std::string stem_of(const std::string &name) {
    std::string base = base_name(name);
    size_t dot = extension_dot(base);
    return dot == std::string::npos ? base : base.substr(0, dot);
}
