// The error registry: the threshold of three, listing, and the two resets.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>
#include <vector>

#include "capture.h"
#include "error_manager.h"

using skytest::Contains;
using skytest::StderrCapture;

namespace {

using Infos = std::vector<std::string>;

// The "info" members of GetJsonList, in order.
Infos Listed(ErrorManager& em) {
    // The strings are copied out while the list is alive. The array elements and members are
    // borrowed from it, so the single put at the end releases them all.
    Infos out;
    json_object* list = em.GetJsonList();
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
        json_object* info = nullptr;
        json_object_object_get_ex(json_object_array_get_idx(list, i), "info", &info);
        out.push_back(json_object_get_string(info));
    }
    json_object_put(list);
    return out;
}

void AddTimes(ErrorManager& em, const std::string& info, int n, const std::string& id = "id") {
    // The message and size change with each round while info stays the same, so the n errors fall
    // on one item.
    for (int i = 0; i < n; ++i) em.Add("upload", id, info, "failed " + std::to_string(i), i);
}

}  // namespace

TEST(ErrorRegistry, AnItemFailsFromItsThirdError) {
    StderrCapture cap;
    ErrorManager em;
    EXPECT_FALSE(em.HasError());
    AddTimes(em, "/a", 2);
    EXPECT_FALSE(em.Check("/a"));
    EXPECT_FALSE(em.HasError());
    EXPECT_EQ(Listed(em), Infos{});
    em.List();
    // List also writes an item that has only two errors, whereas GetJsonList leaves it out until
    // the third.
    EXPECT_TRUE(Contains(cap.Messages(), "Info: /a")) << cap.Text();
    AddTimes(em, "/a", 1);
    EXPECT_TRUE(em.Check("/a"));
    EXPECT_TRUE(em.HasError());
    EXPECT_EQ(Listed(em), Infos{"/a"});
    EXPECT_FALSE(em.Check("/never"));
    EXPECT_TRUE(Contains(cap.Messages(), "AddError ID id"));
    EXPECT_TRUE(Contains(cap.Messages(), "AddError Info /a"));
}

TEST(ErrorRegistry, TheLastErrorOfAnItemIsKept) {
    ErrorManager em;
    em.Add("upload", "first", "/a", "one", 1);
    em.Add("download", "second", "/a", "two", 2);
    // Items are keyed by info, not by id or type: both errors name "/a", so one entry remains,
    // holding the second error, and the count is 2.
    ASSERT_EQ(em.mapIdError.size(), 1u);
    EXPECT_EQ(em.mapIdError["/a"].str_id, "second");
    EXPECT_EQ(em.mapIdError["/a"].str_errormsg, "two");
    EXPECT_EQ(em.mapIdCount["/a"], 2);
}

TEST(ErrorRegistry, JsonListHoldsAtMostTheFirstHundredInKeyOrder) {
    ErrorManager em;
    Infos expected;
    for (int i = 0; i < 150; ++i) {
        char info[16];
        // "/f149" is added first and "/f000" last, so a list in order of insertion would differ
        // from the expected one.
        snprintf(info, sizeof info, "/f%03d", 149 - i);  // added in reverse order
        AddTimes(em, info, 3);
    }
    // This key sorts right after "/f000", inside the range the list walks through. If it were
    // counted towards the hundred, "/f099" would be missing at the end.
    AddTimes(em, "/f000x", 2);  // recorded but not failing: skipped, not counted
    for (int i = 0; i < 100; ++i) {
        char info[16];
        snprintf(info, sizeof info, "/f%03d", i);
        expected.push_back(info);
    }
    EXPECT_EQ(Listed(em), expected);
}

