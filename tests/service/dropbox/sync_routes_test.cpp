// The routes the sync engine needs beyond browsing, against the fake of
// the service: moves, the latest cursor, the long poll on the notify host,
// listing pages for a tree kept elsewhere, the content hash of entries,
// and commits that replace only the revision they were planned against.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbx_internal.h"
#include "fake_fixture.h"
#include "skyloft_util.h"

namespace {

using dbxtest::FakeTest;
using dbxtest::RespondFault;
using skytest::FakeEntry;
using skytest::FaultRule;

// The hash expected for a file without content. It is 64 hex digits long, the size asked of the
// other file's hash too.
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The helpers let a test compare three views: what the fake stores (ByLowerPath), what the manager
// hands out (ListAll) and what was really sent (LastRecord).
class SyncRoutes : public FakeTest {
protected:
    // Returns a copy, so a map taken before an operation can be compared with one taken after it.
    std::map<std::string, FakeEntry> ByLowerPath() const {
        std::map<std::string, FakeEntry> out;
        for (const FakeEntry& e : fake_->Entries(acct_.id)) out[e.pathLower] = e;
        return out;
    }
    // The last logged request of an endpoint (null when none).
    json_object* LastRecord(const std::string& endpoint) {
        // The record returned is borrowed from log_, which is why the log is kept in a member. The
        // next call replaces the log, so a record from an earlier call must not be used after it.
        log_ = fake_->Log();
        json_object* found = nullptr;
        for (size_t i = 0; i < json_object_array_length(log_.get()); ++i) {
            json_object* rec = json_object_array_get_idx(log_.get(), i);
            // There is no break here, so a later match replaces an earlier one and the last
            // request wins.
            if (skytest::JsonStr(rec, "endpoint") == endpoint) found = rec;
        }
        return found;
    }
    // Every entry of pages from `cursor` (or the top folder) to the end.
    struct Listed {
        int rc = 0;
        std::string cursor;
        std::vector<std::string> lines;  // "tag path_display"
        std::map<std::string, std::string> hashes;  // path_lower -> content hash
        std::map<std::string, std::string> ids;     // path_lower -> id
        int pages = 0;                              // handed whole
    };
    // The cursor is taken by value because each page moves it on; the final one is returned in
    // Listed. The tally is passed to every page, so its counts run over the whole listing.
    Listed ListAll(std::string cursor, const std::string& path = "/", DropboxFSM::ListingTally* tally = nullptr) {
        Listed out;
        // Starts as true so that the first page is always asked for; ListFolderPage then says
        // whether another follows.
        bool bMore = true;
        std::string err;
        // The page limit makes a listing that does not end stop here instead of hanging the test.
        for (; bMore && out.rc == 0 && out.pages < 1000; ++out.pages) {
            out.rc = fsm_->ListFolderPage(path, true, cursor, bMore, [&](DropboxFile& e) {
                const char* tag = e.type == DropboxFile::Type_File     ? "file"
                                  : e.type == DropboxFile::Type_Folder ? "folder"
                                                                       : "deleted";
                out.lines.push_back(std::string(tag) + " " + e.str_path);
                out.hashes[e.str_lower_path] = e.str_content_hash;
                out.ids[e.str_lower_path] = e.str_id;
                // Zero tells the listing to go on; any other value would end it and become its
                // result.
                return 0;
            }, err, tally);
        }
        // The loop's increment also ran for the page that failed, so it is taken back. A failure
        // on the fifth page gives 5 - 1 = 4 pages handed whole.
        if (out.rc != 0) --out.pages;
        out.cursor = cursor;
        return out;
    }
    std::string WriteLocal(const std::string& name, const std::string& content) {
        std::string path = ::testing::TempDir() + "/" + name;
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before its path is returned. Binary mode keeps the size equal to that of the
        // content.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Owns the records that LastRecord returns.
    skytest::JsonPtr log_;
};

// ---- content hash of entries -------------------------------------------------

TEST_F(SyncRoutes, EntriesCarryTheServiceContentHash) {
    fake_->PutFile(acct_.id, "/a.txt", "hello");
    fake_->PutFile(acct_.id, "/empty.bin", "");
    // The expected hashes come from the fake's own entries, so the test checks that the value is
    // carried over unchanged.
    std::map<std::string, FakeEntry> want = ByLowerPath();
    for (const char* path : {"/a.txt", "/empty.bin"}) {
        std::unique_ptr<DropboxFile> entry = fsm_->GetFileInfo(path);
        ASSERT_NE(entry, nullptr) << path << Diag();
        EXPECT_EQ(entry->str_content_hash, want[path].contentHash) << path;
        EXPECT_EQ(entry->str_content_hash.size(), 64u) << path;
    }
    EXPECT_EQ(fsm_->GetFileInfo("/empty.bin")->str_content_hash, kEmptyHash);
}

TEST_F(SyncRoutes, FileDocumentWithoutContentHashStillParses) {
    // The document lacks only the content hash. The entry must still parse, with an empty string
    // for the hash, so users of str_content_hash have to expect an empty one on a file.
    Fault(RespondFault("/2/files/get_metadata",
                       R"({".tag": "file", "name": "a", "path_lower": "/a", "path_display": "/a", "id": "id:x",)"
                       R"( "size": 1, "rev": "015a3c0000001", "client_modified": "2024-01-01T00:00:00Z",)"
                       R"( "server_modified": "2024-01-01T00:00:00Z"})"));
    std::unique_ptr<DropboxFile> entry = fsm_->GetFileInfo("/a");
    ASSERT_NE(entry, nullptr) << Diag();
    EXPECT_TRUE(entry->str_content_hash.empty());
    EXPECT_EQ(entry->str_rev, "015a3c0000001");
}

// ---- move_v2 ---------------------------------------------------------------------

TEST_F(SyncRoutes, MoveKeepsIdsAndCostsOneRequest) {
    fake_->PutFile(acct_.id, "/Docs/a.txt", "a");
    fake_->PutFile(acct_.id, "/Docs/Sub/b.txt", "b");
    fake_->PutFile(acct_.id, "/loose.txt", "l");
    // Taken before the moves, to prove afterwards that the ids and revisions are the same ones.
    std::map<std::string, FakeEntry> before = ByLowerPath();
    // With path-case resolution on, the new parent would cost a metadata
    // request, as for any entry parsed.
    fsm_->SetCheckPathCase(false);
    fake_->ClearLog();

    std::string err;
    std::unique_ptr<DropboxFile> moved;
    // /Archive does not exist yet. The move succeeds all the same, and still in a single request.
    ASSERT_EQ(fsm_->Move("/Docs", "/Archive/Docs 2024", &moved, err), 0) << err << Diag();
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->str_path, "/Archive/Docs 2024");
    EXPECT_TRUE(moved->isFolder());
    EXPECT_EQ(moved->str_id, before["/docs"].id);
    EXPECT_EQ(Endpoints(), (std::vector<std::string>{"/2/files/move_v2"}));

