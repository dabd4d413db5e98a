// Display-case resolution, metadata, folder creation and deletion against
// the fake of the service.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dbx_internal.h"
#include "fake_fixture.h"

namespace {

using dbxtest::FakeTest;
using dbxtest::RespondFault;

const char kMeta[] = "/2/files/get_metadata";

// The "path" arguments of the logged requests to one endpoint, in order.
std::vector<std::string> LoggedPaths(const skytest::FakeService& fake, const std::string& endpoint) {
    std::vector<std::string> paths;
    // The records read below belong to this array and are not released one by one, so the smart
    // pointer has to live until the loop is done.
    skytest::JsonPtr log = fake.Log();
    for (size_t i = 0; i < json_object_array_length(log.get()); ++i) {
        json_object* rec = json_object_array_get_idx(log.get(), i);
        if (skytest::JsonStr(rec, "endpoint") == endpoint) paths.push_back(skytest::JsonStr(rec, "arg.path"));
    }
    return paths;
}

// Gives each test four folders whose display names carry capitals and an empty request log, so the
// requests a test counts are those its own calls caused.
class PathCase : public FakeTest {
protected:
    void SetUp() override {
        FakeTest::SetUp();
        // A fatal assertion in the base SetUp leaves only that function. Without this check the
        // lines below would go on with a fixture that is half set up.
        if (HasFatalFailure()) return;
        for (const char* p : {"/Alpha", "/Alpha/Beta", "/Alpha/Beta/Gamma", "/Alpha/Beta/Delta"})
            fake_->MakeFolder(acct_.id, p);
        fake_->ClearLog();
    }
};

// Shows what a lookup costs. Each prefix of the path is asked for once, from the top down, and
// kept in map_lower_path, so a sibling costs one request and a repeat costs none.
TEST_F(PathCase, AncestorsResolvedTopDownOnceEach) {
    std::string path;
    ASSERT_EQ(fsm_->GetPathFromLower("/alpha/beta/gamma", path), 0) << Diag();
    EXPECT_EQ(path, "/Alpha/Beta/Gamma");
    EXPECT_EQ(LoggedPaths(*fake_, kMeta), (std::vector<std::string>{"/alpha", "/alpha/beta", "/alpha/beta/gamma"}));
    // One cache entry for each level: /alpha, /alpha/beta and /alpha/beta/gamma.
    EXPECT_EQ(fsm_->map_lower_path.size(), 3u);

    fake_->ClearLog();
    ASSERT_EQ(fsm_->GetPathFromLower("/alpha/beta/delta", path), 0);
    EXPECT_EQ(path, "/Alpha/Beta/Delta");
    // Both ancestors come from the cache, so only the last component is asked for.
    EXPECT_EQ(LoggedPaths(*fake_, kMeta), (std::vector<std::string>{"/alpha/beta/delta"}));

    fake_->ClearLog();
    ASSERT_EQ(fsm_->GetPathFromLower("/alpha/beta/gamma", path), 0);
    EXPECT_EQ(path, "/Alpha/Beta/Gamma");
    EXPECT_TRUE(Endpoints().empty());

    // The root has no name to resolve and is answered without a request.
    ASSERT_EQ(fsm_->GetPathFromLower("/", path), 0);
    EXPECT_EQ(path, "/");
    EXPECT_TRUE(Endpoints().empty());
}

// The rename is made on the fake directly, so the manager does not hear of it. A cached path is
// returned without asking again, which means the spelling can lag behind the service.
TEST_F(PathCase, CaseChangedOnTheServiceKeepsTheCachedPath) {
    std::string path;
    ASSERT_EQ(fsm_->GetPathFromLower("/alpha/beta", path), 0);
    fake_->ControlJson("POST", "/accounts/" + acct_.id + "/rename", R"({"path":"/alpha","name":"ALPHA"})");
    fake_->ClearLog();
    ASSERT_EQ(fsm_->GetPathFromLower("/alpha/beta", path), 0);
    EXPECT_EQ(path, "/Alpha/Beta");
    EXPECT_TRUE(Endpoints().empty());
}

// The lookup stops at the first level that fails: /nope/b is never requested, though an error is
// reported for it as well. The output string keeps its value, and nothing is cached for a failed
// level.
TEST_F(PathCase, MissingAncestorFails) {
    std::string path = "unchanged";
    EXPECT_EQ(fsm_->GetPathFromLower("/nope/b/c", path), -1);
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(LoggedPaths(*fake_, kMeta), (std::vector<std::string>{"/nope"}));
    EXPECT_EQ(DiagCount("GetPathFromLower error /nope"), 1u) << Diag();
    EXPECT_EQ(DiagCount("GetPathFromLower error /nope/b"), 1u);
    EXPECT_NE(Diag().find("get_metadata '{"), std::string::npos);
    EXPECT_TRUE(fsm_->map_lower_path.empty());
}

TEST_F(PathCase, UnreachableServiceFails) {
    // Destroying the fake leaves the manager with no service to answer it.
    fake_.reset();
    std::string path = "unchanged";
    EXPECT_EQ(fsm_->GetPathFromLower("/alpha", path), -1);
    EXPECT_EQ(path, "unchanged");
    EXPECT_TRUE(DiagHas("Get name from get_metadata error ApiJsonRequest error")) << Diag();
}

class FileInfoOf : public FakeTest {};

// Asks with a lower-case path and expects the display spelling back, for the parent as well as for
// the file.
TEST_F(FileInfoOf, FileEntryFromTheService) {
    fake_->MakeFolder(acct_.id, "/Docs");
    skytest::JsonPtr put = fake_->PutFile(acct_.id, "/Docs/Report.TXT", "hello", "2021-05-06T07:08:09Z");
    FileInfo* info = nullptr;
    ASSERT_EQ(fsm_->GetFileInfo("/docs/report.txt", &info), 0) << Diag();
    // This overload hands out the base type, so the cast both checks the real type and opens the
    // fields that only DropboxFile has.
    auto* entry = dynamic_cast<DropboxFile*>(info);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->getFullPath(), "/Docs/Report.TXT");
    EXPECT_STREQ(entry->getParentPath(), "/Docs");
    EXPECT_EQ(entry->getSize(), 5);
    // 2021-05-06T07:08:09Z in Unix seconds: 18753 days * 86400 = 1620259200, plus 25689 seconds
    // into the day.
    EXPECT_EQ(entry->getTime(), 1620284889);
    EXPECT_EQ(entry->str_rev, skytest::JsonStr(put.get(), "rev"));
    EXPECT_EQ(entry->str_id, skytest::JsonStr(put.get(), "id"));
    EXPECT_FALSE(entry->isFolder());
    // The caller owns the entry from this overload; entry is only another view of the same object.
    delete info;
}

