// The user's sync settings as the engine uses them: the sync folder, what
// the planner is told, and the transfer rates. Read from setting.json in
// the configuration folder (never through a link, only the user's own
// file); without that file, the defaults of a new user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "budget_client.h"
#include "planner.h"

namespace sky::sync {

struct UserSettings {
    std::string root;  // the sync folder, absolute
    PlanSettings plan;
    // KiB per second, 0 for unlimited, as setting.json holds them.
    int64_t upload_limit_kib = 0;
    int64_t download_limit_kib = 0;

    bool operator==(const UserSettings& o) const;
    bool operator!=(const UserSettings& o) const { return !(*this == o); }
};

// 0 and the settings; otherwise a negative errno and `why` in words, and
// `out` untouched: -EINVAL when setting.json is there but unusable, or the
// result of the default folder's look-up when there is none.
int LoadUserSettings(int conf_dir_fd, uid_t uid, const std::string& user, UserSettings& out, std::string& why);

// The user's upload and download limits (KiB/s, 0 = unlimited) for the
// process's limiters, capping whatever share of the NAS's budget it gets.
void ApplyRates(const UserSettings& settings, sky::budget::BudgetClient& budget);

}  // namespace sky::sync
