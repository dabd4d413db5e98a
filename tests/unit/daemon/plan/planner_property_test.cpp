// Seeded properties of planner and executor together: random synced trees,
// random independent edits on both sides, then plan and carry out until a
// plan is empty. Whatever the settings: it ends within a bounded number of
// passes, every action finds what was planned, no direction or deletion the
// settings forbid is used, no content is lost that no allowed deletion
// removed, excluded entries stay as they were, and the synced records say
// what both sides hold. With both directions on: the sides hold the same;
// with everything allowed, nothing is held and no tombstone is left. A third
// run edits both sides again while a plan is half carried out: the executor
// refuses what is stale, and the same holds from the new edits on.
//
// Each test's seeds are its own (a base per test, plus the case's number):
// SKYLOFT_PLANNER_SEED=<n> runs the one case of that seed in each test (the
// report names the seed), SKYLOFT_PLANNER_CASES=<n> changes how many cases
// each test runs, and SKYLOFT_PLANNER_BASE=<n> moves every test's seeds to
// fresh ones (n in place of the built-in base).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "diag.h"
#include "daemon/plan/exclusions.h"
#include "names.h"
#include "sync_edits.h"
#include "sync_world.h"

namespace sky::sync::test {
namespace {

const uint64_t kBaseSeed = 0x5eed0001;
const int kDefaultCases = 4000;
const int kMaxPasses = 12;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* v = getenv(name);
    return v && *v ? strtoull(v, nullptr, 0) : fallback;
}

std::string Describe(const PlanSettings& s) {
    std::ostringstream o;
    o << "upload=" << s.upload << " download=" << s.download << " delete_remote=" << s.delete_remote
      << " delete_local=" << s.delete_local << " size_limit=" << s.size_limit;
    for (const std::string& e : s.filter_extname) o << " ext=" << e;
    for (const std::string& p : s.filter_path) o << " filter=" << p;
    return o.str();
}

// What the settings allow a deletion on one side to do to the other.
bool Carries(const PlanSettings& s, Side deleted_on) {
    return deleted_on == Side::Local ? s.upload && s.delete_remote : s.download && s.delete_local;
}

class Checker {
public:
    Checker(const EditedCase& c, const World& final_world, const Plan& last, const ExecLog& log,
            std::ostringstream& why)
        : c_(c), w_(final_world), last_(last), log_(log), why_(why) {}

    bool All() {
        bool ok = Directions();
        ok = NothingLost() && ok;
        ok = ExcludedKept() && ok;
        ok = RecordsFaithful() && ok;
        if (c_.settings.upload && c_.settings.download) ok = Converged() && ok;
        if (AllAllowed()) ok = NothingHeld() && ok;
        return ok;
    }

private:
    bool Bad(const std::string& what) {
        why_ << "  " << what << "\n";
        return false;
    }

    bool AllAllowed() const {
        const PlanSettings& s = c_.settings;
        return s.upload && s.download && s.delete_remote && s.delete_local;
    }

    // With everything allowed nothing stays on one side by the settings.
    bool NothingHeld() {
        bool ok = true;
        const Pending& p = last_.pending;
        if (p.upload || p.download || p.deletion) ok = Bad("changes held with everything allowed");
        for (const auto& [key, s] : w_.synced)
            if (s.tombstone != SyncedNode::Tombstone::None) ok = Bad("tombstone at " + key + " with deletions allowed");
        return ok;
    }

    bool Used(ActionKind k) const { return log_.done.count(k) != 0; }

    bool Directions() {
        const PlanSettings& s = c_.settings;
        bool ok = true;
        for (ActionKind k : {ActionKind::Upload, ActionKind::CreateRemoteFolder, ActionKind::MoveRemote,
                             ActionKind::DeleteRemote})
            if (!s.upload && Used(k)) ok = Bad(std::string("uploads off, yet ") + ActionKindName(k));
        for (ActionKind k : {ActionKind::Download, ActionKind::CreateLocalFolder, ActionKind::MoveLocal,
                             ActionKind::DeleteLocal, ActionKind::Conflict})
            if (!s.download && Used(k)) ok = Bad(std::string("downloads off, yet ") + ActionKindName(k));
        if (!s.delete_remote && Used(ActionKind::DeleteRemote)) ok = Bad("delete_remote off, yet DeleteRemote");
        if (!s.delete_local && Used(ActionKind::DeleteLocal)) ok = Bad("delete_local off, yet DeleteLocal");
        return ok;
    }