    // The entry pointer may be null when the caller does not want the moved entry.
    ASSERT_EQ(fsm_->Move("/loose.txt", "/Archive/tight.txt", nullptr, err), 0) << err;
    std::map<std::string, FakeEntry> after = ByLowerPath();
    EXPECT_EQ(after.count("/docs"), 0u);
    // A file inside the moved folder keeps its id and its revision, so the move has not created it
    // anew.
    EXPECT_EQ(after["/archive/docs 2024/sub/b.txt"].id, before["/docs/sub/b.txt"].id);
    EXPECT_EQ(after["/archive/docs 2024/sub/b.txt"].rev, before["/docs/sub/b.txt"].rev);
    EXPECT_EQ(after["/archive/tight.txt"].id, before["/loose.txt"].id);

    // Two moves have been logged by now; this is the second, with its paths sent in the case they
    // were given.
    json_object* rec = LastRecord("/2/files/move_v2");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(skytest::JsonStr(rec, "arg.from_path"), "/loose.txt");
    EXPECT_EQ(skytest::JsonStr(rec, "arg.to_path"), "/Archive/tight.txt");
}

// Each refusal gives its own errno value. A target that is taken gives -EEXIST whether a file or a
// folder stands there, and moving a folder into itself gives -EINVAL.
TEST_F(SyncRoutes, MoveRefusals) {
    fake_->PutFile(acct_.id, "/a.txt", "a");
    fake_->PutFile(acct_.id, "/b.txt", "b");
    fake_->MakeFolder(acct_.id, "/F");
    struct Case {
        const char* from;
        const char* to;
        int want;
    } cases[] = {
        {"/missing.txt", "/x.txt", -ENOENT},
        {"/a.txt", "/b.txt", -EEXIST},
        {"/a.txt", "/F", -EEXIST},
        {"/F", "/F/inside", -EINVAL},
    };
    for (const Case& c : cases) {
        std::string err;
        // Starts out filled, so that the null check below proves a refused move resets the entry.
        std::unique_ptr<DropboxFile> moved(new DropboxFile(fsm_.get()));
        EXPECT_EQ(fsm_->Move(c.from, c.to, &moved, err), c.want) << c.from << " -> " << c.to;
        EXPECT_EQ(moved, nullptr) << c.from;
        EXPECT_FALSE(err.empty()) << c.from;
    }
    // The refused move onto /b.txt has not replaced what was there.
    EXPECT_EQ(fake_->Content(acct_.id, "/b.txt"), "b");
}

// ---- results of the service's refusals ----------------------------------------

TEST_F(SyncRoutes, RefusalsOfTheServiceAsResults) {
    struct Case {
        const char* name;
        FaultRule fault;
        int want;
    } cases[] = {
        {"rate limit", FaultRule{"rate_limit", "/2/files/move_v2", 1, 0, 0, "\"retry_after\": 1"}, -EAGAIN},
        {"contention", FaultRule{"rate_limit", "/2/files/move_v2", 1, 0, 0,
                                 "\"reason\": \"too_many_write_operations\""}, -EAGAIN},
        {"the service's fault", FaultRule{"server_error", "/2/files/move_v2", 1, 0, 0, "\"status\": 503"}, -EAGAIN},
        {"expired token", FaultRule{"expired_token", "/2/files/move_v2", 1, 0, 0, ""}, -126},
        {"no space", FaultRule{"route_error", "/2/files/move_v2", 1, 0, 0, "\"error\": \"to/insufficient_space\""},
         -ENOSPC},
        // Every attempt: libcurl sends again once over a fresh connection.
        {"dropped connection", FaultRule{"drop", "/2/files/move_v2", -1, 0, 0, ""}, -1},
    };
    fake_->PutFile(acct_.id, "/a.txt", "a");
    for (const Case& c : cases) {
        // A rule the fake did not accept would leave the case testing an ordinary move, so this
        // ends the test.
        ASSERT_GT(fake_->AddFault(c.fault), 0) << c.name;
        std::string err;
        EXPECT_EQ(fsm_->Move("/a.txt", "/b.txt", nullptr, err), c.want) << c.name;
        EXPECT_FALSE(err.empty()) << c.name;
        // The dropped-connection rule has a count of -1 and does not run out, so without this the
        // final move would fail too.
        fake_->ClearFaults();
    }
    std::string err;
    // The file is still at its old path and the manager still works, so none of the refusals above
    // moved anything or left it stuck.
    EXPECT_EQ(fsm_->Move("/a.txt", "/b.txt", nullptr, err), 0) << err;
}

// ---- cursors and listing pages ------------------------------------------------

TEST_F(SyncRoutes, LatestCursorReportsOnlyLaterChanges) {
    fake_->PutFile(acct_.id, "/old.txt", "o");
    std::string cursor, err;
    ASSERT_EQ(fsm_->GetLatestCursor("/", true, cursor, err), 0) << err;
    ASSERT_FALSE(cursor.empty());
    json_object* rec = LastRecord("/2/files/list_folder/get_latest_cursor");
    ASSERT_NE(rec, nullptr);
    // The top folder is "/" for callers, but the service names it with an empty path.
    EXPECT_EQ(skytest::JsonStr(rec, "arg.path"), "");

    fake_->PutFile(acct_.id, "/new.txt", "n");
    Listed later = ListAll(cursor);
    ASSERT_EQ(later.rc, 0) << Diag();
    EXPECT_EQ(later.lines, (std::vector<std::string>{"file /new.txt"}));

    // The cursor must stay empty on failure, so that it cannot be taken for a position to continue
    // from.
    std::string none;
    EXPECT_EQ(fsm_->GetLatestCursor("/No such folder", true, none, err), -ENOENT);
    EXPECT_TRUE(none.empty());
}

TEST_F(SyncRoutes, PagesKeepWhatBrowsingLeavesOut) {
    // Two entries to a page force the listing through the continue endpoint, which is checked
    // further down.
    fake_->Configure(R"({"page_size": 2})");
    fake_->MakeFolder(acct_.id, "/#Recycle");
    fake_->PutFile(acct_.id, "/.cache/x", "x");
    fake_->PutFile(acct_.id, "/Photos/Été 2024/plage.jpg", "jpg");
    fake_->PutFile(acct_.id, "/Photos/\xF0\x9F\x98\x80.png", "png");
    // Switched on deliberately: even then a listing must not look up the case of each folder.
    fsm_->SetCheckPathCase(true);
    fake_->ClearLog();

    Listed all = ListAll("");
    ASSERT_EQ(all.rc, 0) << Diag();
    std::map<std::string, FakeEntry> want = ByLowerPath();
    // Equal counts, together with the id check for each path below, rule out entries that are
    // missing or listed twice.
    ASSERT_EQ(all.lines.size(), want.size());
    for (const auto& [lower, entry] : want) {
        EXPECT_EQ(all.ids[lower], entry.id) << lower;
        EXPECT_EQ(all.hashes[lower], entry.contentHash) << lower;
    }
    EXPECT_NE(std::find(all.lines.begin(), all.lines.end(), "folder /#Recycle"), all.lines.end());
    EXPECT_NE(std::find(all.lines.begin(), all.lines.end(), "file /.cache/x"), all.lines.end());
    EXPECT_NE(std::find(all.lines.begin(), all.lines.end(), "file /Photos/Été 2024/plage.jpg"), all.lines.end());
    // Display paths as the service sent them: no metadata request per folder.
    for (const std::string& e : Endpoints()) EXPECT_NE(e, "/2/files/get_metadata");
    EXPECT_GT(fake_->CountRequests("/2/files/list_folder/continue"), 0);

    fake_->DeleteEntry(acct_.id, "/Photos");
    Listed gone = ListAll(all.cursor);
    ASSERT_EQ(gone.rc, 0) << Diag();
    // Deleting the folder gives one line for the folder and none for the files in it. Whoever
    // keeps a tree from these pages has to drop everything below a deleted path.
    EXPECT_EQ(gone.lines, (std::vector<std::string>{"deleted /Photos"}));
}

TEST_F(SyncRoutes, PageFailuresAreToldApart) {
    fake_->PutFile(acct_.id, "/a.txt", "a");
    Listed first = ListAll("");
    ASSERT_EQ(first.rc, 0);

    fake_->ResetCursors(acct_.id);
    // A cursor the service no longer accepts gives -ESTALE, apart from the -ENOENT of a missing
    // folder, so the caller can tell that it is the position that was lost.
    EXPECT_EQ(ListAll(first.cursor).rc, -ESTALE);
    EXPECT_EQ(ListAll("", "/No such folder").rc, -ENOENT);

    // The entry has a tag and a name but no path, id or revision, and here the whole page fails.
    Fault(RespondFault("/2/files/list_folder",
                       R"({"entries": [{".tag": "file", "name": "a.txt"}], "cursor": "AAx", "has_more": false})"));
    std::string cursor, err;
    bool bMore = true;
    int calls = 0;
    // The comma expression counts the call and still returns 0, so the callback itself does not
    // stop the page. No call is expected at all.
    EXPECT_EQ(fsm_->ListFolderPage("/", true, cursor, bMore, [&](DropboxFile&) { return ++calls, 0; }, err), -1);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(cursor.empty()) << "a failed page keeps the cursor it had";

    // A non-zero result of the callback is passed through as the result of the page. The cursor is
    // not moved, so the same page can be asked for again.
    EXPECT_EQ(fsm_->ListFolderPage("/", true, cursor, bMore, [](DropboxFile&) { return -EINTR; }, err), -EINTR);
    EXPECT_TRUE(cursor.empty());
}

// A service whose pages never end (has_more for ever) must not be listed,
// and kept, for ever: past the bound the listing fails, and the page that
// would cross it is not handed at all.
TEST_F(SyncRoutes, AListingThatNeverEndsFailsPastItsBound) {
    Fault(R"({"kind": "endless_listing", "endpoint": "/2/files/list_folder*", "count": -1})");
    DropboxFSM::ListingTally tally;
    // Four pages gave 8000 entries, 2000 each. A fifth would make 10000, which is over 9000, so it
    // is refused before any of its entries is handed out.
    tally.iMaxEntries = 9000;
    Listed endless = ListAll("", "/", &tally);
    EXPECT_EQ(endless.rc, -EOVERFLOW);
    EXPECT_EQ(endless.pages, 4);
    EXPECT_EQ(endless.lines.size(), 8000u);
}

// One entry the client cannot read (an empty path_display) must not fail
// every listing for good: it is left out and told by its path_lower, and
// the rest of the page is handed.
TEST_F(SyncRoutes, AnUnreadableEntryIsLeftOutAndTold) {
    fake_->PutFile(acct_.id, "/a.txt", "a");
    fake_->PutFile(acct_.id, "/b.txt", "b");
    fake_->PutFile(acct_.id, "/c.txt", "c");
    // The page is put together from the fake's own metadata, so the entries differ from readable
    // ones only in the field changed below.
    std::string page = "{\"entries\": [";
    for (const char* path : {"/a.txt", "/b.txt", "/c.txt"}) {
        skytest::JsonPtr meta = fake_->Metadata(acct_.id, path);
        ASSERT_NE(meta, nullptr);
        // json-c takes ownership of the new value and replaces one already stored under the key,
        // so nothing has to be released here.
        json_object_object_add(meta.get(), ".tag", json_object_new_string("file"));
        if (std::string(path) == "/b.txt") json_object_object_add(meta.get(), "path_display", json_object_new_string(""));
        // The separator goes before each entry but the first. The comparison is made as
        // std::string, since comparing two char pointers would compare addresses.
        page += std::string(path == std::string("/a.txt") ? "" : ", ") + json_object_to_json_string(meta.get());
    }
    page += R"(], "cursor": "AAx", "has_more": false})";
    Fault(RespondFault("/2/files/list_folder", page));
    DropboxFSM::ListingTally tally;
    Listed listed = ListAll("", "/", &tally);
    ASSERT_EQ(listed.rc, 0) << Diag();
    EXPECT_EQ(listed.lines, (std::vector<std::string>{"file /a.txt", "file /c.txt"}));
    EXPECT_EQ(tally.iUnreadable, 1u);
    EXPECT_EQ(tally.unreadable, (std::vector<std::string>{"/b.txt"}));
    // The cursor moves on although an entry was left out, so that entry does not hold up later
    // listings.
    EXPECT_EQ(listed.cursor, "AAx");
}

// ---- long poll ---------------------------------------------------------------------

TEST_F(SyncRoutes, LongPollOnTheNotifyHostWithoutToken) {
    fake_->Configure(R"({"longpoll_max_wait": 60})");
    std::string cursor, err;
    ASSERT_EQ(fsm_->GetLatestCursor("/", true, cursor, err), 0) << err;

    // Another device's change, made while the poll waits or before it starts.
    std::thread other([&] { fake_->PutFile(acct_.id, "/from elsewhere.txt", "e"); });
    DropboxFSM::LongPollAnswer answer;
    int rc = fsm_->LongPoll(cursor, 600, answer, err);
    // Joined before the first ASSERT: a fatal assertion returns from the test, and destroying a
    // thread that is still joinable ends the program.
    other.join();
    ASSERT_EQ(rc, 0) << err << Diag();
    EXPECT_TRUE(answer.bChanges);
    EXPECT_EQ(answer.iBackoff, 0);

    json_object* rec = LastRecord("/2/files/list_folder/longpoll");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(skytest::JsonStr(rec, "host"), skytest::FakeService::NotifyHost());
    // The poll is sent without authorization; the cursor is what ties it to the account.
    EXPECT_EQ(skytest::JsonStr(rec, "auth"), "none");
    // The call asked for 600 seconds and 480 was sent.
    EXPECT_EQ(skytest::JsonInt(rec, "arg.timeout"), 480) << "the timeout is brought into the service's range";
}

// The backoff is handed over even when there are no changes, so a caller has to look at iBackoff
// whatever bChanges says.
TEST_F(SyncRoutes, LongPollBackoffQuietAndReset) {
    fake_->Configure(R"({"longpoll_max_wait": 0, "longpoll_backoff": 7})");
    std::string cursor, err;
    ASSERT_EQ(fsm_->GetLatestCursor("/", true, cursor, err), 0) << err;
    DropboxFSM::LongPollAnswer answer;
    ASSERT_EQ(fsm_->LongPoll(cursor, 5, answer, err), 0) << err;
    EXPECT_FALSE(answer.bChanges);
    EXPECT_EQ(answer.iBackoff, 7);
    json_object* rec = LastRecord("/2/files/list_folder/longpoll");
    ASSERT_NE(rec, nullptr);
    // The lower end of the range: 5 seconds were asked for and 30 were sent.
    EXPECT_EQ(skytest::JsonInt(rec, "arg.timeout"), 30);

    fake_->ResetCursors(acct_.id);
    // A reset cursor gives the same -ESTALE here as in a listing, while an empty one is refused as
    // -EINVAL.
    EXPECT_EQ(fsm_->LongPoll(cursor, 30, answer, err), -ESTALE);
    EXPECT_EQ(fsm_->LongPoll("", 30, answer, err), -EINVAL);
}

// The poll could last 300 seconds, so the flag has to be noticed while the request is waiting and
// not only between requests.
TEST_F(SyncRoutes, LongPollEndsWhenAborted) {
    fake_->Configure(R"({"longpoll_max_wait": 300})");
    std::string cursor, err;
    ASSERT_EQ(fsm_->GetLatestCursor("/", true, cursor, err), 0) << err;
    std::atomic<bool> abort{false};
    std::thread stopper([&] {
        // The pause gives the poll time to start before the flag is raised.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abort = true;
    });
    DropboxFSM::LongPollAnswer answer;
    EXPECT_EQ(fsm_->LongPoll(cursor, 300, answer, err, &abort), -ECANCELED);
    // The check above is an EXPECT, which does not return, so the join is always reached.
    stopper.join();
    EXPECT_FALSE(answer.bChanges);
}

// ---- commits on a base rev -------------------------------------------------------

class UpdateCommits : public SyncRoutes {
protected:
    // A mode is either a plain string such as "add" or an object with the base revision. Plain
    // output has no added spaces, so the tests can compare the text exactly.
    static std::string ModeText(json_object* mode) {
        return mode ? json_object_to_json_string_ext(mode, JSON_C_TO_STRING_PLAIN) : "(none)";
    }
    // The mode of the last commit: a whole-file upload's, or a session's.
    std::string CommitMode() { return ModeText(dbx::Member(dbx::Member(LastRecord("/2/files/upload"), "arg"), "mode")); }
    std::string SessionCommitMode() {
        // A session's finish request keeps the mode one level deeper than a whole-file upload
        // does, under "commit".
        json_object* rec = LastRecord("/2/files/upload_session/finish");
        return ModeText(dbx::Member(dbx::Member(dbx::Member(rec, "arg"), "commit"), "mode"));
    }
    ProgressStatus progress_;
};

// A file that fits one fragment costs one request; a larger one goes
// through a session, committed on its base rev all the same.
TEST_F(UpdateCommits, ASmallFileGoesInOneRequestALargeOneThroughASession) {
    const long long kFrag = DropboxFSM::Upload_Append_Size;  // a copy: gtest takes its operands by reference
    std::string err;
    std::unique_ptr<DropboxFile> entry;
    // With the space check off, the request lists compared below hold the upload requests alone.
    fsm_->bCheckSpace = false;
    // Exactly one fragment, the largest size that still goes in a single request.
    const std::string fits = WriteLocal("fits.bin", std::string(kFrag, 'f'));
    fake_->ClearLog();
    // The empty revision means that the file is expected to be new.
    ASSERT_EQ(fsm_->PutUpdate(fits.c_str(), "/big.bin", "", &progress_, &entry, err), 0) << err << Diag();
    EXPECT_EQ(Endpoints(), (std::vector<std::string>{"/2/files/upload"}));
    EXPECT_EQ(progress_.iCurrent, kFrag);
    ASSERT_NE(entry, nullptr);
    // Copied out because the next upload replaces the entry.
    const std::string rev = entry->str_rev;

    // One byte over the limit is enough to switch to a session, which here takes a start and a
    // finish with no request between them.
    const std::string over = WriteLocal("over.bin", std::string(kFrag + 1, 'o'));
    fake_->ClearLog();
    ASSERT_EQ(fsm_->PutUpdate(over.c_str(), "/big.bin", rev, &progress_, &entry, err), 0) << err << Diag();
    EXPECT_EQ(Endpoints(),
              (std::vector<std::string>{"/2/files/upload_session/start", "/2/files/upload_session/finish"}));
    EXPECT_EQ(SessionCommitMode(), R"({".tag":"update","update":")" + rev + "\"}");
    EXPECT_EQ(fake_->Content(acct_.id, "/big.bin"), std::string(kFrag + 1, 'o'));
}

