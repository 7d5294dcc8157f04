// -r: the PCX and DCX files of a folder tree, known by their first bytes
// rather than their names, each with its folder below the root so that the
// outputs can mirror the tree. Symbolic links are passed over unless they
// are to be followed (--follow-links), and then a folder is entered once.
#ifndef PCXCONV_TREE_H
#define PCXCONV_TREE_H

#include <string>
#include <vector>

struct TreeFile {
    std::string path;    // the root joined with the folders below it and the name
    std::string folder;  // below the root: "" or "2019/march/" (with '/')
};

// The files in name order, folder by folder; a folder that cannot be read
// adds a message to `problems`.
void find_tree_files(const std::string &root, bool followLinks, std::vector<TreeFile> *files,
                     std::vector<std::string> *problems);

// The first bytes of a PCX header or a DCX directory.
bool looks_like_pcx_or_dcx(const std::string &path);

#endif