TEST_F(FileInfoOf, Failures) {
    // A non-null marker shows that a failed call sets the pointer to null. It must never be
    // dereferenced.
    FileInfo* info = reinterpret_cast<FileInfo*>(0x1);
    EXPECT_EQ(fsm_->GetFileInfo("/missing", &info), -1);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(fsm_->GetFileInfo(nullptr, &info), -22);
    // The cast gives the null argument a type, so that the FileInfo** overload is the one called.
    EXPECT_EQ(fsm_->GetFileInfo("/missing", static_cast<FileInfo**>(nullptr)), -22);

    // The holder starts out filled, so finding it empty afterwards proves that the failure reset
    // it.
    std::unique_ptr<DropboxFile> holder(new DropboxFile(fsm_.get()));
    EXPECT_EQ(fsm_->GetFileInfo("/missing", holder), -1);
    EXPECT_EQ(holder, nullptr);
    EXPECT_TRUE(DiagHas("GetFileInfo: \"/missing\" failed"));
    EXPECT_EQ(fsm_->GetFileInfo("/missing"), nullptr);

    fake_.reset();
    EXPECT_EQ(fsm_->GetFileInfo("/missing", &info), -1);
    EXPECT_EQ(info, nullptr);
}

class MkdirRemove : public FakeTest {};

// A null line means that no diagnostic is looked for in that case.
struct MkdirCase {
    const char* what;
    const char* path;
    int rc;
    const char* line;
};