    // A version may go only where the other side changed it (superseded:
    // edited, or another file now in its place, where it was agreed or
    // where it was moved to, which is an edit however it came about) or
    // deleted it with a deletion the settings carry.
    bool MayVanish(const std::string& token, Side from) const {
        if (!c_.base_tokens.count(token)) return false;
        // Edited on either side: that version is superseded wherever it is.
        if (c_.modified[0].count(token) || c_.modified[1].count(token)) return true;
        // A version held twice on one side (a first sync that moved one copy
        // while bringing another across) has copies that go each their own
        // way: any deletion the settings carry may take one.
        if (c_.copied.count(token)) return Carries(c_.settings, Side::Local) || Carries(c_.settings, Side::Remote);
        const Side other = from == Side::Local ? Side::Remote : Side::Local;
        const auto& other_tokens = other == Side::Local ? c_.edited.LocalTokens() : c_.edited.RemoteTokens();
        if (other_tokens.count(token)) return false;
        const int o = other == Side::Local ? 0 : 1;
        for (const std::string& key : c_.base_keys.at(token))
            if (FileAt(other, key)) return true;
        if (FileAt(other, c_.place[o].at(token))) return true;
        return Carries(c_.settings, other);
    }

    bool FileAt(Side side, const std::string& key) const {
        if (side == Side::Local) {
            auto it = c_.edited.local.find(key);
            return it != c_.edited.local.end() && it->second.kind == NodeKind::File;
        }
        auto it = c_.edited.remote.find(key);
        return it != c_.edited.remote.end() && it->second.kind == NodeKind::File;
    }

    bool NothingLost() {
        std::multiset<std::string> now = w_.LocalTokens();
        for (const std::string& t : w_.RemoteTokens()) now.insert(t);
        bool ok = true;
        for (Side side : {Side::Local, Side::Remote}) {
            const auto tokens = side == Side::Local ? c_.edited.LocalTokens() : c_.edited.RemoteTokens();
            for (const std::string& t : tokens)
                if (!now.count(t) && !MayVanish(t, side))
                    ok = Bad("content " + t + (side == Side::Local ? " (local)" : " (remote)") + " lost");
        }
        return ok;
    }

    // Excluded when the edits were made, and when the plan that may still
    // run was made: such an entry is never removed nor changed.
    bool ExcludedKept() {
        OwnedTrees edited = c_.edited.Trees();
        Exclusions ex(edited.View(), c_.settings);
        std::optional<OwnedTrees> earlier;
        if (c_.earlier) earlier = c_.earlier->Trees();
        std::optional<Exclusions> ex_earlier;
        if (earlier) ex_earlier.emplace(earlier->View(), c_.settings);
        auto excluded = [&](const std::string& key) {
            return ex.Excluded(key) && (!ex_earlier || ex_earlier->Excluded(key));
        };
        const auto local_now = w_.LocalTokens(), remote_now = w_.RemoteTokens();
        bool ok = true;
        for (const auto& [key, e] : c_.edited.local)
            if (e.kind == NodeKind::File && excluded(key) && !local_now.count(e.token))
                ok = Bad("excluded local " + e.path + " touched");
        for (const auto& [key, e] : c_.edited.remote)
            if (e.kind == NodeKind::File && excluded(key) && !remote_now.count(e.token))
                ok = Bad("excluded remote " + e.path + " touched");
        return ok;
    }