TEST(ErrorRegistry, ErrorToJson) {
    struct Case {
        Error error;
        const char* json;
    };
    // json-c writes a slash as "\/", hence the escapes in the expected text. The size 1 << 40 is
    // 1099511627776, which a 32-bit field would lose.
    const Case cases[] = {
        {Error("upload", "rev1", "/a b", "quota \"full\"", 0),
         R"({ "type": "upload", "id": "rev1", "info": "\/a b", "msg": "quota \"full\"", "size": 0 })"},
        {Error("t", "i", "/x", "m", int64_t{1} << 40),
         R"({ "type": "t", "id": "i", "info": "\/x", "msg": "m", "size": 1099511627776 })"},
        {Error(), R"({ "type": "", "id": "", "info": "", "msg": "", "size": 0 })"},
    };
    for (const Case& c : cases) {
        Error e = c.error;
        json_object* j = e.toJson();
        // The text belongs to j, so it is compared before j is released.
        EXPECT_STREQ(json_object_to_json_string(j), c.json);
        json_object_put(j);
    }
}

TEST(ErrorRegistry, PrintWritesEveryField) {
    StderrCapture cap;
    Error e("upload", "rev1", "/a", "boom", -5);
    e.Print();
    std::string text = cap.Text();
    // The match begins at "]->"; what is printed before it is left open.
    EXPECT_NE(text.find("]->\t\nType: upload\nID: rev1\nInfo: /a\nMsg: boom\nSize: -5\n"), std::string::npos) << text;
}

TEST(ErrorRegistry, ResetByIdForgetsItemsWhoseLastErrorCarriesIt) {
    StderrCapture cap;
    ErrorManager em;
    AddTimes(em, "/a", 3, "gone");
    AddTimes(em, "/b", 3, "gone");
    AddTimes(em, "/c", 2, "gone");
    // With this "/c" has three errors and counts as failing. Two of them had the id "gone", but
    // only the last error's id is kept, so the reset must pass it by.
    em.Add("upload", "kept", "/c", "now another id", 0);  // earlier errors had "gone"
    AddTimes(em, "/d", 3, "gonee");                       // longer id, same prefix
    em.ResetID("gone");
    EXPECT_EQ(Listed(em), (Infos{"/c", "/d"}));
    EXPECT_EQ(em.mapIdCount.size(), 2u);
    // count() is used because operator[] would insert the missing keys.
    EXPECT_EQ(em.mapIdCount.count("/a") + em.mapIdCount.count("/b"), 0u);
    int resets = 0;
    // Adds 1 for each matching message. Two are expected, one for each item forgotten, "/a" and
    // "/b".
    for (const std::string& m : cap.Messages()) resets += m == "ResetError ID gone";
    EXPECT_EQ(resets, 2);
}

TEST(ErrorRegistry, ResetByInfo) {
    StderrCapture cap;
    ErrorManager em;
    em.ResetInfo("/never");
    // Resetting an item that was not recorded writes no message.
    EXPECT_FALSE(Contains(cap.Messages(), "ResetError INFO /never"));
    AddTimes(em, "/a", 5);
    AddTimes(em, "/b", 3);
    em.ResetInfo("/a");
    EXPECT_TRUE(Contains(cap.Messages(), "ResetError INFO /a"));
    EXPECT_FALSE(em.Check("/a"));
    AddTimes(em, "/a", 1);
    // If the reset dropped the error but kept the count, this would be the sixth error and the
    // check would be true.
    EXPECT_FALSE(em.Check("/a")) << "the count starts again at 1";
    EXPECT_EQ(em.mapIdCount["/a"], 1);
    EXPECT_EQ(Listed(em), Infos{"/b"});
}

// A lasting error is reported from its first record, whatever came before,
// and is forgotten like any other.
TEST(ErrorRegistry, ALastingErrorFailsAtOnce) {
    ErrorManager em;
    em.AddLasting("refused", "id", "/.DS_Store", "refused by the service", 0);
    EXPECT_TRUE(em.Check("/.DS_Store"));
    EXPECT_EQ(Listed(em), Infos{"/.DS_Store"});
    AddTimes(em, "/b", 5);
    em.AddLasting("refused", "id", "/b", "refused", 0);
    // Five errors and the lasting one make 6; the count is not put back to three.
    EXPECT_EQ(em.mapIdCount["/b"], 6) << "a count past the threshold is kept";
    em.ResetInfo("/.DS_Store");
    em.Add("upload", "id", "/.DS_Store", "transient", 0);
    // After the reset an ordinary error starts at a count of 1, so nothing of the lasting state
    // may survive.
    EXPECT_FALSE(em.Check("/.DS_Store"));
}
