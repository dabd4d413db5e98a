// Numbered file names and moving an entry aside to the first free one.
#include <fcntl.h>
#include <libgen.h>
#include <regex.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "file_util.h"

namespace {

// Alternatives, preferred in this order: name(n).ext, name.ext, name(n),
// name. The extension holds neither a dot nor a backslash.
const char kSeriesPattern[] =
    "((.*)(\\(([0-9]+)\\))(\\.([^\\..]*)))|((.*)(\\.([^\\..]*)))|((.*)(\\(([0-9]+)\\)))|(.*)";
const size_t kPart = 255;

enum Role { kNone, kBase, kNumber, kExtension };

Role RoleOf(int iGroup) {
    switch (iGroup) {
        case 2: case 8: case 12: case 15: return kBase;
        case 4: case 14: return kNumber;
        case 6: case 10: return kExtension;
        default: return kNone;
    }
}

// Compiled once: RenameFile asks for name after name. Matching against a
// shared compiled expression is safe from several threads.
struct Regex {
    regex_t re;
    bool ok;
    Regex() : ok(regcomp(&re, kSeriesPattern, REG_EXTENDED) == 0) {}
    ~Regex() {
        if (ok) regfree(&re);
    }
};

const Regex& SeriesRegex() {
    static const Regex regex;
    return regex;
}

struct NameParts {
    char szBase[kPart] = "";
    char szExt[kPart] = "";
    bool bHasExt = false;
    int iCounter = 0;
};

// Reads the matched groups; false when the counter cannot be advanced.
bool TakeParts(const char* pszName, const regmatch_t* m, size_t iGroups, NameParts& parts) {
    for (size_t g = 1; g < iGroups; ++g) {
        if (m[g].rm_so < 0) continue;
        Role role = RoleOf(static_cast<int>(g));
        if (role == kNone) continue;
        char szText[kPart];
        size_t len = static_cast<size_t>(m[g].rm_eo - m[g].rm_so);
        memcpy(szText, pszName + m[g].rm_so, len);
        szText[len] = '\0';
        if (role == kBase) {
            SKY_DIAG("FileName: %s\n", szText);
            memcpy(parts.szBase, szText, len + 1);
        } else if (role == kExtension) {
            SKY_DIAG("FileExName %s\n", szText);
            memcpy(parts.szExt, szText, len + 1);
            parts.bHasExt = true;
        } else {
            SKY_DIAG("FileVersion %s\n", szText);
            errno = 0;
            long value = strtol(szText, nullptr, 10);
            if (errno != 0 || value >= INT_MAX) {
                SKY_DIAG("FileVersion %s out of range\n", szText);
                return false;
            }
            parts.iCounter = static_cast<int>(value);
        }
    }
    return true;
}

}  // namespace

int GetNextFileName(const char* pszOldFileName, char* pszNextName, int iMaxLeng) {
    if (!pszOldFileName || !pszNextName) {
        SKY_DIAG("NULL point\n");
        return -1;
    }
    if (iMaxLeng <= 0 || strlen(pszOldFileName) >= kPart) {
        SKY_DIAG("Name too long or no room\n");
        return -1;
    }
    const Regex& regex = SeriesRegex();
    if (!regex.ok) {
        SKY_DIAG("Regcomp error\n");
        return -1;
    }
    regmatch_t m[20];
    if (regexec(&regex.re, pszOldFileName, 20, m, 0) != 0) {
        SKY_DIAG("Regexec error!\n");
        return -1;
    }
    NameParts parts;
    if (!TakeParts(pszOldFileName, m, 20, parts)) return -1;

    // Everything is taken out above, so the output may overwrite the input.
    size_t room = static_cast<size_t>(iMaxLeng);
    snprintf(pszNextName, room, "%s(%d)", parts.szBase, parts.iCounter + 1);
    size_t used = strlen(pszNextName);
    if (parts.bHasExt && used + 1 < room) snprintf(pszNextName + used, room - used, ".%s", parts.szExt);
    return 0;
}

namespace {

// More taken names than anyone keeps beside one entry; past them the
// series is given up rather than searched to the counter's end.
const int kMaxCandidates = 100000;

int RefuseRename(int err) {
    SKY_DIAG("Rename file error %s\n", strerror(err));
    return -err;
}

}  // namespace

int RenameFile(const char* pszPath) {
    if (!pszPath) return -EINVAL;
    char szCopy[4096];
    if (strlen(pszPath) >= sizeof szCopy) return RefuseRename(ENAMETOOLONG);
    char szName[kPart];
    strcpy(szCopy, pszPath);
    if (snprintf(szName, sizeof szName, "%s", basename(szCopy)) >= static_cast<int>(sizeof szName)) {
        SKY_DIAG("Get Next File Name Error\n");
        return -1;
    }
    strcpy(szCopy, pszPath);
    const char* pszFolder = dirname(szCopy);

    for (int iTried = 0; iTried < kMaxCandidates; ++iTried) {
        char szNext[kPart];
        if (GetNextFileName(szName, szNext, sizeof szNext) != 0) {
            SKY_DIAG("Get Next File Name Error\n");
            return -1;
        }
        // Cut to the longest name, the next name can come out as the one it
        // was made from, and so would every one after it: no free name is
        // left to find.
        if (strcmp(szNext, szName) == 0) return RefuseRename(ENAMETOOLONG);
        strcpy(szName, szNext);
        char szCandidate[4096];
        int len = snprintf(szCandidate, sizeof szCandidate, "%s/%s", pszFolder, szName);
        if (len >= static_cast<int>(sizeof szCandidate)) return RefuseRename(ENAMETOOLONG);
        struct stat st;
        if (stat(szCandidate, &st) == 0) continue;
        SKY_DIAG("Rename file\n");
        SKY_DIAG("%s to %s\n", pszPath, szCandidate);
        // Refuses to replace: a name taken since the test means the next one.
        if (renameat2(AT_FDCWD, pszPath, AT_FDCWD, szCandidate, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EEXIST) return RefuseRename(errno);
    }
    return RefuseRename(EEXIST);
}