// The upload route keeps a failed write's cause beside the session it
// made; read as a session's commit would be.
TEST_F(UpdateCommits, RefusalsOfAWholeFileUploadAsResults) {
    const std::string local = WriteLocal("small.txt", "small");
    // Each case sets up its own refusal through arrange. checkSpaceAfter is the value expected of
    // bCheckSpace once the upload has failed.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* path;
        int want;
        bool checkSpaceAfter;
    } cases[] = {
        {"the account full", [&] { fake_->SetSpace(acct_.id, 1000, 1000); }, "/a.txt", -ENOSPC, true},
        {"a name refused", [] {}, "/desktop.ini", -EINVAL, false},
        {"the token expired", [&] { fake_->AddFault(R"({"kind":"expired_token","endpoint":"/2/files/upload"})"); },
         "/a.txt", -126, false},
        {"a rate limit", [&] { fake_->AddFault(R"({"kind":"rate_limit","endpoint":"/2/files/upload","count":1})"); },
         "/a.txt", -1, false},
        {"the service's fault",
         [&] { fake_->AddFault(R"({"kind":"server_error","endpoint":"/2/files/upload","status":503,"count":1})"); },
         "/a.txt", -1, false},
    };
    for (const Case& c : cases) {
        // Set again for each case, because the full-account refusal switches the check on and that
        // would carry over into the next one.
        fsm_->bCheckSpace = false;
        c.arrange();
        std::string err;
        std::unique_ptr<DropboxFile> entry(new DropboxFile(fsm_.get()));
        // A rate limit and a 503 give -1 on this route, where Move gives -EAGAIN, so the results
        // of the two calls cannot be read alike.
        EXPECT_EQ(fsm_->PutUpdate(local.c_str(), c.path, "", &progress_, &entry, err), c.want) << c.name << Diag();
        EXPECT_EQ(entry, nullptr) << c.name;
        EXPECT_EQ(fsm_->bCheckSpace, c.checkSpaceAfter) << c.name;
        // A refused upload must leave no file behind.
        EXPECT_EQ(fake_->Metadata(acct_.id, c.path), nullptr) << c.name;
        fake_->ClearFaults();
        // Gives the account room again (1LL << 40 bytes, 1 TiB, with nothing used), or the cases
        // after the first would fail for lack of space.
        fake_->SetSpace(acct_.id, 1LL << 40, 0);
    }
}