// The rows run in order on one account, so the second finds the /New made by the first. An
// existing folder gives -17 in either case of its name, while a file in the way gives -1.
TEST_F(MkdirRemove, MkdirResults) {
    fake_->MakeFolder(acct_.id, "/Existing");
    fake_->PutFile(acct_.id, "/file.txt", "x");
    const MkdirCase cases[] = {
        {"new folder", "/New", 0, nullptr},
        {"new folder inside a new one", "/New/Inner", 0, nullptr},
        {"folder already there", "/Existing", -17, "Folder existed /Existing"},
        {"same folder, other case", "/EXISTING", -17, "Folder existed /EXISTING"},
        {"a file stands there", "/file.txt", -1, "Conflict /file.txt"},
    };
    for (const MkdirCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error = "untouched";
        EXPECT_EQ(fsm_->Mkdir(c.path, error), c.rc) << Diag();
        // These refusals are told by the result and the diagnostics; the error string is left
        // alone.
        EXPECT_EQ(error, "untouched");
        if (c.line) {
            EXPECT_TRUE(DiagHas(c.line)) << Diag();
        }
    }
    skytest::JsonPtr inner = fake_->Metadata(acct_.id, "/new/inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_STREQ(dbx::StringMember(inner.get(), ".tag"), "folder");
}

// Both ways of getting no document give -1, and only the error text tells them apart: a 200 with
// an empty body, then no service at all.
TEST_F(MkdirRemove, MkdirWithoutDocumentOrService) {
    Fault(RespondFault("/2/files/create_folder", "", 200));
    std::string error;
    EXPECT_EQ(fsm_->Mkdir("/X", error), -1);
    EXPECT_EQ(error, "Return Null Json");
    fake_.reset();
    EXPECT_EQ(fsm_->Mkdir("/X", error), -1);
    EXPECT_EQ(error, "ApiJsonRequest error");
}

// Removing a path that does not exist counts as success, so a removal can be repeated. Removing a
// folder takes its contents along.
TEST_F(MkdirRemove, RemoveResults) {
    fake_->MakeFolder(acct_.id, "/Dir");
    fake_->PutFile(acct_.id, "/Dir/a.txt", "a");
    fake_->PutFile(acct_.id, "/b.txt", "b");
    std::string error = "untouched";
    EXPECT_EQ(fsm_->Remove("/b.txt", error), 0) << Diag();
    EXPECT_EQ(fake_->Metadata(acct_.id, "/b.txt"), nullptr);
    EXPECT_EQ(fsm_->Remove("/dir", error), 0);
    EXPECT_EQ(fake_->Metadata(acct_.id, "/dir/a.txt"), nullptr);
    EXPECT_EQ(fsm_->Remove("/never-was", error), 0);
    EXPECT_TRUE(DiagHas("File not_found /never-was"));
    EXPECT_EQ(error, "untouched");

    // A refusal that comes with a readable document fails without touching the error string; the
    // plain-text 500 further down has no document and does set it.
    Fault(RespondFault("/2/files/delete",
                       R"({"error_summary":"path_write/disallowed_name/..","error":{".tag":"path_write"}})", 409));
    EXPECT_EQ(fsm_->Remove("/thing", error), -1);
    EXPECT_EQ(error, "untouched");

    Fault(RespondFault("/2/files/delete", "oops", 500, "text/plain"));
    EXPECT_EQ(fsm_->Remove("/thing", error), -1);
    EXPECT_EQ(error, "Null Response Json");
    EXPECT_TRUE(DiagHas("delete: null"));
}

// Needs no fake, as the calls tested here work on the local file system.
class TempDir : public ::testing::Test {};

TEST_F(TempDir, SetAndClean) {
    std::string base = skytest::TempDir();
    DropboxFSM fsm;
    skytest::StderrCapture diag;
    EXPECT_EQ(fsm.SetTempDir(nullptr), -22);
    EXPECT_EQ(fsm.SetTempDir(""), -22);
    EXPECT_EQ(fsm.SetTempDir(base.c_str()), 0);
    EXPECT_EQ(fsm.strTempPath, base);
    // Three levels that do not exist yet, so SetTempDir has to create the parents too.
    std::string deep = base + "/a/b/c";
    EXPECT_EQ(fsm.SetTempDir(deep.c_str()), 0);
    struct stat st;
    EXPECT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::string file = base + "/plain";
    skytest::WriteFile(file, "x");
    // A regular file cannot be a parent directory, so creation fails whatever rights the test runs
    // with. The temp path set before must survive that.
    std::string under = file + "/sub";
    EXPECT_EQ(fsm.SetTempDir(under.c_str()), -1);
    EXPECT_EQ(fsm.strTempPath, deep);
    EXPECT_EQ(fsm.CleanTempFile(file.c_str()), 0);
    EXPECT_FALSE(skytest::Exists(file));
    // The file is already gone, and a second removal is reported as a failure.
    EXPECT_EQ(fsm.CleanTempFile(file.c_str()), -1);
}

}  // namespace