    // The planner trusts a record where metadata or rev match it: it must
    // never hide a change. Where both sides hold the same, the record says
    // so exactly.
    bool RecordsFaithful() {
        OwnedTrees final_trees = w_.Trees();
        Exclusions ex(final_trees.View(), c_.settings);
        bool ok = true;
        for (const auto& [key, s] : w_.synced) {
            if (ex.Excluded(key)) continue;  // left as it was when excluded
            auto l = w_.local.find(key);
            auto r = w_.remote.find(key);
            const bool has_l = l != w_.local.end() && s.tombstone != SyncedNode::Tombstone::LocalDeleted;
            const bool has_r = r != w_.remote.end() && s.tombstone != SyncedNode::Tombstone::RemoteDeleted;
            if (s.kind == NodeKind::File && has_l && l->second.kind == NodeKind::File && l->second.inode == s.inode &&
                l->second.size == s.size && l->second.mtime_ns == s.mtime_ns && l->second.token != s.content_hash)
                ok = Bad("record of " + key + " hides a local change");
            if (s.kind == NodeKind::File && has_r && r->second.kind == NodeKind::File && r->second.rev == s.rev &&
                r->second.token != s.content_hash)
                ok = Bad("record of " + key + " hides a remote change");
            if (!has_l || !has_r || l->second.kind != r->second.kind || l->second.token != r->second.token) continue;
            // A rename of case held back keeps the record as it was.
            if (NfcPath(LastComponent(l->second.path)) != LastComponent(r->second.path)) continue;
            if (s.kind != l->second.kind) ok = Bad("record of " + key + " has another kind");
            // A move held back (its destination waits on a change the settings
            // hold) keeps the record of what moved.
            else if ((r->second.id != s.id || l->second.inode != s.inode) && last_.deferred == 0)
                ok = Bad("record of " + key + " names other entries");
            else if (s.kind == NodeKind::File && (s.content_hash != r->second.token || s.rev != r->second.rev))
                ok = Bad("record of " + key + " is not the file both hold");
        }
        return ok;
    }

    bool KeptByExclusion(const std::string& key, Exclusions& ex, bool local_side) const {
        if (local_side) {
            for (const auto& [k, e] : w_.local)
                if (k != key && IsWithin(k, key) && ex.Excluded(k)) return true;
        } else {
            for (const auto& [k, e] : w_.remote)
                if (k != key && IsWithin(k, key) && ex.Excluded(k)) return true;
        }
        return false;
    }

    // Both sides hold the same, but for what a tombstone or an excluded
    // entry keeps on one side.
    bool Converged() {
        OwnedTrees final_trees = w_.Trees();
        Exclusions ex(final_trees.View(), c_.settings);
        std::set<std::string> keys;
        for (const auto& [k, e] : w_.local) keys.insert(k);
        for (const auto& [k, e] : w_.remote) keys.insert(k);
        bool ok = true;
        for (const std::string& k : keys) {
            if (ex.Excluded(k)) continue;
            auto l = w_.local.find(k);
            auto r = w_.remote.find(k);
            if (l != w_.local.end() && r != w_.remote.end()) {
                if (l->second.kind != r->second.kind || l->second.token != r->second.token)
                    ok = Bad("sides differ at " + k);
                continue;
            }
            const bool local_only = l != w_.local.end();
            auto s = w_.synced.find(k);
            auto gone = local_only ? SyncedNode::Tombstone::RemoteDeleted : SyncedNode::Tombstone::LocalDeleted;
            if (s != w_.synced.end() && s->second.tombstone == gone) continue;
            const NodeKind kind = local_only ? l->second.kind : r->second.kind;
            if (kind == NodeKind::Folder && KeptByExclusion(k, ex, local_only)) continue;
            ok = Bad(std::string(local_only ? "local" : "remote") + " only: " + k);
        }
        return ok;
    }

