// Names as a folder that ignores case compares them (case_folded), and the
// probe that tells such a folder (folder_ignores_case) on this machine's
// folders, which tell case apart; the plan keeps x.png and X.PNG apart only
// where the folder does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include "files.h"

namespace {

struct FoldCase {
    const char *a;
    const char *b;
    bool same;
};

constexpr FoldCase kFolds[] = {
    {"x.png", "X.PNG", true},
    {"Scan-01.Tif", "sCAN-01.tIF", true},
    {"größe.png", "GRÖßE.PNG", true},  // beyond ASCII, through the UTF-8 locale
    {"Ärger.bmp", "äRGER.BMP", true},
    {"a.png", "b.png", false},
    {"a-1.png", "a-2.png", false},
    {"\xff\xfe.png", "\xff\xfe.PNG", true},  // bytes that are no UTF-8 stay as they are
    {"\xff.png", "\xfe.png", false},
};

TEST(CaseFolding, NamesThatDifferOnlyInCaseAreOne) {
    for (const FoldCase &fold : kFolds) {
        EXPECT_EQ(case_folded(fold.a) == case_folded(fold.b), fold.same)
            << fold.a << " / " << fold.b;
    }
}

// A fresh folder under the system's temporary one, removed with its files.
struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/pcxconv-case-XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    size_t entries() const {
        size_t count = 0;
        DIR *dir = opendir(path.c_str());
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            count += name != "." && name != "..";
        }
        closedir(dir);
        return count;
    }
};

TEST(CaseFolding, AFolderThatTellsCaseApartIsSeenToDoSo) {
    Folder folder;
    // Empty: a probe of pcxconv's own, made and removed.
    EXPECT_FALSE(folder_ignores_case(folder.path));
    EXPECT_EQ(folder.entries(), 0u);
    // A name to look up in the other case, and one that differs only in case.
    std::FILE *file = std::fopen((folder.path + "/Page.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_FALSE(folder_ignores_case(folder.path + "/"));
    file = std::fopen((folder.path + "/pAGE.PNG").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_FALSE(folder_ignores_case(folder.path));
    // A folder still to be made: judged by the one it will be made in.
    EXPECT_FALSE(folder_ignores_case(folder.path + "/new/deeper"));
    EXPECT_EQ(folder.entries(), 2u);
}

}  // namespace
