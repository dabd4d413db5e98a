// Excluded entries through the real dropboxd: never transferred, moved,
// renamed or deleted, not even by the rule that renames local names the
// service takes for one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fake_service.h"
#include "harness.h"
#include "sync_fixture.h"

using namespace skytest;

namespace {

class ExcludedUntouched : public SyncFixture {
protected:
    void TearDown() override { RunCtl({"stopall"}); }
};

TEST_F(ExcludedUntouched, NamesOneToTheServiceInsideAnExcludedFolderStayAsTheyAre) {
    // The excluded folder beside one that differs in case only, and names
    // one to the service inside it and further below.
    const std::vector<std::string> folders = {"/Private", "/private", "/private/sub", "/Private/x", "/Private/x/deep"};
    const std::vector<std::string> files = {"/Private/a.txt",        "/private/sub/b.txt",    "/Private/note.txt",
                                            "/Private/NOTE.txt",     "/Private/x/deep/c.txt", "/Private/x/deep/C.TXT"};
    SyncSettings s;
    s.paths = {"/Private"};
    Configure(s);
    for (const std::string& f : folders) MakeDirAs(kRoot + f);
    for (const std::string& f : files) WriteLocal(f, "content of " + f);
    WriteLocal("/shared.txt", "shared");
    Start();
    Settle();
    Settle();
    for (const std::string& f : folders) EXPECT_TRUE(Exists(kRoot + f)) << f << "\n" << ReadFile(kLog);
    for (const std::string& f : files) EXPECT_EQ(ReadFile(kRoot + f), "content of " + f) << f;
    EXPECT_EQ(RemotePaths(), std::vector<std::string>{"/shared.txt"}) << "nothing of them goes up";
    EXPECT_EQ(ReadFile(kLog).find("renamed"), std::string::npos) << ReadFile(kLog);
}

}  // namespace
