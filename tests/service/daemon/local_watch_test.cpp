// The daemon's watch of the sync folder: a folder whose watch could not be
// added is looked at again now and then, and watched once it can be.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "harness.h"
#include "local_watch.h"
#include "localfsm.h"

using namespace skytest;

namespace {

void MakeDir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

sky::sync::LocalNode Folder(const std::string& path) {
    sky::sync::LocalNode n;
    n.path = path;
    n.kind = sky::sync::NodeKind::Folder;
    return n;
}

TEST(DaemonLocalWatch, AFolderThatCouldNotBeWatchedIsLookedAtAgainUntilItIsWatched) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string root = TempDir() + "/sync";
    MakeDir(root);
    MakeDir(root + "/a");
    LocalFSM fsm(root.c_str());
    sky::sync::LocalWatch watch(fsm);
    // Neither /b nor /c is there to be watched yet.
    sky::sync::LocalTree tree{Folder("/a"), Folder("/b"), Folder("/c")};
    watch.Start(tree);
    ASSERT_TRUE(watch.Active());
    EXPECT_EQ(watch.Failed(), 2u);
    EXPECT_TRUE(watch.HasUnwatched());

    MakeDir(root + "/b");
    EXPECT_EQ(watch.RetryUnwatched(tree), (std::vector<std::string>{"/b", "/c"})) << "both looked at again";
    EXPECT_TRUE(watch.HasUnwatched()) << "/c still cannot be watched";

    MakeDir(root + "/c");
    EXPECT_EQ(watch.RetryUnwatched(tree), std::vector<std::string>{"/c"});
    EXPECT_FALSE(watch.HasUnwatched());

    // One that is no folder of the tree any more is let go.
    watch.Start(sky::sync::LocalTree{Folder("/d")});
    EXPECT_TRUE(watch.HasUnwatched());
    EXPECT_EQ(watch.RetryUnwatched(tree), std::vector<std::string>{});
    EXPECT_FALSE(watch.HasUnwatched());
}

}  // namespace
