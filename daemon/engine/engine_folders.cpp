// The account's folders for the console's selective sync: read from the
// index on the asking thread, each with whether the settings exclude it.
// The settings are read from the file too, so nothing of the engine's own
// state is touched from outside its thread.
#include <json-c/json.h>

#include "folder_reader.h"
#include "names.h"
#include "sync_engine.h"
#include "user_conf.h"
#include "user_settings.h"

namespace sky::sync {

namespace {

std::string Error(const char* text) {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "error", json_object_new_string(text));
    std::string out = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
    json_object_put(o);
    return out;
}

// The excluded subtrees as keys ("/a/b"; given as "a/b" or "/a/b", any case).
std::vector<std::string> FilterKeys(const PlanSettings& plan) {
    std::vector<std::string> keys;
    for (const std::string& p : plan.filter_path) {
        std::string path = p.empty() || p[0] != '/' ? "/" + p : p;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path.size() > 1) keys.push_back(FoldKey(path));
    }
    return keys;
}

bool Excluded(const std::string& key, const std::vector<std::string>& filters) {
    for (const std::string& f : filters)
        if (key == f || (key.size() > f.size() && key.compare(0, f.size(), f) == 0 && key[f.size()] == '/'))
            return true;
    return false;
}

}  // namespace

std::string SyncEngine::ChildFolders(const std::string& path) {
    const std::string parent = path == "/" ? "" : path;
    if (!parent.empty() && parent[0] != '/') return Error("not a folder path");
    UserSettings settings;
    std::string why;
    std::vector<std::string> filters;
    if (LoadUserSettings(ctx_.identity.conf_dir.get(), ctx_.identity.uid, ctx_.identity.user, settings, why) == 0)
        filters = FilterKeys(settings.plan);
    std::vector<std::string> children;
    int rc = ReadChildFolders(ctx_.identity.conf_path + "/" + sky::conf::kIndex, FoldKey(parent), children);
    if (rc == -ENOENT) return Error("no such folder");
    if (rc != 0) return Error("the index cannot be read now");
    json_object* folders = json_object_new_array();
    for (const std::string& child : children) {
        json_object* f = json_object_new_object();
        const std::string name(LastComponent(child));
        json_object_object_add(f, "name", json_object_new_string_len(name.data(), static_cast<int>(name.size())));
        json_object_object_add(f, "path", json_object_new_string_len(child.data(), static_cast<int>(child.size())));
        json_object_object_add(f, "excluded", json_object_new_boolean(Excluded(FoldKey(child), filters)));
        json_object_array_add(folders, f);
    }
    json_object* o = json_object_new_object();
    json_object_object_add(o, "path", json_object_new_string(parent.c_str()));
    json_object_object_add(o, "excluded", json_object_new_boolean(!parent.empty() && Excluded(FoldKey(parent), filters)));
    json_object_object_add(o, "folders", folders);
    std::string out = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
    json_object_put(o);
    return out;
}

}  // namespace sky::sync
