// Paged folder listing against the fake of the service.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbx_internal.h"
#include "fake_fixture.h"

namespace {

using dbxtest::FakeTest;
using dbxtest::RespondFault;

const char kList[] = "/2/files/list_folder";
const char kContinue[] = "/2/files/list_folder/continue";
const char kMeta[] = "/2/files/get_metadata";

class Listing : public FakeTest {
protected:
    // Every entry's path, until Next fails or the list ends.
    std::vector<std::string> Drain(DropboxFileList* list, int* pLastRc = nullptr) {
        std::vector<std::string> paths;
        int rc = 0;
        while (list->HasNext()) {
            paths.push_back(list->GetFileInfo()->getFullPath());
            rc = list->Next();
            if (rc != 0) break;
        }
        if (pLastRc) *pLastRc = rc;
        return paths;
    }
    std::vector<std::string> Listed(const std::string& endpoint) {
        std::vector<std::string> out;
        for (const std::string& e : Endpoints())
            if (e == endpoint) out.push_back(e);
        return out;
    }
    json_object* FirstRecord(const std::string& endpoint) {
        log_ = fake_->Log();
        for (size_t i = 0; i < json_object_array_length(log_.get()); ++i) {
            json_object* rec = json_object_array_get_idx(log_.get(), i);
            if (skytest::JsonStr(rec, "endpoint") == endpoint) return rec;
        }
        return nullptr;
    }
    skytest::JsonPtr log_;
};

TEST_F(Listing, RootIsSentAsEmptyPath) {
    fake_->PutFile(acct_.id, "/Top.txt", "t");
    fake_->ClearLog();
    std::unique_ptr<DropboxFileList> list(fsm_->List("/"));
    ASSERT_NE(list, nullptr) << Diag();
    EXPECT_EQ(Drain(list.get()), (std::vector<std::string>{"/Top.txt"}));
    json_object* rec = FirstRecord(kList);
    ASSERT_NE(rec, nullptr);
    json_object* path = dbx::Member(dbx::Member(rec, "arg"), "path");
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(json_object_get_string(path), "");
    EXPECT_EQ(skytest::JsonInt(rec, "status"), 200);
}

TEST_F(Listing, EmptyFolder) {
    fake_->MakeFolder(acct_.id, "/Empty");
    fake_->ClearLog();
    std::unique_ptr<DropboxFileList> flat(fsm_->List("/Empty", "", false));
    ASSERT_NE(flat, nullptr) << Diag();
    EXPECT_TRUE(flat->IsVaild());
    EXPECT_FALSE(flat->HasNext());
    EXPECT_EQ(Endpoints(), (std::vector<std::string>{kList}));

    fake_->ClearLog();
    std::unique_ptr<DropboxFileList> deep(fsm_->List("/Empty", "", true));
    ASSERT_NE(deep, nullptr) << Diag();
    EXPECT_TRUE(deep->IsVaild());
    EXPECT_FALSE(deep->HasNext());
    EXPECT_EQ(Endpoints(), (std::vector<std::string>{kList, kContinue}));
}

TEST_F(Listing, PagesAndOneMetadataRequestPerFolder) {
    fake_->Configure(R"({"page_size": 3})");
    fake_->MakeFolder(acct_.id, "/Photos");
    for (int i = 0; i < 7; ++i) fake_->PutFile(acct_.id, "/Photos/p" + std::to_string(i) + ".jpg", "x");
    fake_->ClearLog();
    std::unique_ptr<DropboxFileList> list(fsm_->List("/photos"));
    ASSERT_NE(list, nullptr) << Diag();
    std::vector<std::string> paths = Drain(list.get());
    EXPECT_EQ(paths.size(), 7u);
    for (const std::string& p : paths) EXPECT_EQ(p.rfind("/Photos/p", 0), 0u) << p;
    EXPECT_EQ(Listed(kList).size(), 1u);
    EXPECT_EQ(Listed(kContinue).size(), 2u);
    EXPECT_EQ(Listed(kMeta).size(), 1u);
    EXPECT_FALSE(list->NeedRequest());
}

TEST_F(Listing, DisplayPathsAsSentWhenNotResolving) {
    fake_->MakeFolder(acct_.id, "/Photos");
    fake_->PutFile(acct_.id, "/Photos/a.jpg", "x");
    fsm_->SetCheckPathCase(false);
    fake_->ClearLog();
    std::unique_ptr<DropboxFileList> list(fsm_->List("/photos"));
    ASSERT_NE(list, nullptr) << Diag();
    EXPECT_EQ(Drain(list.get()), (std::vector<std::string>{"/Photos/a.jpg"}));
    EXPECT_TRUE(Listed(kMeta).empty());
}

TEST_F(Listing, RecursiveEndsWithEmptyFollowUp) {
    fake_->MakeFolder(acct_.id, "/R");
    fake_->MakeFolder(acct_.id, "/R/Sub");
    fake_->PutFile(acct_.id, "/R/a.txt", "a");
    fake_->PutFile(acct_.id, "/R/Sub/b.txt", "b");
    fake_->ClearLog();
    std::unique_ptr<DropboxFileList> list(fsm_->List("/r", "", true));
    ASSERT_NE(list, nullptr) << Diag();
    std::vector<std::string> paths = Drain(list.get());
    std::set<std::string> got(paths.begin(), paths.end());
    // The listed folder itself may come first, as the service sends it.
    got.erase("/R");
    EXPECT_EQ(got, (std::set<std::string>{"/R/Sub", "/R/a.txt", "/R/Sub/b.txt"}));
    std::vector<std::string> pages;
    for (const std::string& e : Endpoints())
        if (e != kMeta) pages.push_back(e);
    EXPECT_EQ(pages, (std::vector<std::string>{kList, kContinue}));
}

TEST_F(Listing, ExcludedEntriesSkipped) {
    fake_->MakeFolder(acct_.id, "/Mixed");
    fake_->MakeFolder(acct_.id, "/Mixed/#recycle");
    fake_->MakeFolder(acct_.id, "/Mixed/.Cache");
    fake_->PutFile(acct_.id, "/Mixed/keep.txt", "k");
    fake_->MakeFolder(acct_.id, "/Only");
    fake_->PutFile(acct_.id, "/Only/what?.txt", "d");
    fake_->MakeFolder(acct_.id, "/Only/#Recycle");
    fake_->ClearLog();

    std::unique_ptr<DropboxFileList> mixed(fsm_->List("/mixed"));
    ASSERT_NE(mixed, nullptr) << Diag();
    EXPECT_EQ(Drain(mixed.get()), (std::vector<std::string>{"/Mixed/keep.txt"}));

    std::unique_ptr<DropboxFileList> only(fsm_->List("/only"));
    ASSERT_NE(only, nullptr) << Diag();
    EXPECT_TRUE(only->IsVaild());
    EXPECT_FALSE(only->HasNext());
    EXPECT_GE(DiagCount("Ignore #Recycle folder"), 4u);
}

TEST_F(Listing, CursorResume) {
    fake_->MakeFolder(acct_.id, "/Work");
    fake_->PutFile(acct_.id, "/Work/old.txt", "o");
    std::string cursor;
    {
        std::unique_ptr<DropboxFileList> list(fsm_->List("/work"));
        ASSERT_NE(list, nullptr) << Diag();
        EXPECT_EQ(Drain(list.get()), (std::vector<std::string>{"/Work/old.txt"}));
        cursor = list->GetCursor();
    }
    ASSERT_FALSE(cursor.empty());
    fake_->PutFile(acct_.id, "/Work/new.txt", "n");
    fake_->ClearLog();
    std::unique_ptr<DropboxFileList> list(fsm_->List("/ignored", cursor, false));
    ASSERT_NE(list, nullptr) << Diag();
    EXPECT_EQ(Drain(list.get()), (std::vector<std::string>{"/Work/new.txt"}));
    EXPECT_EQ(Listed(kList).size(), 0u);
    json_object* rec = FirstRecord(kContinue);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(skytest::JsonStr(rec, "arg.path"), "");
    EXPECT_NE(list->GetCursor(), "");
}

TEST_F(Listing, FailedFollowUpPage) {
    fake_->Configure(R"({"page_size": 2})");
    fake_->MakeFolder(acct_.id, "/Big");
    for (int i = 0; i < 5; ++i) fake_->PutFile(acct_.id, "/Big/f" + std::to_string(i), "x");
    struct Case {
        const char* what;
        std::string fault;
    } cases[] = {
        {"server error", R"({"kind":"server_error","endpoint":"/2/files/list_folder/continue"})"},
        // Dropped inside the answer: a drop before any answer byte on a reused
        // connection is retried by libcurl on a fresh one, and succeeds.
        {"connection dropped", R"({"kind":"drop","at":"mid_answer","endpoint":"/2/files/list_folder/continue"})"},
        {"error document", RespondFault(kContinue, R"({"error_summary":"reset/..","error":{".tag":"reset"}})", 409)},
        {"page without cursor", RespondFault(kContinue, R"({"entries":[],"has_more":false})")},
        {"entries not an array", RespondFault(kContinue, R"({"entries":{},"cursor":"c","has_more":false})")},
        {"has_more as text", RespondFault(kContinue, R"({"entries":[],"cursor":"c","has_more":"no"})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_->ClearFaults();
        Fault(c.fault);
        fake_->ClearLog();
        std::unique_ptr<DropboxFileList> list(fsm_->List("/big"));
        ASSERT_NE(list, nullptr) << Diag();
        int rc = 0;
        std::vector<std::string> paths = Drain(list.get(), &rc);
        EXPECT_EQ(paths.size(), 2u);
        EXPECT_EQ(rc, -1);
        EXPECT_FALSE(list->IsVaild());
        EXPECT_FALSE(list->HasNext());
        EXPECT_EQ(Listed(kContinue).size(), 1u);
    }
}

TEST_F(Listing, PageWithMoreAndNoEntriesIsFollowedAtOnce) {
    fake_->MakeFolder(acct_.id, "/Gap");
    fake_->PutFile(acct_.id, "/Gap/a.txt", "a");
    std::string cursor;
    {
        skytest::JsonPtr first(fsm_->list_folder("/gap", false));
        cursor = dbx::StringMember(first.get(), "cursor");
    }
    // A fresh cursor of the same folder: its continuation lists nothing new,
    // so give it a change to report.
    fake_->PutFile(acct_.id, "/Gap/b.txt", "b");
    std::string page = std::string(R"({"entries":[],"has_more":true,"cursor":")") + cursor + "\"}";
    Fault(RespondFault(kList, page));
    fake_->ClearLog();
    std::unique_ptr<DropboxFileList> list(fsm_->List("/gap"));
    ASSERT_NE(list, nullptr) << Diag();
    EXPECT_EQ(Drain(list.get()), (std::vector<std::string>{"/Gap/b.txt"}));
    std::vector<std::string> pages;
    for (const std::string& e : Endpoints())
        if (e != kMeta) pages.push_back(e);
    EXPECT_EQ(pages, (std::vector<std::string>{kList, kContinue}));
}

struct FirstPageCase {
    const char* what;
    const char* body;
    int status;
};

TEST_F(Listing, BadFirstPageGivesNoList) {
    const FirstPageCase cases[] = {
        {"first entry unparsable", R"({"entries":[{".tag":"file","name":"x"}],"cursor":"c","has_more":false})", 200},
        {"no cursor", R"({"entries":[],"has_more":false})", 200},
        {"no has_more", R"({"entries":[],"cursor":"c"})", 200},
        {"no entries", R"({"cursor":"c","has_more":false})", 200},
        {"entries not an array", R"({"entries":"x","cursor":"c","has_more":false})", 200},
        {"cursor not a string", R"({"entries":[],"cursor":7,"has_more":false})", 200},
        {"not found", R"({"error_summary":"path/not_found/..","error":{".tag":"path","path":{".tag":"not_found"}}})",
         409},
        {"truncated", R"({"entries":[{".tag":"fi)", 200},
        {"not JSON", "Internal Server Error", 500},
    };
    for (const FirstPageCase& c : cases) {
        SCOPED_TRACE(c.what);
        fake_->ClearFaults();
        Fault(RespondFault(kList, c.body, c.status));
        EXPECT_EQ(fsm_->List("/"), nullptr);
    }
    fake_.reset();
    EXPECT_EQ(fsm_->List("/"), nullptr);
}

}  // namespace

namespace {

// One answer of more than 64 MiB is no document of the service's (its pages
// hold at most 2000 entries); the request fails instead of filling memory.
TEST_F(Listing, HugePageIsRefused) {
    std::string prefix(200, 'n');
    fake_->ControlJson("POST", "/accounts/" + acct_.id + "/populate",
                       R"({"folder":"/Huge","count":160000,"prefix":")" + prefix + "\"}");
    fake_->Configure(R"({"page_size": 200000})");
    fake_->ClearLog();
    EXPECT_EQ(fsm_->List("/huge"), nullptr);
    EXPECT_TRUE(DiagHas("curl_easy_perform() failed: Failed writing received data to disk/application")) << Diag();
    EXPECT_TRUE(DiagHas("Execption: ApiJsonRequest error"));
}

}  // namespace
