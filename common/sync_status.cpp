/*
 * Defines the sixteen state names; a name's position is its index, so reordering them changes
 * lookups.
 */
#include "sync_status.h"

const char* const StatusManagement::pszStatusString[16] = {
    "None",         "Idle",     "Upload",     "Download",    "Update",      "Verify",
    "Init",         "RemoteNoSpace", "LocalNoSpec", "NoFolder", "RemoteIndex", "LocalIndex",
    "Check",        "CreateFolder",  "DeleteFile",  "DeleteFolder",
};
