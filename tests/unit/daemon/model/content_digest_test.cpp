// A content hash comes out of the trees as the text it went in as, and two
// are equal exactly when their texts are.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "content_digest.h"

namespace sky::sync {
namespace {

// Sends texts through ContentDigest and back, by construction, copy, move and assignment, and
// compares digests pairwise. The constant is the well-formed case, 64 lower-case hex digits, and
// most other inputs are made from it by one small change. Those near misses must survive byte for
// byte just as the hash does.
const std::string kHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ContentDigest, TextComesBackAsItWent) {
    std::string upper = kHash;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"nothing", ""},
        {"a hash", kHash},
        {"all zero", std::string(64, '0')},
        {"all f", std::string(64, 'f')},
        {"upper case", upper},
        {"one digit short", kHash.substr(1)},
        {"one digit more", kHash + "0"},
        {"not a digit at the end", kHash.substr(0, 63) + "g"},
        {"a token", "edited remotely"},
        {"bytes with a zero", std::string("a\0b", 3)},
    };
    for (const auto& [what, text] : rows) {
        const ContentDigest d(text);
        EXPECT_EQ(d.Text(), text) << what;
        EXPECT_EQ(d.empty(), text.empty()) << what;
        ContentDigest copy = d;
        EXPECT_EQ(copy.Text(), text) << what;
        ContentDigest moved = std::move(copy);
        EXPECT_EQ(moved.Text(), text) << what;
        EXPECT_TRUE(moved == d) << what;
        // Assigns a hash over the row's text and then the text over the hash, so a value of either
        // kind is replaced by the other.
        moved = ContentDigest(kHash);
        EXPECT_EQ(moved.Text(), kHash) << what;
        moved = d;
        EXPECT_EQ(moved.Text(), text) << what;
    }
}

TEST(ContentDigest, EqualExactlyWhenTheTextsAre) {
    std::string other = kHash;
    // The hash ends in 5, so this one differs in its last digit alone.
    other.back() = '4';
    std::string upper = kHash;
    // Differs only in the case of its first letter: equality must not ignore case, as the texts
    // differ.
    upper[0] = 'E';
    const std::vector<std::string> texts = {"", kHash, other, upper, kHash.substr(1), "token", "token2"};
    for (const std::string& a : texts)
        for (const std::string& b : texts) {
            EXPECT_EQ(ContentDigest(a) == ContentDigest(b), a == b) << a << " / " << b;
            EXPECT_EQ(ContentDigest(a) != ContentDigest(b), a != b) << a << " / " << b;
        }
}

}  // namespace
}  // namespace sky::sync
