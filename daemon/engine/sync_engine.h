// The sync engine: observe both sides, store what was seen, plan with the
// pure planner, carry the plan out, write what each success means, and plan
// again until nothing is left; then sleep in the watches until something
// changes. Internal to the engine's sources, one concern each:
//   engine.cpp            construction, the requests, the loop and its sleep
//   engine_setup.cpp      index, settings, the sync folder
//   engine_login.cpp      the token every client uses, renewed when refused
//   engine_observe.cpp    the scans, the watch's events, the listing
//   engine_reconcile.cpp  plan after plan until none is left
//   engine_commit.cpp     an action's outcome into the trees, the log, the errors
//   engine_records.cpp    how far the transfers in flight came, for a restart
//   engine_guard.cpp      deletions held back, and the user's confirmation
//   engine_board.cpp      what the status board shows
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "budget_client.h"
#include "clock.h"
#include "conf_watch.h"
#include "engine.h"
#include "error_manager.h"
#include "executor.h"
#include "index.h"
#include "item_failures.h"
#include "local_watch.h"
#include "planner.h"
#include "remote_scan.h"
#include "remote_watch.h"
#include "root_record.h"
#include "root_watch.h"
#include "skipped_entries.h"
#include "space_state.h"
#include "throttle.h"
#include "token_keeper.h"
#include "transfer_pool.h"
#include "transfer_records.h"
#include "tree_store.h"
#include "user_settings.h"

class DropboxFSM;
class LocalFSM;

namespace sky::sync {

// The downloads' folder below the open sync folder, made or made again as
// a folder of uid's own, mode 0700; invalid when it cannot be
// (download_folder.cpp).
UniqueFd OwnDownloadFolder(int root_fd, uid_t uid);

class SyncEngine final : public Engine {
public:
    explicit SyncEngine(const EngineContext& ctx);
    ~SyncEngine() override;

    // What can fail before Run: the wake-up, the index, the threads.
    int Open();

    void Pause(bool paused) override;
    void Rescan() override;
    void ConfirmDeletions() override;
    void ReloadSettings() override;
    std::string ChildFolders(const std::string& path) override;
    void Stop() override;
    int Run() override;

    // Transfers at once for small files (one more thread takes large ones).
    static constexpr int kSmallSlots = 4;

private:
    // What the outcomes of one plan came to.
    struct RoundCount {
        int done = 0;
        int failed = 0;
        int later = 0;
        int stale = 0;
        std::vector<std::string> stale_keys;  // in the plan's order
        std::vector<std::string> failed_keys;
    };

    // engine.cpp
    void TakeRequests();
    bool WorkDue();
    void WaitForWork();
    void Pass();
    void Shutdown();

    // engine_setup.cpp
    int OpenIndex();
    void ReportIndexProblem(const std::string& path, const IndexOpenInfo& info);
    void LoadSettings(bool at_start);
    void UseRoot(const std::string& root);
    bool FolderPresent();
    void EnterNoFolder(const char* why);
    bool CheckRootIdentity();
    void PrepareTemp();

    // engine_login.cpp
    void LoadToken();
    void UseToken();
    bool LoginUsable();
    void NoteTokenRefused();
    void EnterLoginExpired(const std::string& why);
    void LeaveLoginExpired();

    // engine_observe.cpp
    bool ObserveLocal();
    bool FullScan();
    bool RescanPath(const std::string& path);
    bool ObserveRemote();
    bool ListAll();
    bool ListAgain();
    void ReportUnreadable(const RemoteScanResult& result, bool full);
    LocalScanHooks ScanHooks();

    // engine_reconcile.cpp
    Plan MakePlan();
    void Reconcile();
    RoundCount RunPlan(const Plan& plan, const std::unordered_set<std::string>& failed);
    void RunHere(const Action& a, RoundCount& count, const std::map<std::string, RemoteNode>* listed);
    void Submit(const Action& a, RoundCount& count);
    // Takes the transfers' outcomes until at most `left` are outstanding.
    void DrainTransfers(RoundCount& count, size_t left = 0);
    void ScheduleRetry(int rc);

    // engine_records.cpp
    TransferResume ResumeOf(const Action& a);
    void StoreTransferRecords();
    void ForgetTransfer(const Action& a, const ActionResult& r);
    void DropLeftoverTransfers();

