// The service's keys: folding, NFC, path pieces and collisions of local
// names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "names.h"

namespace sky::sync {
namespace {

// Tests the path functions on plain strings, with no file system involved. FoldKey and NfcPath
// work one component at a time, SameOnService compares what the service would take for one name,
// and FindFoldCollisions groups paths by such keys. The same accented word in composed, decomposed
// and upper-case form runs through these tests. The remaining functions split, join and reroot
// paths, where the root is the empty string.
const char kCafeNfc[] = "caf\xc3\xa9";    // e with acute, one code point
const char kCafeNfd[] = "cafe\xcc\x81";   // e + combining acute
const char kCafeUpperNfd[] = "CAFE\xcc\x81";

struct FoldRow {
    const char* what;
    std::string path;
    std::string key;
};

TEST(FoldKey, FoldsCaseAndComposesPerComponent) {
    // A component that is not valid UTF-8 keeps its bytes and has only its ASCII letters folded,
    // while its neighbours are still composed. The sharp s literal is split in two because the hex
    // escape would otherwise take the following "e" as another digit.
    const FoldRow rows[] = {
        {"root", "", ""},
        {"ascii", "/Photos/IMG_01.JPG", "/photos/img_01.jpg"},
        {"nfd composes", std::string("/") + kCafeNfd, std::string("/") + kCafeNfc},
        {"upper nfd", std::string("/") + kCafeUpperNfd, std::string("/") + kCafeNfc},
        {"sharp s folds to ss", "/Stra\xc3\x9f" "e", "/strasse"},
        {"final sigma", "/\xce\xa3\xce\xbf\xcf\x82", "/\xcf\x83\xce\xbf\xcf\x83"},
        {"kelvin sign", "/\xe2\x84\xaa", "/k"},
        {"digits and punctuation kept", "/a (1).TXT", "/a (1).txt"},
        {"invalid byte kept, ascii folded", "/AB\xff", "/ab\xff"},
        {"truncated sequence kept", "/X\xc3", "/x\xc3"},
        {"overlong slash kept", "/A\xc0\xaf", "/a\xc0\xaf"},
        {"one bad component spoils no other", std::string("/") + kCafeUpperNfd + "/Q\xfe", std::string("/") + kCafeNfc + "/q\xfe"},
        {"empty components kept", "/A//B/", "/a//b/"},
    };
    for (const FoldRow& r : rows) EXPECT_EQ(FoldKey(r.path), r.key) << r.what << ": " << r.path;
}

TEST(NfcPath, ComposesButKeepsCase) {
    EXPECT_EQ(NfcPath(std::string("/") + kCafeUpperNfd + "/X"), "/CAF\xc3\x89/X");
    EXPECT_EQ(NfcPath("/Plain/Name.TXT"), "/Plain/Name.TXT");
    EXPECT_EQ(NfcPath("/bad\xff/Ok"), "/bad\xff/Ok");
}

TEST(SameOnService, CaseAndNormalisationOnlyDiffer) {
    EXPECT_TRUE(SameOnService("/A/b.TXT", "/a/B.txt"));
    EXPECT_TRUE(SameOnService(std::string("/") + kCafeNfd, std::string("/") + kCafeNfc));
    EXPECT_FALSE(SameOnService("/a/b", "/a/b "));
    // The invalid bytes are kept in the key, so two names differing only there stay apart.
    EXPECT_FALSE(SameOnService("/ab\xff", "/ab\xfe"));
    // An invalid name never equals a valid one, whatever its bytes fold to.
    EXPECT_FALSE(SameOnService("/caf\xe9", std::string("/") + kCafeNfc));
}

struct PieceRow {
    std::string path;
    std::string parent;
    std::string last;
    size_t depth;
};

TEST(PathPieces, ParentLastAndDepth) {
    const PieceRow rows[] = {
        {"", "", "", 0},
        {"/a", "", "a", 1},
        {"/a/b", "/a", "b", 2},
        {"/a/b/c.txt", "/a/b", "c.txt", 3},
    };
    for (const PieceRow& r : rows) {
        EXPECT_EQ(ParentPath(r.path), r.parent) << r.path;
        EXPECT_EQ(LastComponent(r.path), r.last) << r.path;
        EXPECT_EQ(Depth(r.path), r.depth) << r.path;
        // The root splits into two empty pieces and is left out of the round trip.
        if (!r.path.empty()) {
            EXPECT_EQ(JoinPath(r.parent, r.last), r.path);
        }
    }
}

TEST(PathPieces, WithinNeedsAComponentBoundary) {
    struct Row {
        const char* path;
        const char* ancestor;
        bool within;
    };
    // A path is within itself and within the root. A bare prefix test would wrongly put "/ab"
    // within "/a".
    const Row rows[] = {
        {"/a", "", true},        {"/a", "/a", true},      {"/a/b", "/a", true},
        {"/ab", "/a", false},    {"/a b", "/a", false},   {"/a", "/a/b", false},
        {"/b/a", "/a", false},
    };
    for (const Row& r : rows) EXPECT_EQ(IsWithin(r.path, r.ancestor), r.within) << r.path << " in " << r.ancestor;
}

// The number says how many leading components give way: 2 of "/a/b/c" leaves "/c", which goes
// after "/x/y/z". Replacing all 3 leaves just the new path.
TEST(PathPieces, RerootReplacesLeadingComponents) {
    EXPECT_EQ(Rerooted("/a/b/c", 1, "/x"), "/x/b/c");
    EXPECT_EQ(Rerooted("/a/b/c", 2, "/x/y/z"), "/x/y/z/c");
    EXPECT_EQ(Rerooted("/a/b/c", 3, "/q"), "/q");
    EXPECT_EQ(Rerooted("/a", 1, "/A"), "/A");
}

TEST(FoldCollisions, GroupsNamesTheServiceTakesForOne) {
    std::vector<std::string> paths = {
        "/b.txt", "/A.txt", "/a.txt", std::string("/") + kCafeNfd, std::string("/") + kCafeNfc,
        "/dir/X", "/dir/x", "/dir/y", "/same", "/same", "/bad\xff",
    };
    std::vector<FoldCollision> got = FindFoldCollisions(paths);
    // "/b.txt", "/dir/y" and the invalid name stand alone, and "/same" given twice is one name
    // repeated, not a collision, which leaves three groups.
    ASSERT_EQ(got.size(), 3u);
    // Groups and their paths are checked by position, so their order matters. In this input, order
    // of appearance and byte order agree.
    EXPECT_EQ(got[0].key, "/a.txt");
    EXPECT_EQ(got[0].paths, (std::vector<std::string>{"/A.txt", "/a.txt"}));
    EXPECT_EQ(got[1].key, std::string("/") + kCafeNfc);
    EXPECT_EQ(got[1].paths, (std::vector<std::string>{std::string("/") + kCafeNfd, std::string("/") + kCafeNfc}));
    EXPECT_EQ(got[2].key, "/dir/x");
    EXPECT_EQ(got[2].paths, (std::vector<std::string>{"/dir/X", "/dir/x"}));
}

}  // namespace
}  // namespace sky::sync
