// The fixed exclusion rules, judged on an entry's name and full path.
#include <gtest/gtest.h>

#include "capture.h"
#include "exclusion.h"
#include "fsmanagement.h"

namespace {

// A File that answers from two given strings, so no real file is needed. It stores the pointers
// without copying, so the strings must outlive it; the literals in kCases do.
class Entry : public File {
public:
    Entry(const char* pszName, const char* pszPath) : pszName(pszName), pszPath(pszPath) {}
    const char* getName() override { return pszName; }
    long long getSize() override { return 0; }
    time_t getTime() override { return 0; }
    long long getModifiedTimeMS() override { return 0; }
    const char* getParentPath() override { return "/"; }
    const char* getFullPath() override { return pszPath; }
    const char* getID() override { return pszPath; }
    const char* pszName;
    const char* pszPath;
};

struct Case {
    const char* name;
    const char* path;
    bool excluded;
};

// Name and path are given separately because the rules use them differently. Forbidden characters
// count in the entry's own name only: "ok.txt" passes although its folder is called
// "dir:with?odd|chars". A fixed name need not cover what lies below it either: ".dropbox.attr" is
// excluded itself, but "/a/.dropbox.attr/x.txt" is not.
const Case kCases[] = {
    // fixed names, any ASCII case
    {"THUMBS.DB", "/THUMBS.DB", true},
    {"Desktop.INI", "/a/Desktop.INI", true},
    {".desktop.ini", "/.desktop.ini", true},
    {"#recycle", "/#recycle", true},
    {".Dropbox", "/.Dropbox", true},
    {".dropbox.cache", "/.dropbox.cache", true},
    {".dropbox.attr", "/a/.dropbox.attr", true},
    {".cache", "/x/.cache", true},
    {"thumbs.db.bak", "/thumbs.db.bak", false},
    {"my.cache", "/my.cache", false},
    {"desktop.ini ", "/desktop.ini ", false},
    // inside such folders
    {"a.jpg", "/photos/#Recycle/a.jpg", true},
    {"#Recycle", "/photos/#Recycle", true},
    {"a.jpg", "/photos/#Recycle2/a.jpg", false},
    {"x.txt", "/a/.DROPBOX/x.txt", true},
    {"x.txt", "/a/.dropbox.cache/x.txt", true},
    {"x.txt", "/a/.dropbox.attr/x.txt", false},
    {"f", "/x/.cache/sub/f", true},
    {"f", "/x/.cacheX/f", false},
    {"f", "/x.cache/f", false},
    // characters the other side cannot hold; the double quote it can
    {"what?.txt", "/what?.txt", true},
    {"a:b", "/a:b", true},
    {"a|b", "/a|b", true},
    {"a*b", "/a*b", true},
    {"a<b", "/a<b", true},
    {"a>b", "/a>b", true},
    {"a\\b", "/a\\b", true},
    {"say \"hi\".txt", "/say \"hi\".txt", false},
    {"ok.txt", "/dir:with?odd|chars/ok.txt", false},
    // only A-Z fold: no Unicode folding of long s or dotted capital I
    {"thumb\xC5\xBF.db", "/thumb\xC5\xBF.db", false},
    {"DESKTOP.\xC4\xB0NI", "/DESKTOP.\xC4\xB0NI", false},
    {"\xC3\x89t\xC3\xA9.txt", "/\xC3\x89t\xC3\xA9.txt", false},
};

}  // namespace

TEST(Exclusion, Table) {
    for (const Case& c : kCases) {
        Entry entry(c.name, c.path);
        // A new capture for each case, so its messages are those of this one call.
        skytest::StderrCapture capture;
        bool excluded = IsFileExcluded(&entry);
        std::vector<std::string> diag = capture.Messages();
        EXPECT_EQ(excluded, c.excluded) << c.path;
        std::vector<std::string> expected;
        if (c.excluded) expected.push_back(std::string("Excluded ") + c.name);
        // The whole list is compared: an excluded entry gives exactly one message, with its name
        // in the original case and without the path, and any other entry gives none.
        EXPECT_EQ(diag, expected) << c.path;
    }
}
