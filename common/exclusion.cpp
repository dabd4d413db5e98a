/*
 * Decides whether an entry is left out of the sync by running its name and full path through a
 * fixed rule table, then searching the name for forbidden characters. The comparisons fold ASCII
 * case and keep no state, so the answer depends on the two strings alone.
 */
#include "exclusion.h"

#include <cstring>

#include "diag.h"
#include "fsmanagement.h"

namespace {

enum class Target { Name, FullPath };
enum class Test { Equals, Contains };

struct Rule {
    Target target;
    Test test;
    const char* pszText;
};

// Tested in order; the first that holds excludes the entry.
const Rule kRules[] = {
    {Target::Name, Test::Equals, "#Recycle"},
    {Target::FullPath, Test::Contains, "/#Recycle/"},
    {Target::Name, Test::Equals, ".dropbox"},
    {Target::FullPath, Test::Contains, "/.dropbox/"},
    {Target::Name, Test::Equals, ".dropbox.cache"},
    {Target::FullPath, Test::Contains, "/.dropbox.cache/"},
    {Target::Name, Test::Equals, ".dropbox.attr"},
    {Target::Name, Test::Equals, ".cache"},
    {Target::FullPath, Test::Contains, "/.cache/"},
    {Target::Name, Test::Equals, ".desktop.ini"},
    {Target::Name, Test::Equals, "thumbs.db"},
    {Target::Name, Test::Equals, "desktop.ini"},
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

// Tries the needle at each position in turn: in "/a/.Cache/b" the text "/.cache/" is found at
// offset 2.
bool ContainsFolded(const char* hay, const char* needle) {
    for (; *hay; ++hay)
        if (StartsWithFolded(hay, needle)) return true;
    return false;
}

// The path rules carry a slash on both sides, so they match what lies below a directory and not a
// longer name such as ".cache2"; the directory itself is caught by its name rule.
bool Holds(const Rule& r, const char* pszName, const char* pszFullPath) {
    const char* subject = r.target == Target::Name ? pszName : pszFullPath;
    return r.test == Test::Equals ? EqualsFolded(subject, r.pszText) : ContainsFolded(subject, r.pszText);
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
