#include "user_settings.h"

#include <json-c/json.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "json_ptr.h"
#include "onedrive_setting.h"
#include "plan_settings.h"
#include "user_conf.h"
#include "user_files.h"

namespace sky::sync {

namespace {

const size_t kSettingLimit = 1024 * 1024;

// The record from the file; -ENOENT without one.
int ReadRecord(int conf_dir_fd, uid_t uid, Onedrive_Setting& record, std::string& why) {
    std::string text;
    int rc = Read_User_File(conf_dir_fd, sky::conf::kSettings, uid, text, kSettingLimit);
    if (rc == -ENOENT) return rc;
    if (rc != 0) {
        why = std::string("setting.json cannot be read: ") + strerror(-rc);
        return rc;
    }
    JsonPtr doc(json_tokener_parse(text.c_str()));
    if (!doc || !json_object_is_type(doc.get(), json_type_object)) {
        why = "setting.json is not a JSON object";
        return -EINVAL;
    }
    if (record.SetJson(doc.get()) != 0) {
        why = "setting.json lacks a setting or names an unusable folder";
        return -EINVAL;
    }
    return 0;
}

// KiB/s as bytes/s; a negative limit is taken for none.
double BytesPerSecond(int64_t kib) { return kib > 0 ? static_cast<double>(kib) * 1024.0 : 0.0; }

}  // namespace

bool UserSettings::operator==(const UserSettings& o) const {
    const PlanSettings& a = plan;
    const PlanSettings& b = o.plan;
    return root == o.root && upload_limit_kib == o.upload_limit_kib && download_limit_kib == o.download_limit_kib &&
           a.upload == b.upload && a.download == b.download && a.delete_remote == b.delete_remote &&
           a.delete_local == b.delete_local && a.size_limit == b.size_limit && a.filter_extname == b.filter_extname &&
           a.user_def_extname == b.user_def_extname && a.filter_path == b.filter_path &&
           a.delete_guard == b.delete_guard;
}

int LoadUserSettings(int conf_dir_fd, uid_t uid, const std::string& user, UserSettings& out, std::string& why) {
    Onedrive_Setting record;
    int rc = ReadRecord(conf_dir_fd, uid, record, why);
    if (rc == -ENOENT) {
        rc = record.SetDefault(user.c_str());
        if (rc != 0) why = "no setting.json, and the default sync folder cannot be found";
    }
    if (rc != 0) return rc;
    if (!record.GetLocalRoot() || !*record.GetLocalRoot()) {
        why = "no sync folder";
        return -EINVAL;
    }
    UserSettings s;
    s.root = record.GetLocalRoot();
    while (s.root.size() > 1 && s.root.back() == '/') s.root.pop_back();
    s.plan = PlanSettingsFrom(record);
    s.upload_limit_kib = record.GetUploadLimit();
    s.download_limit_kib = record.GetDownloadLimit();
    out = std::move(s);
    return 0;
}

void ApplyRates(const UserSettings& settings, sky::budget::BudgetClient& budget) {
    budget.SetOwnLimits(static_cast<uint64_t>(BytesPerSecond(settings.upload_limit_kib)),
                        static_cast<uint64_t>(BytesPerSecond(settings.download_limit_kib)));
}

}  // namespace sky::sync
