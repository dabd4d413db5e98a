/*
 * Answers the monitor's questions by handing them to PAM, the account and share lookups, the
 * control program and the users' daemons, and turns their return codes into plain results.
 * Yes-or-no questions read a failed lookup as no, lists come back empty or shorter, and texts come
 * back empty. Activity and AskDaemon pass the code on instead, so their callers must check it
 * before using the output.
 */
#include "system_backend.h"

#include <json-c/json.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "accounts.h"
#include "app_config.h"
#include "ctl_runner.h"
#include "oauth_app_config.h"
#include "oauth_settings.h"
#include "onedrive_setting.h"
#include "pam_check.h"
#include "platform_config.h"
#include "settings_check.h"
#include "plinth.h"
#include "skyloft_lib.h"
#include "user_conf.h"
#include "user_files.h"

namespace sky::web {

namespace {

// The controller's runs: a login waits for the service, the others for
// locks and start-stop-daemon.
constexpr int kCtlLimitMs = 60000;
// A daemon answers its status socket at once; one that does not is stuck.
constexpr int kDaemonLimitMs = 3000;
// Enough of the log for its last lines.
constexpr size_t kActivityBytes = 32768;

// Undoes percent-encoding: "%2F" becomes "/", and the extra step of two skips its digits. A "%"
// without two hex digits after it is copied as it stands; near the end of the text the missing
// characters are read as '\0', which is no hex digit.
std::string Decoded(const std::string& encoded) {
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char hex[3] = {encoded[i], i + 1 < encoded.size() ? encoded[i + 1] : '\0',
                             i + 2 < encoded.size() ? encoded[i + 2] : '\0'};
        if (hex[0] == '%' && isxdigit(static_cast<unsigned char>(hex[1])) &&
            isxdigit(static_cast<unsigned char>(hex[2]))) {
            out.push_back(static_cast<char>(strtol(std::string(hex + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(encoded[i]);
        }
    }
    return out;
}

}  // namespace

bool SystemBackend::CheckPassword(const std::string& user, const std::string& password) {
    return Pam_Check_Password(user, password);
}

bool SystemBackend::IsNasUser(const std::string& user) { return Is_Nas_Person(user); }

bool SystemBackend::IsAdmin(const std::string& user) { return Is_Group_Member(user, config_.admin_group); }

std::vector<std::string> SystemBackend::NasUsers() { return Nas_People(); }

CtlRun SystemBackend::Ctl(const std::vector<std::string>& args, const std::string& input) {
    return Run_Program(SKYLOFT_CTL_PATH, args, input, kCtlLimitMs);
}

int SystemBackend::AskDaemon(const std::string& user, const std::string& action, std::string& answer) {
    return GetStatusWithin(user.c_str(), action.c_str(), kDaemonLimitMs, answer);
}

bool SystemBackend::IsEnabled(const std::string& user) {
    bool enabled = false;
    // The flag counts only when the lookup itself returned 0, so an error reads as not enabled.
    return Check_User(user.c_str(), &enabled) == 0 && enabled;
}

bool SystemBackend::IsConnected(const std::string& user) {
    bool login = false;
    return Check_Login(user.c_str(), &login) == 0 && login;
}

void SystemBackend::StopDaemon(const std::string& user) { Stop_Daemon(user.c_str(), 1000); }

int SystemBackend::Activity(const std::string& user, size_t count, std::vector<std::string>& lines) {
    // Cleared before anything can fail, so an error never leaves the caller with lines of an
    // earlier call.
    lines.clear();
    std::string home;
    int rc = Get_Home_String(user.c_str(), home);
    if (rc != 0) return rc;
    UserConfDir conf;
    rc = Open_User_Conf_Dir(user.c_str(), home.c_str(), true, conf);
    if (rc != 0) return rc;
    std::string text;
    rc = Read_User_File_Tail(conf.fd.get(), sky::conf::kLogFile, conf.uid, kActivityBytes, text);
    if (rc != 0) return rc;
    // Text shorter than kActivityBytes is taken from its first byte. A full-sized tail without any
    // newline is one cut line, so the start moves to the end and nothing is returned.
    size_t start = 0;
    // The first line may be cut: it is dropped unless the tail is the whole file.
    if (text.size() == kActivityBytes) start = text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Empty lines were left out above, so count means lines with text: of 10 such lines and a
    // count of 3, the first 7 go.
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return 0;
}

std::vector<std::string> SystemBackend::Roots(const std::string& user) {
    char home[4096];
    char virt[4096];
    // The home must resolve, or there are no roots at all; it is always the first entry. Later
    // failures cost only the shares: without a share list the home alone is returned, and a share
    // with no virtual path is passed over.
    if (Plinth_Get_Shared_Folder_Path("Home", user.c_str(), sizeof home, home, nullptr) < 0) return {};
    if (Get_Virtual_Path_From_Abs_Path(4, home, sizeof virt, virt) < 0) return {};
    std::vector<std::string> roots{virt};
    // Then every share the user may write, but the one of all the homes.
    _smb_share_* shares = nullptr;
    if (Get_Samba_Share_List(&shares) != 0) return roots;
    const std::string homes = SKYLOFT_HOMES_ROOT;
    for (_smb_share_* s = shares; s; s = s->pNext) {
        const std::string path = s->szPath;
        if (path == homes || !User_May_Write(user.c_str(), path)) continue;
        if (Get_Virtual_Path_From_Abs_Path(4, s->szPath, sizeof virt, virt) >= 0) roots.push_back(virt);
    }
    // The list is owned here and freed once, after the loop; the paths kept in roots are copies.
    Release_Share_List(shares);
    return roots;
}

std::string SystemBackend::DefaultSettings(const std::string& user) {
    Onedrive_Setting setting;
    if (setting.SetDefault(user.c_str()) != 0) return "";
    json_object* doc = nullptr;
    if (setting.GetJson(&doc) != 0 || !doc) return "";
    // The serialized text belongs to doc, so it is copied into a string before the put releases
    // it.
    std::string text = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN);
    json_object_put(doc);
    return text;
}

std::string SystemBackend::AuthorizeUrl() { return Authorize_Url(); }

bool SystemBackend::RedirectsHere() {
    const std::string uri = Decoded(SKYLOFT_REDIRECT_URI);
    const std::string tail = "/oauth/callback";
    // The size check comes first because the subtraction is unsigned and would wrap for a shorter
    // address. Decoding beforehand lets an ending written as "%2Foauth%2Fcallback" match too.
    return uri.size() >= tail.size() && uri.compare(uri.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace sky::web