// Follows one file through its revisions. An empty base commits with "add"; a known base commits
// with "update" and that revision, and succeeds only while the service still holds it.
TEST_F(UpdateCommits, ReplacesOnlyTheRevisionPlannedAgainst) {
    std::string err;
    std::unique_ptr<DropboxFile> entry;
    std::string v1 = WriteLocal("v1.txt", "first version");
    ASSERT_EQ(fsm_->PutUpdate(v1.c_str(), "/doc.txt", "", &progress_, &entry, err), 0) << err << Diag();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(CommitMode(), "\"add\"");
    // Kept as a copy, since the second upload puts the new revision into entry.
    std::string rev1 = entry->str_rev;

    std::string v2 = WriteLocal("v2.txt", "second version");
    ASSERT_EQ(fsm_->PutUpdate(v2.c_str(), "/doc.txt", rev1, &progress_, &entry, err), 0) << err << Diag();
    EXPECT_EQ(CommitMode(), R"({".tag":"update","update":")" + rev1 + "\"}");
    EXPECT_NE(entry->str_rev, rev1);
    EXPECT_EQ(fake_->Content(acct_.id, "/doc.txt"), "second version");

    // Another device changes the file: a commit on the old rev is a conflict,
    // and the other device's version stays.
    fake_->PutFile(acct_.id, "/doc.txt", "edited elsewhere");
    std::string v3 = WriteLocal("v3.txt", "third version");
    // The revision of the second version is out of date after the edit above, so the commit is
    // refused and the entry is reset.
    EXPECT_EQ(fsm_->PutUpdate(v3.c_str(), "/doc.txt", entry->str_rev, &progress_, &entry, err), -EEXIST);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(fake_->Content(acct_.id, "/doc.txt"), "edited elsewhere");

    // A new file where something appeared meanwhile is a conflict too.
    EXPECT_EQ(fsm_->PutUpdate(v3.c_str(), "/doc.txt", "", &progress_, nullptr, err), -EEXIST);
    EXPECT_EQ(fake_->Content(acct_.id, "/doc.txt"), "edited elsewhere");
}

// Put takes no base revision: its flag chooses between "add" and "overwrite". Even these five
// bytes go through a session, unlike with PutUpdate, so the mode is read from the finish request.
TEST_F(UpdateCommits, PutKeepsItsPlainModes) {
    std::string err;
    std::string v1 = WriteLocal("plain.txt", "plain");
    ASSERT_EQ(fsm_->Put(v1.c_str(), "/plain.txt", false, &progress_, nullptr, err), 0) << err;
    EXPECT_EQ(SessionCommitMode(), "\"add\"");
    ASSERT_EQ(fsm_->Put(v1.c_str(), "/plain.txt", true, &progress_, nullptr, err), 0) << err;
    EXPECT_EQ(SessionCommitMode(), "\"overwrite\"");
}

}  // namespace
