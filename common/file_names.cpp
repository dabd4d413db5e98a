// Time stamps, path and user names, quoting.
#include <libgen.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "diag.h"
#include "file_util.h"

namespace {

const size_t kStampSize = 64;

// The buffer is emptied first, so a time whose year gmtime_r cannot represent gives an empty
// string. pszOut must hold kStampSize bytes.
void FormatUtc(time_t t, const char* pszFormat, char* pszOut) {
    struct tm tmUtc;
    pszOut[0] = '\0';
    if (gmtime_r(&t, &tmUtc)) strftime(pszOut, kStampSize, pszFormat, &tmUtc);
}

char g_szTimeString[kStampSize];
char g_szIso8601[kStampSize];

}  // namespace

const char* TimeToString(time_t stime) {
    FormatUtc(stime, "%Y-%m-%dT%H:%M:%S%z", g_szTimeString);
    return g_szTimeString;
}

const char* TimetoISO8601(time_t tTime) {
    FormatUtc(tTime, "%FT%TZ", g_szIso8601);
    return g_szIso8601;
}

std::string GetISO8601(time_t tTime) {
    char sz[kStampSize];
    FormatUtc(tTime, "%FT%TZ", sz);
    return sz;
}

std::string GetDirname(std::string& str_path) {
    char szPath[4096];
    if (str_path.size() >= sizeof szPath) {
        SKY_DIAG("Buffer over flower\n");
        return "";
    }
    // dirname may write into its argument, so it works on a copy and str_path stays intact. Its
    // result can point into that copy, and the returned string is built before the copy goes away.
    memcpy(szPath, str_path.c_str(), str_path.size() + 1);
    return dirname(szPath);
}

std::string Get_Current_User() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    // An unknown user is no error to getpwuid_r: it returns 0 and leaves found null.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return "";
    return found->pw_name;
}

std::string Sigle_Quote_Escape(std::string strInput) {
    std::string out;
    out.reserve(strInput.size());
    for (char c : strInput) {
        if (c == '\'') out += '\\';
        out += c;
    }
    return out;
}
