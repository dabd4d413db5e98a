// A short text held in place and a long one on the heap both come back as
// they went in, through copies, moves and assignments of either kind.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compact_text.h"

namespace sky::sync {
namespace {

const std::vector<std::string>& Texts() {
    static const std::vector<std::string> texts = {
        "", "i", "id:a4ayc_80_OEAAAAAAAAAXw", std::string(30, 'x'), std::string(31, 'y'), std::string(32, 'z'),
        std::string(200, 'w'), std::string("a\0b", 3), std::string(31, '\0'),
    };
    return texts;
}

TEST(CompactText, TextComesBackAsItWent) {
    for (const std::string& text : Texts()) {
        const std::string what = "size " + std::to_string(text.size());
        const CompactText t(text);
        EXPECT_EQ(t.view(), text) << what;
        EXPECT_EQ(t.empty(), text.empty()) << what;
        CompactText copy = t;
        EXPECT_EQ(copy.str(), text) << what;
        CompactText moved = std::move(copy);
        EXPECT_EQ(moved.str(), text) << what;
        for (const std::string& other : Texts()) {
            CompactText o(other);
            o = t;
            EXPECT_EQ(o.str(), text) << what << " over size " << other.size();
            o = CompactText(other);
            EXPECT_EQ(o.str(), other) << what << " under size " << other.size();
        }
    }
}

TEST(CompactText, EqualExactlyWhenTheTextsAre) {
    for (const std::string& a : Texts())
        for (const std::string& b : Texts()) {
            EXPECT_EQ(CompactText(a) == CompactText(b), a == b) << a.size() << " / " << b.size();
            EXPECT_EQ(CompactText(a) != CompactText(b), a != b) << a.size() << " / " << b.size();
        }
}

}  // namespace
}  // namespace sky::sync
