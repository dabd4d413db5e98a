// What the engine works with: its index, the user's settings, and the
// sync folder (present, the same one as before, with a place for
// downloads on its own disk).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "exclusion.h"
#include "localfsm.h"
#include "sync_engine.h"
#include "sys_handles.h"
#include "user_conf.h"

namespace sky::sync {

namespace {

// How often a missing sync folder is looked for.
const int kFolderLookSeconds = 2;

const char* ProblemText(const IndexOpenInfo& info) { return IndexProblemName(info.problem); }

}  // namespace

int SyncEngine::OpenIndex() {
    IndexOpenInfo info;
    const std::string path = ctx_.identity.conf_path + "/" + sky::conf::kIndex;
    int rc = index_.Open(path, &info);
    if (rc == kIndexInUse) {
        log_.Write("the index is in use by another process");
        return rc;
    }
    if (rc != 0) {
        log_.Writef("cannot open the index: %s (%s)", strerror(-rc), index_.LastError().c_str());
        return rc;
    }
    if (info.problem != IndexProblem::None) ReportIndexProblem(path, info);
    rc = store_.Load();
    if (rc != 0) {
        log_.Writef("cannot read the index: %s", index_.LastError().c_str());
        return rc;
    }
    if (ReadRootRecord(ctx_.identity.conf_dir.get(), ctx_.identity.uid, root_record_) != 0) root_record_ = RootRecord();
    return 0;
}

// In the log, and in the status for the rest of the run: nothing the
// engine does clears it, as no action is about the index.
void SyncEngine::ReportIndexProblem(const std::string& path, const IndexOpenInfo& info) {
    const std::string what = std::string("the index could not be used (") + ProblemText(info) + ": " + info.detail +
                             "); it was moved to " + info.moved_to + " and the trees are read afresh";
    log_.Write(what);
    // A single error is recorded but not listed; this one is no passing trouble.
    while (!errors_.Check(path)) errors_.Add("index", "index", path, what, 0);
}

void SyncEngine::LoadSettings(bool at_start) {
    UserSettings loaded;
    std::string why;
    int rc = LoadUserSettings(ctx_.identity.conf_dir.get(), ctx_.identity.uid, ctx_.identity.user, loaded, why);
    if (rc != 0) {
        // A broken file is never read as "everything off" or "another
        // folder": the settings in use stay.
        log_.Writef("%s%s", why.c_str(), have_settings_ ? "; the settings in use stay" : "; nothing is synchronised");
        return;
    }
    if (have_settings_ && loaded == settings_) return;
    const bool root_changed = !have_settings_ || loaded.root != settings_.root;
    settings_ = std::move(loaded);
    have_settings_ = true;
    ApplyRates(settings_, budget_);
    replan_ = true;
    if (!at_start)
        log_.Writef("settings: upload %s, download %s, upload limit %lld KiB/s, download limit %lld KiB/s",
                    settings_.plan.upload ? "on" : "off", settings_.plan.download ? "on" : "off",
                    static_cast<long long>(settings_.upload_limit_kib),
                    static_cast<long long>(settings_.download_limit_kib));
    if (root_changed) UseRoot(settings_.root);
}

// A new sync folder (at start, or named by new settings): a manager and a
// watch of its own, and a full look.
void SyncEngine::UseRoot(const std::string& root) {
    if (watch_) watch_->Stop();
    watch_.reset();
    local_ = std::make_unique<LocalFSM>(root.c_str());
    local_->SetRenameEnable(true);
    // A stop ends a wait for the recycle-bin service; on a share that keeps
    // a bin, a file the service did not take stays, a failure of its item.
    RemovalOptions removal;
    removal.pAbort = &stop_;
    removal.bKeepUnrecycled = true;
    local_->SetRemovalOptions(removal);
    watch_ = std::make_unique<LocalWatch>(*local_);
    temp_ = root + "/" + kDownloadFolder;
    full_local_ = true;
    if (root_watch_.Open(root) != 0)
        log_.Writef("cannot watch %s itself: its going is seen at the next pass", root.c_str());
}

bool SyncEngine::FolderPresent() {
    struct stat st;
    return lstat(settings_.root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SyncEngine::EnterNoFolder(const char* why) {
    if (!no_folder_)
        log_.Writef("the sync folder %s %s: nothing is synchronised until it is back", settings_.root.c_str(), why);
    no_folder_ = true;
    folder_check_at_ = MonotonicMs() + kFolderLookSeconds * 1000;
    if (watch_) watch_->Stop();
    ShowState(SyncState::NoFolder);
}

namespace {

enum class Contents { Empty, Something, Unreadable };

// Whether anything but the downloads' own folder is in the folder.
Contents ContentsOf(const std::string& root) {
    UniqueDir dir(opendir(root.c_str()));
    if (!dir) return Contents::Unreadable;
    for (struct dirent* e; (e = readdir(dir.get())) != nullptr;) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != kDownloadFolder) return Contents::Something;
    }
    return Contents::Empty;
}

}  // namespace

// Whether the folder is the one the index describes, looked at before
// every pass. Another path (new settings) or another folder at the same
// path (a disk mounted, a folder put in its place) makes what was agreed
// for the old one void: the two sides are merged as on a first sync. An
// empty folder in the place of a synchronised one reads as a disk not
// mounted, and nothing is planned. False when nothing may be planned.
bool SyncEngine::CheckRootIdentity() {
    struct stat st;
    if (lstat(settings_.root.c_str(), &st) != 0) return false;
    RootRecord now{settings_.root, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (now == root_record_) return true;
    const bool known = !root_record_.path.empty();
    if (known && !store_.synced().empty()) {
        const Contents contents = ContentsOf(settings_.root);
        if (contents == Contents::Unreadable) {
            EnterNoFolder("cannot be read");
            return false;
        }
        if (now.path == root_record_.path && contents == Contents::Empty) {
            EnterNoFolder("is empty, and not the folder synchronised so far");
            return false;
        }
        log_.Writef("the sync folder %s is not the one synchronised so far: both sides are merged, nothing is deleted",
                    settings_.root.c_str());
        store_.ForgetSynced();
        full_local_ = true;
    }
    root_record_ = now;
    if (WriteRootRecord(ctx_.identity.conf_dir.get(), root_record_) != 0)
        log_.Write("cannot write which folder the index describes");
    return true;
}

void SyncEngine::PrepareTemp() {
    // Made below the folder as it is found, never together with it.
    UniqueFd root(open(settings_.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) return;
    cache_.reset();
    UniqueFd temp = OwnDownloadFolder(root.get(), ctx_.identity.uid);
    if (!temp.valid()) {
        if (reported_.insert("download folder").second)
            log_.Writef("%s/%s is not a folder of the user's own and cannot be made one: downloads fail until it is",
                        settings_.root.c_str(), kDownloadFolder);
        return;
    }
    cache_ = std::make_shared<const UniqueFd>(dup(temp.get()));
    if (!full_local_) return;
    // What an earlier run left of its downloads is of no use, but for the
    // files a download is to continue into.
    std::vector<DownloadRecord> kept;
    if (index_.LoadDownloads(kept) != 0) kept.clear();
    std::set<std::string> keep;
    for (const DownloadRecord& r : kept) keep.insert(r.temp_path);
    EmptyTemp(temp.get(), keep);
}

}  // namespace sky::sync
