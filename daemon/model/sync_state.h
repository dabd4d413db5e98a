#pragma once

namespace sky::sync {

// The states, numbered as StatusManagement::pszStatusString names them.
enum class SyncState : int {
    None = 0,
    Idle = 1,
    Upload = 2,
    Download = 3,
    Update = 4,
    Verify = 5,
    Init = 6,
    RemoteNoSpace = 7,
    LocalNoSpec = 8,
    NoFolder = 9,
    RemoteIndex = 10,
    LocalIndex = 11,
    Check = 12,
    CreateFolder = 13,
    DeleteFile = 14,
    DeleteFolder = 15,
};

}  // namespace sky::sync