    const EditedCase& c_;
    const World& w_;
    const Plan& last_;
    const ExecLog& log_;
    std::ostringstream& why_;
};

enum class Mode { AllAllowed, AnySettings, EditsWhileSyncing };

// Where a content is on a side follows the moves the sync makes there too.
void FollowMove(EditedCase& c, const Action& a) {
    int side = 0;
    if (a.kind == ActionKind::MoveRemote) side = 1;
    else if (a.kind != ActionKind::MoveLocal && a.kind != ActionKind::Conflict) return;
    for (auto& [token, key] : c.place[side])
        if (IsWithin(key, a.key)) key = Rerooted(key, Depth(a.key), a.to_key);
}

void Carry(World& w, const std::vector<Action>& actions, size_t from, size_t to, ExecLog& log, EditedCase* c) {
    for (size_t i = from; i < to; ++i) {
        std::string why;
        if (!w.Apply(actions[i], why)) {
            log.failures.push_back(World::Describe(actions[i]) + ": " + why);
            continue;
        }
        ++log.done[actions[i].kind];
        if (c) FollowMove(*c, actions[i]);
    }
}

// Part of a plan is carried out, then both sides change again, then the rest
// of that plan runs on what it no longer matches: the executor must refuse
// what is stale, and the case goes on from the new edits.
void Interrupt(uint64_t seed, EditedCase& c, World& w, ExecLog& log, std::ostringstream& story) {
    Plan first = PlanSync(w.Trees().View(), c.settings);
    const size_t cut = seed % (first.actions.size() + 1);
    Carry(w, first.actions, 0, cut, log, &c);
    EditedCase later = EditFurther(c, w, seed * 7919 + 1);
    w = later.edited;
    ExecLog stale;
    Carry(w, first.actions, cut, first.actions.size(), stale, nullptr);
    for (const auto& [kind, n] : stale.done) log.done[kind] += n;
    story << "pass 1, interrupted after " << cut << " actions:\n" << World::Describe(first) << "edits meanwhile:\n"
          << later.edit_log;
    for (const std::string& f : stale.failures) story << "  refused: " << f << "\n";
    c = std::move(later);
}

// Runs one case to its end; false with the whole story in `report`.
bool RunCase(uint64_t seed, Mode mode, std::string& report) {
    EditedCase c = MakeCase(seed, mode != Mode::AllAllowed);
    World w = c.edited;
    ExecLog log;
    std::ostringstream story;
    story << "seed " << seed << " (rerun: SKYLOFT_PLANNER_SEED=" << seed << ")\nsettings: " << Describe(c.settings)
          << "\nedits:\n" << c.edit_log << "after the edits:\n" << c.edited.Dump();
    if (mode == Mode::EditsWhileSyncing) Interrupt(seed, c, w, log, story);
    int pass = 0;
    Plan plan;
    do {
        plan = w.Step(c.settings, log);
        story << "pass " << ++pass << ":\n" << World::Describe(plan);
    } while (!plan.actions.empty() && pass < kMaxPasses);
    const bool empty = plan.actions.empty();
    std::ostringstream why;
    bool ok = true;
    if (!empty) ok = false, why << "  still planning after " << kMaxPasses << " passes\n";
    for (const std::string& f : log.failures) ok = false, why << "  action failed: " << f << "\n";
    ok = Checker(c, w, plan, log, why).All() && ok;
    if (ok) return true;
    report = story.str() + "in the end:\n" + w.Dump() + "broken:\n" + why.str();
    return false;
}

void RunMany(Mode mode) {
    const int saved = SetDiagFd(kDiagDrop);
    const uint64_t only = EnvNumber("SKYLOFT_PLANNER_SEED", 0);
    const uint64_t cases = only ? 1 : EnvNumber("SKYLOFT_PLANNER_CASES", kDefaultCases);
    const uint64_t base = EnvNumber("SKYLOFT_PLANNER_BASE", kBaseSeed) + 1000000 * static_cast<uint64_t>(mode);
    int failed = 0;
    uint64_t ran = 0;
    for (uint64_t i = 0; i < cases && failed < 3; ++i, ++ran) {
        const uint64_t seed = only ? only : base + i;
        std::string report;
        if (!RunCase(seed, mode, report)) {
            ++failed;
            ADD_FAILURE() << report;
        }
    }
    SetDiagFd(saved);
    std::cout << "  " << ran << " cases from seed " << (only ? only : base) << ", " << failed << " failed\n";
}

TEST(PlannerProperties, AllAllowedConvergeAndLoseNothing) { RunMany(Mode::AllAllowed); }

TEST(PlannerProperties, AnySettingsKeepWhatTheyPromise) { RunMany(Mode::AnySettings); }

TEST(PlannerProperties, EditsWhileSyncingAreNeitherLostNorOverwritten) { RunMany(Mode::EditsWhileSyncing); }

}  // namespace
}  // namespace sky::sync::test
