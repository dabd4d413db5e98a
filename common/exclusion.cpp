#include "exclusion.h"

#include <cstring>

#include "diag.h"
#include "fsmanagement.h"

namespace {

// A name, or a folder: the name, and everything below a folder of that name.
enum class Test { Name, Folder };

struct Rule {
    Test test;
    const char* pszText;
};

// Tested in order; the first that holds excludes the entry.
const Rule kRules[] = {
    {Test::Folder, "#Recycle"},
    {Test::Folder, ".dropbox"},
    {Test::Folder, kDownloadFolder},
    {Test::Name, ".dropbox.attr"},
    {Test::Folder, ".cache"},
    {Test::Name, ".desktop.ini"},
    {Test::Name, "thumbs.db"},
    {Test::Name, "desktop.ini"},
};

// Characters the remote side refuses in a name.
const char kForbiddenInName[] = "/\\*<>?:|";

// Only A-Z fold: the C library's case functions follow the locale, and a
// UTF-8 byte must never match anything but itself.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The loop stops at the end of the shorter string, and the last test is true only if both ended
// there: "desktop.ini" against "desktop.ini.bak" compares NUL with '.' and fails.
bool EqualsFolded(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
    return *a == *b;
}

// The test of `*s` stops the walk when the text ends before the prefix does.
bool StartsWithFolded(const char* s, const char* prefix) {
    for (; *prefix; ++s, ++prefix)
        if (!*s || FoldAscii(*s) != FoldAscii(*prefix)) return false;
    return true;
}

// The path holds "/<name>/", any case.
bool ContainsFolder(const char* pszPath, const char* pszName) {
    const size_t len = strlen(pszName);
    for (const char* p = strchr(pszPath, '/'); p; p = strchr(p + 1, '/'))
        if (StartsWithFolded(p + 1, pszName) && p[1 + len] == '/') return true;
    return false;
}

bool Holds(const Rule& r, const char* pszName, const char* pszFullPath) {
    if (EqualsFolded(pszName, r.pszText)) return true;
    return r.test == Test::Folder && ContainsFolder(pszFullPath, r.pszText);
}

bool Excluded(const char* pszName, const char* pszFullPath) {
    for (const Rule& r : kRules)
        if (Holds(r, pszName, pszFullPath)) return true;
    return strpbrk(pszName, kForbiddenInName) != nullptr;
}

}  // namespace

bool IsFileExcluded(FileInfo* pFile) {
    const char* pszName = pFile->getName();
    if (!Excluded(pszName, pFile->getFullPath())) return false;
    SKY_DIAG("Excluded %s\n", pszName);
    return true;
}
