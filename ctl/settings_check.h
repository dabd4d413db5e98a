// The check of a settings document given from outside (writeconf, the
// console): every member of setting.json with its exact JSON type and a
// value that makes sense, nothing else. The first wrong member is named.
#pragma once

#include <string>

struct json_object;

struct Settings_Refusal {
    std::string field;    // the member's key
    std::string message;  // a sentence for the person who gave it
};

// True when `doc` may become the user's setting.json; otherwise false and
// the first wrong member in *pRefusal. The sync folder must be a folder of
// the user's home (not the home itself, nor the configuration folder) or
// of a share where the user may write.
bool Check_Settings_Document(json_object* doc, const char* pszUser, Settings_Refusal* pRefusal);

// Whether the user may write in the folder, or in its nearest existing
// parent where it does not exist yet, by the folder's owner, group and mode.
bool User_May_Write(const char* pszUser, std::string path);
