// The sub-command table against the usage text kept beside it: the text
// lists exactly the rows marked LISTED, and no row is shadowed by another.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "command_table.h"

namespace {

struct Row {
    std::string name;
    std::string usage;
};

#define TEST_ROW(name, argc, fn, where, usage) {name, #usage},
const Row kRows[] = {SKYLOFT_COMMAND_TABLE(TEST_ROW)};
#undef TEST_ROW

// The sub-command words of the usage text: on each line after the
// program's name, the first word, split at "|".
std::set<std::string> UsageWords() {
    std::set<std::string> words;
    const std::string text = kUsageText;
    const std::string self = "%1$s ";
    for (size_t at = text.find(self); at != std::string::npos; at = text.find(self, at)) {
        at += self.size();
        const size_t end = text.find_first_of(" \n", at);
        const std::string field = text.substr(at, end - at);
        for (size_t from = 0, bar;; from = bar + 1) {
            bar = field.find('|', from);
            words.insert(field.substr(from, bar - from));
            if (bar == std::string::npos) break;
        }
    }
    return words;
}

}  // namespace

TEST(CommandTable, UsageTextListsExactlyTheListedRows) {
    const std::set<std::string> words = UsageWords();
    std::set<std::string> listed;
    for (const Row& r : kRows) {
        ASSERT_TRUE(r.usage == "LISTED" || r.usage == "UNLISTED") << r.name << ": " << r.usage;
        EXPECT_EQ(words.count(r.name), r.usage == "LISTED" ? 1u : 0u) << r.name << " in\n" << kUsageText;
        if (r.usage == "LISTED") listed.insert(r.name);
    }
    EXPECT_EQ(words, listed) << "the usage text names a sub-command the table does not list";
}

TEST(CommandTable, EveryNameIsReachable) {
    std::set<std::string> seen;
    for (const Row& r : kRows) {
        EXPECT_FALSE(r.name.empty());
        EXPECT_TRUE(seen.insert(r.name).second) << r.name << " twice: the second row is never chosen";
    }
}
