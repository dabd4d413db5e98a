// The per-user configuration folder, ".skyloft-dropbox" directly inside the
// user's home folder: the names of the files in it and the paths built from
// them. The controller and the daemon agree on this layout through this
// header alone; nothing else spells these names.
#pragma once

#include <string>

namespace sky::conf {

inline constexpr char kDirName[] = ".skyloft-dropbox";

// The user's account: one JSON string each, written at login.
inline constexpr char kAccessToken[] = "access_token.json";
inline constexpr char kRefreshToken[] = "refresh_token.json";
// The user's sync settings.
inline constexpr char kSettings[] = "setting.json";

// What the controller knows of a running daemon: the pid file that
// start-stop-daemon writes, the log file (the daemon's only argument) and
// the status socket.
inline constexpr char kPidFile[] = "pid";
inline constexpr char kLogFile[] = "skyloft_dropbox.log";
inline constexpr char kSocket[] = "local_socket";

// The daemon's own files.
inline constexpr char kIndex[] = "index.db";
inline constexpr char kInstanceLock[] = "dropboxd.lock";
inline constexpr char kDebugSwitch[] = "debug";
inline constexpr char kDebugLog[] = "debug.log";

// "<home>/.skyloft-dropbox".
inline std::string DirPath(const std::string& home) { return home + "/" + kDirName; }

// "<home>/.skyloft-dropbox/<name>".
inline std::string FilePath(const std::string& home, const char* pszName) { return DirPath(home) + "/" + pszName; }

// The cross-process lock of a user's settings file:
// "<user>-.skyloft-dropbox/setting.json".
inline std::string SettingsLockName(const std::string& user) { return user + "-" + kDirName + "/" + kSettings; }

}  // namespace sky::conf
