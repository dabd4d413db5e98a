// The decision rules, one key at a time: local, remote and synced state and
// the settings in, the plan out.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "diag.h"
#include "names.h"
#include "owned_trees.h"
#include "planner.h"

namespace sky::sync {
namespace {

// Builders fall back to this path, so unless a row names another one, its local, remote and synced
// entries meet under the single key FoldKey(kPath) and the plan shows one decision.
const char kPath[] = "/x.txt";

// An empty hash stands for content not read yet, which the rows tell apart from a hash known to be
// equal or different. The path comes last, so naming one means passing the hash too, if only as
// "".
LocalNode Lf(uint64_t inode, int64_t size, int64_t mtime, std::string hash = "", std::string path = kPath) {
    LocalNode n;
    n.path = std::move(path), n.kind = NodeKind::File, n.inode = inode, n.size = size, n.mtime_ns = mtime;
    n.content_hash = std::move(hash);
    return n;
}

LocalNode Ld(uint64_t inode, std::string path = kPath) {
    LocalNode n;
    n.path = std::move(path), n.kind = NodeKind::Folder, n.inode = inode;
    return n;
}

// The path is copied into path_display and not moved, because FoldKey still needs it in the same
// statement. The display form keeps the case that the rename rows compare.
RemoteNode Rf(std::string id, std::string rev, std::string hash, int64_t size, std::string path = kPath) {
    RemoteNode n;
    n.id = std::move(id), n.path_display = path, n.path_lower = FoldKey(path), n.kind = NodeKind::File;
    n.rev = std::move(rev), n.content_hash = std::move(hash), n.size = size;
    return n;
}

RemoteNode Rd(std::string id, std::string path = kPath) {
    RemoteNode n;
    n.id = std::move(id), n.path_display = path, n.path_lower = FoldKey(path), n.kind = NodeKind::Folder;
    return n;
}

// The agreed state of /x.txt: content h0, 5 bytes.
const LocalNode L0 = Lf(10, 5, 100);                     // as agreed (hash not computed again)
// Paired with Ltouched, which differs from it only in having a hash: against S0 this one gives
// HashLocal and the other RecordSynced.
const LocalNode Ltouch = Lf(10, 5, 200);                 // mtime changed, not hashed yet
const LocalNode Ltouched = Lf(10, 5, 200, "h0");         // mtime changed, same content
// Inode, size and mtime all equal the record's, so the ctime is the only sign of the write. If the
// planner left it out of the comparison, the row using this would come out as an empty plan.
const LocalNode Lctime = [] {                            // written, size and mtime put back
    LocalNode n = Lf(10, 5, 100);
    n.ctime_ns = 300;
    return n;
}();
const LocalNode L1 = Lf(10, 6, 200, "h1");               // edited
// The inode is 11 where the record has 10, yet the expected plan is the same update of r0 as for
// L1: a replaced inode at the same path counts as an edit, not as a deletion and an addition.
const LocalNode Lsaved = Lf(11, 6, 200, "h1");           // saved through a new inode
const LocalNode Lnew = Lf(12, 6, 300);                   // a new file, not hashed
const LocalNode Lh0 = Lf(12, 5, 300, "h0");              // a new file holding h0
const LocalNode LD = Ld(13);                             // a folder in its place
// Both spellings fold to one key, so this meets R0 and S0 as a rename of the same item rather than
// as a second file.
const LocalNode Lcase = Lf(10, 5, 100, "", "/X.txt");    // renamed, case only
const RemoteNode R0 = Rf("id:x", "r0", "h0", 5);
const RemoteNode Rrev = Rf("id:x", "r1", "h0", 5);       // new rev, same content
const RemoteNode R1 = Rf("id:x", "r1", "h1", 6);         // the same edit as L1
const RemoteNode R2 = Rf("id:x", "r2", "h2", 7);         // another edit
const RemoteNode Rnew = Rf("id:y", "r5", "h0", 5);       // a new file holding h0
const RemoteNode RD = Rd("id:d");
const RemoteNode Rcase = Rf("id:x", "r0", "h0", 5, "/X.txt");

// The recorded side carries h0 while L0 carries no hash. "As agreed" therefore has to be
// recognised from the metadata alone: inode 10, size 5, mtime 100.
SyncedNode Agreed(SyncedNode::Tombstone t = SyncedNode::Tombstone::None) {
    SyncedNode s = SyncedFromPair(FoldKey(kPath), Lf(10, 5, 100, "h0"), R0);
    s.tombstone = t;
    return s;
}
// Agreed() reads R0 while this constant is being initialised. Objects in one source file are
// initialised in the order they are defined, so R0 has to stay above the three records.
const SyncedNode S0 = Agreed();
const SyncedNode SgoneL = Agreed(SyncedNode::Tombstone::LocalDeleted);
const SyncedNode SgoneR = Agreed(SyncedNode::Tombstone::RemoteDeleted);
const std::optional<LocalNode> noL;
const std::optional<RemoteNode> noR;
const std::optional<SyncedNode> noS;

// U upload, D download, r delete_remote, l delete_local; then exclusions.
struct Config {
    // Case matters, and a letter left out switches that permission off, so "" forbids all four.
    // "UDl" allows both transfers and local deletions but does not carry a local deletion to the
    // remote.
    const char* flags = "UDrl";
    // Zero means no limit: the rows that leave it alone still expect files of 6 and 7 bytes to be
    // transferred.
    uint64_t size_limit = 0;
    const char* extension = nullptr;
    const char* filter_path = nullptr;
};

PlanSettings SettingsOf(const Config& c) {
    PlanSettings s;
    std::string f = c.flags;
    s.upload = f.find('U') != std::string::npos;
    s.download = f.find('D') != std::string::npos;
    s.delete_remote = f.find('r') != std::string::npos;
    s.delete_local = f.find('l') != std::string::npos;
    s.size_limit = c.size_limit;
    // Passed on exactly as the row wrote it, so that dots, case and slashes in "tmp", ".Tmp" or
    // "docs/" are left for the planner to deal with.
    if (c.extension) s.filter_extname.insert(c.extension);
    if (c.filter_path) s.filter_path.insert(c.filter_path);
    return s;
}

// The plan in words: each action with what sets it apart, then what is held.
std::string Summary(const Plan& p) {
    // An empty result means no action and nothing held. Two actions would be joined by a space, so
    // an unexpected extra action fails the row too.
    std::ostringstream o;
    for (const Action& a : p.actions) {
        // tellp() is zero until something has been written, which keeps a separator from leading
        // the text.
        o << (o.tellp() ? " " : "") << ActionKindName(a.kind);
        // The remote entry tells the two uploads apart: when set, it is the revision to be
        // replaced, as in "Upload(update r0)"; when empty, the file is new to the service.
        if (a.kind == ActionKind::Upload) o << (a.remote ? "(update " + a.remote->rev + ")" : "(add)");
        if (a.kind == ActionKind::Download) o << (a.local ? "(replace)" : "(new)");
        if (a.kind == ActionKind::Tombstone)
            o << (a.tombstone == SyncedNode::Tombstone::LocalDeleted ? "(local gone)" : "(remote gone)");
        if (a.kind == ActionKind::Conflict) o << "(" << a.local_target << ")";
        if (a.kind == ActionKind::MoveLocal) o << "(" << a.local_target << ")";
        if (a.kind == ActionKind::MoveRemote) o << "(" << a.remote_target << ")";
    }
    auto counted = [&](const char* what, int64_t n) {
        // Zero counts are left out, so a row spells out a hold only where it expects one, such as
        // "held:up1" for a single upload not allowed.
        if (n) o << (o.tellp() ? " " : "") << what << n;
    };
    counted("held:up", p.pending.upload);
    counted("held:down", p.pending.download);
    counted("held:del", p.pending.deletion);
    return o.str();
}

// The Show overloads feed only the failure message; no expectation depends on their format.
std::string Show(const std::optional<LocalNode>& l) {
    if (!l) return "none";
    std::ostringstream o;
    o << l->path << (l->kind == NodeKind::Folder ? " dir" : " file") << " ino=" << l->inode << " size=" << l->size
      << " mtime=" << l->mtime_ns << " hash=" << l->content_hash;
    return o.str();
}

std::string Show(const std::optional<RemoteNode>& r) {
    if (!r) return "none";
    return r->path_display + (r->kind == NodeKind::Folder ? " dir " : " file ") + r->id.str() + " " + r->rev + " " +
           r->content_hash.Text();
}

std::string Show(const std::optional<SyncedNode>& s) {
    if (!s) return "none";
    return s->local_path + " tombstone=" + std::to_string(static_cast<int>(s->tombstone));
}

// An absent side is written noL, noR or noS. The expected text is the complete Summary, not a
// fragment to search for.
struct Row {
    const char* rule;
    std::optional<LocalNode> l;
    std::optional<RemoteNode> r;
    std::optional<SyncedNode> s;
    Config config;
    const char* expected;
};

// Each row gets trees of its own, so no entry leaks into the next decision. Diagnostics are
// dropped while planning, and as EXPECT_EQ does not return on failure, the remaining rows run and
// the saved descriptor is put back.
void RunRows(const std::vector<Row>& rows) {
    const int saved = SetDiagFd(kDiagDrop);
    for (const Row& row : rows) {
        OwnedTrees t;
        // Local and remote entries are filed under their folded paths, which brings "/X.txt" and
        // "/x.txt" together. The synced record goes under the key it already holds.
        if (row.l) t.local[FoldKey(row.l->path)] = *row.l;
        if (row.r) t.remote[FoldKey(row.r->path_display)] = *row.r;
        if (row.s) t.synced[row.s->key] = *row.s;
        Plan plan = PlanSync(t.View(), SettingsOf(row.config));
        EXPECT_EQ(Summary(plan), row.expected)
            << row.rule << "\n  L: " << Show(row.l) << "\n  R: " << Show(row.r) << "\n  S: " << Show(row.s)
            << "\n  settings: " << row.config.flags;
    }
    SetDiagFd(saved);
}

// Matching metadata settles the matter without a hash. Once the metadata differs, content decides:
// unknown asks for HashLocal, and equal content moves no data and only updates the record. An
// agreed key needs no permission, so its plan stays empty with "" too.
TEST(PlannerRules, NeitherSideChanged) {
    RunRows({
        {"as agreed", L0, R0, S0, {}, ""},
        {"metadata only, content hashed equal", Ltouched, R0, S0, {}, "RecordSynced"},
        {"metadata changed: hash before deciding", Ltouch, R0, S0, {}, "HashLocal"},
        {"only the ctime changed: hash before deciding", Lctime, R0, S0, {}, "HashLocal"},
        {"new rev, same content", L0, Rrev, S0, {}, "RecordSynced"},
        {"as agreed, nothing allowed", L0, R0, S0, {""}, ""},
    });
}

// A local deletion has three outcomes: with U and r it is carried, with U alone it leaves a
// tombstone, and without U it is held. Where a folder took the file's place, the plan holds
// DeleteRemote alone, with no CreateRemoteFolder beside it. If that deletion is not allowed, the
// conflict keeps the remote file under "/x(1).txt", which needs downloads, hence "held:down1" with
// only U set.
TEST(PlannerRules, OnlyLocalChanged) {
    RunRows({
        {"edited", L1, R0, S0, {}, "Upload(update r0)"},
        {"saved through a new inode", Lsaved, R0, S0, {}, "Upload(update r0)"},
        {"edited, uploads off", L1, R0, S0, {"Drl"}, "held:up1"},
        {"deleted, deletion carried", noL, R0, S0, {}, "DeleteRemote"},
        {"deleted, deletion not carried", noL, R0, S0, {"UDl"}, "Tombstone(local gone)"},
        {"deleted, uploads off", noL, R0, S0, {"Dl"}, "held:del1"},
        {"file became folder, deletion carried", LD, R0, S0, {}, "DeleteRemote"},
        {"file became folder, deletion not carried", LD, R0, S0, {"UDl"}, "Conflict(/x(1).txt)"},
        {"file became folder, neither deletion nor downloads", LD, R0, S0, {"U"}, "held:down1"},
        {"renamed in case only", Lcase, R0, S0, {}, "MoveRemote(/X.txt)"},
        {"renamed in case only, uploads off", Lcase, R0, S0, {"Dl"}, "held:up1"},
    });
}

// The two spellings differ in bytes but name the same file, an e with a combining accent against
// one accented letter. RunRows files the local entry under FoldKey(nfd) and the remote one under
// FoldKey(nfc), so these rows also rely on both folding to one key. A plain byte comparison of the
// names would plan a MoveRemote here.
TEST(PlannerRules, NormalisationOfANameIsNoRename) {
    const char nfd[] = "/cafe\xcc\x81";
    const char nfc[] = "/caf\xc3\xa9";
    const RemoteNode r = Rf("id:x", "r0", "h0", 5, nfc);
    const SyncedNode kept_nfd = SyncedFromPair(FoldKey(nfc), Lf(10, 5, 100, "h0", nfd), r);
    const SyncedNode kept_nfc = SyncedFromPair(FoldKey(nfc), Lf(10, 5, 100, "h0", nfc), r);
    RunRows({
        {"NFD on disk, NFC on the service", Lf(10, 5, 100, "", nfd), r, kept_nfd, {}, ""},
        {"disk name rewritten to NFD: only the record follows", Lf(10, 5, 100, "", nfd), r, kept_nfc, {},
         "RecordSynced"},
    });
}

// Mirrors the local rules with D and l in the place of U and r: "UDr" turns the remote deletion
// into a tombstone, and "Ur" holds edits, renames and deletions alike.
TEST(PlannerRules, OnlyRemoteChanged) {
    RunRows({
        {"edited", L0, R2, S0, {}, "Download(replace)"},
        {"edited, downloads off", L0, R2, S0, {"Ur"}, "held:down1"},
        {"deleted, deletion carried", L0, noR, S0, {}, "DeleteLocal"},
        {"deleted, deletion not carried", L0, noR, S0, {"UDr"}, "Tombstone(remote gone)"},
        {"deleted, downloads off", L0, noR, S0, {"Ur"}, "held:del1"},
        {"file became folder, deletion carried", L0, RD, S0, {}, "DeleteLocal"},
        {"file became folder, deletion not carried", L0, RD, S0, {"UDr"}, "Conflict(/x(1).txt)"},
        {"renamed in case only", L0, Rcase, S0, {}, "MoveLocal(/X.txt)"},
        {"renamed in case only, downloads off", L0, Rcase, S0, {"Ur"}, "held:down1"},
    });
}

// Equal hashes end in a record even though both sides moved on from h0. A conflict depends on
// downloads and not on uploads, so "Dl" still gives one while a missing D holds it. The touched
// file must be hashed first, since unread content could call for either a replacement or a
// conflict. Where both names changed case, neither rename is carried to the other side.
TEST(PlannerRules, BothChanged) {
    RunRows({
        {"the same edit", L1, R1, S0, {}, "RecordSynced"},
        {"both deleted", noL, noR, S0, {}, "Forget"},
        {"different edits: keep both", L1, R2, S0, {}, "Conflict(/x(1).txt)"},
        {"different edits, downloads off", L1, R2, S0, {"Urd"}, "held:down1"},
        {"different edits, uploads off", L1, R2, S0, {"Dl"}, "Conflict(/x(1).txt)"},
        {"local deleted, remote edited: the edit wins", noL, R2, S0, {}, "Download(new)"},
        {"local edited, remote deleted: the edit wins", L1, noR, S0, {}, "Upload(add)"},
        {"local touched, remote edited: hash first", Ltouch, R2, S0, {}, "HashLocal"},
        {"local folder, remote edited", LD, R2, S0, {}, "Conflict(/x(1).txt)"},
        {"both renamed in case, differently", Lcase, Rf("id:x", "r0", "h0", 5, "/X.TXT"), S0, {}, "RecordSynced"},
    });
}

// Without a record, a hash is needed only when both sides hold a file. Lnew against Rnew asks for
// one although the sizes, 6 and 5, already differ; alone, the same file is uploaded unhashed.
TEST(PlannerRules, FirstSync) {
    RunRows({
        {"same content", Lh0, Rnew, noS, {}, "RecordSynced"},
        {"content unknown", Lnew, Rnew, noS, {}, "HashLocal"},
        {"different content", Lf(12, 6, 300, "h1"), Rnew, noS, {}, "Conflict(/x(1).txt)"},
        {"local only: no hash needed", Lnew, noR, noS, {}, "Upload(add)"},
        {"remote only", noL, Rnew, noS, {}, "Download(new)"},
        {"both folders", Ld(12), Rd("id:d"), noS, {}, "RecordSynced"},
        {"file against folder", Lnew, RD, noS, {}, "Conflict(/x(1).txt)"},
        {"local folder only", Ld(12), noR, noS, {}, "CreateRemoteFolder"},
        {"remote folder only", noL, RD, noS, {}, "CreateLocalFolder"},
        {"local only, uploads off", Lnew, noR, noS, {"D"}, "held:up1"},
        {"remote only, downloads off", noL, Rnew, noS, {"U"}, "held:down1"},
    });
}

// Deletions are off in these rows, the setting under which tombstones arise. The surviving copy is
// compared with the content kept in the record: R0 still matches and stays put, while R2 differs
// and comes down. Once both copies are gone, the record itself is dropped.
TEST(PlannerRules, TombstonesHoldUntilTheCopyChanges) {
    RunRows({
        {"local gone, remote as agreed", noL, R0, SgoneL, {"UD"}, ""},
        {"local gone, remote edited", noL, R2, SgoneL, {"UD"}, "Download(new)"},
        {"local gone, made again", L1, R0, SgoneL, {"UD"}, "Upload(update r0)"},
        {"local gone, made again with the same content", Lh0, R0, SgoneL, {"UD"}, "RecordSynced"},
        {"local gone, remote gone too", noL, noR, SgoneL, {"UD"}, "Forget"},
        {"remote gone, local as agreed", L0, noR, SgoneR, {"UD"}, ""},
        {"remote gone, local edited", L1, noR, SgoneR, {"UD"}, "Upload(add)"},
        {"remote gone, made again", L0, R2, SgoneR, {"UD"}, "Download(replace)"},
    });
}

// Excluded items give an empty plan, not a held count. The limit is inclusive: L1 has 6 bytes, so
// it passes at 6 and is left out at 5. An exclusion on the remote side also covers a local
// deletion, so the missing file leads neither to DeleteRemote nor to a download.
TEST(PlannerRules, ExcludedIsNeverTransferredNorDeleted) {
    const LocalNode tmp = Lf(10, 6, 200, "h1", "/a.TMP");
    const RemoteNode big = Rf("id:x", "r2", "h2", 7);
    RunRows({
        {"extension, any case", tmp, noR, noS, {"UDrl", 0, "tmp"}, ""},
        {"extension given with its dot", tmp, noR, noS, {"UDrl", 0, ".Tmp"}, ""},
        {"extension must be the whole suffix", Lf(10, 6, 200, "h1", "/atmp"), noR, noS, {"UDrl", 0, "tmp"},
         "Upload(add)"},
        {"over the size limit locally", L1, R0, S0, {"UDrl", 5}, ""},
        {"over the size limit remotely", L0, big, S0, {"UDrl", 6}, ""},
        {"over the limit remotely, deleted locally", noL, big, S0, {"UDrl", 6}, ""},
        {"at the size limit", L1, R0, S0, {"UDrl", 6}, "Upload(update r0)"},
        {"filtered subtree, any case", Lf(10, 6, 200, "h1", "/Docs/x.txt"), noR, noS, {"UDrl", 0, nullptr, "docs/"}, ""},
        {"filter is not a prefix of names", Lf(10, 6, 200, "h1", "/docs2"), noR, noS, {"UDrl", 0, nullptr, "/docs"},
         "Upload(add)"},
        {"fixed rule", Lf(10, 6, 200, "h1", "/Thumbs.db"), noR, noS, {}, ""},
        {"fixed rule, remote side", noL, Rf("id:q", "r1", "h1", 1, "/a|b"), noS, {}, ""},
        {"deleted locally, excluded remotely", noL, Rf("id:x", "r0", "h0", 5, "/desktop.ini"),
         SyncedFromPair("/desktop.ini", Lf(10, 5, 100, "h0", "/desktop.ini"), Rf("id:x", "r0", "h0", 5, "/desktop.ini")),
         {}, ""},
    });
}

}  // namespace
}  // namespace sky::sync