    // engine_commit.cpp
    void Commit(const Action& a, const ActionResult& r, RoundCount& count);
    void CommitDone(const Action& a, const ActionResult& r);
    // True when the item now waits on its own clock (ItemFailures).
    bool CommitFailed(const Action& a, const ActionResult& r);
    void LogDone(const Action& a, const ActionResult& r);
    void ReportCollisions(const std::vector<FoldCollision>& collisions);

    // engine_space.cpp
    bool HeldForSpace(const Action& a) const;
    bool TakeNoSpace(const Action& a, const ActionResult& r);
    bool SpaceDue(int64_t now);
    void RoomMayBeBack();
    void HoldTransfers();
    void PurgeTemp();
    // Removes the files of the open temporary folder but those in `keep`
    // (full paths).
    void EmptyTemp(int temp_fd, const std::set<std::string>& keep) const;

    // engine_collisions.cpp: true when a name was renamed apart.
    bool RenameCollisions(const std::vector<FoldCollision>& collisions);

    // engine_skipped.cpp
    void SkippedMet(std::string_view path, SkippedKind kind);
    void SkippedEnd();
    PlanSettings PlanSettingsNow() const;

    // engine_guard.cpp
    void LoadConfirmations();
    void StoreConfirmations();
    void TakeConfirmation();
    void ShowHeld(const Plan& plan);

    // engine_board.cpp
    void ShowState(SyncState state);
    void ShowAction(const Action& a);
    void ShowPlan(const Plan& plan);
    void CountDown(const Action& a);
    void ShowTransfers();
    void ShowIdle(bool complete);

    const EngineContext& ctx_;
    StatusBoard& board_;
    ActionLog& log_;
    ErrorManager errors_;
    WakeUp wake_;
    ConfWatch conf_;
    RootWatch root_watch_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> rescan_{false};
    std::atomic<bool> reload_{false};
    std::atomic<bool> confirm_{false};

    Index index_;
    TreeStore store_{index_};
    RootRecord root_record_;
    UserSettings settings_;
    bool have_settings_ = false;
    std::string token_;  // the login's, as handed to the clients
    TokenKeeper login_;
    std::string temp_;
    // The download folder as checked before the pass, held open: downloads
    // go through it, never through its name. Shared with the pool's jobs.
    std::shared_ptr<const UniqueFd> cache_;
    std::unique_ptr<LocalFSM> local_;
    std::unique_ptr<LocalWatch> watch_;
    std::unique_ptr<DropboxFSM> remote_;
    RemoteWatch remote_watch_;
    Throttle throttle_{stop_};
    SpaceState space_;
    // Outlives the pool, whose transfers post to it.
    TransferRecords records_;  // the transfers' progress, for the index
    TransferPool pool_;

    // What the next pass must do.
    bool full_local_ = true;
    bool list_remote_ = true;
    bool relist_remote_ = false;  // the next listing is a whole one
    bool replan_ = true;
    std::vector<std::string> rescan_paths_;
    bool was_paused_ = false;
    bool no_folder_ = false;
    // Deadlines in milliseconds of the monotonic clock (MonotonicMs); 0 for none.
    int64_t folder_check_at_ = 0;
    int64_t retry_at_ = 0;
    int retry_attempt_ = 0;
    int last_failure_ = 0;
    int64_t later_at_ = 0;
    int64_t item_due_at_ = 0;  // the next item waiting on its own clock
    int64_t unwatched_at_ = 0;  // the next look at folders that could not be watched
    static constexpr int64_t kUnwatchedLookMs = 60 * 1000;
    // Cursor resets in a row, each answered by a relisting, and when the
    // next may begin; relist_due_ while one waits for that.
    int resets_in_row_ = 0;
    int64_t relist_at_ = 0;
    bool relist_due_ = false;
    std::set<std::string> unreadable_;  // listing entries shown as unreadable, by path_lower
    static constexpr int64_t kRelistWaitMs = 2000;
    static constexpr int64_t kMaxRelistWaitMs = 10 * 60 * 1000;
    ItemFailures failures_;
    SkippedEntries skipped_;

    // Transfers handed to the pool, by job id.
    std::unordered_map<uint64_t, Action> in_flight_;
    uint64_t next_job_ = 1;
    std::unordered_set<std::string> reported_;  // items reported in the log once per run
    // The guard on mass deletions: what the last plan held back, and what
    // the user confirmed of it (kept in the configuration folder).
    HeldDeletions held_;
    ConfirmedDeletions confirmed_;
    bool held_shown_ = false;
    // The NAS-wide budget's share, within the user's own limits.
    sky::budget::BudgetClient budget_;
};

}  // namespace sky::sync
