// What the status socket answers: the board's JSON, the state names, the
// action words, and one connection's exchange over a real socket pair.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "error_manager.h"
#include "status_actions.h"
#include "status_board.h"
#include "status_connection.h"
#include "utf8_text.h"

namespace sky::sync {
namespace {

struct JsonPut {
    void operator()(json_object* p) const { json_object_put(p); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

Json Parse(const std::string& text) { return Json(json_tokener_parse(text.c_str())); }

json_object* At(json_object* obj, const char* key) {
    json_object* v = nullptr;
    return json_object_object_get_ex(obj, key, &v) ? v : nullptr;
}

std::vector<std::string> Keys(json_object* obj) {
    std::vector<std::string> keys;
    json_object_object_foreach(obj, k, v) {
        (void)v;
        keys.push_back(k);
    }
    return keys;
}

TEST(StatusJson, FreshBoardHasEveryKeyWithNullsAndZeros) {
    EXPECT_EQ(StatusJson(StatusSnapshot{}),
              "{\"state\":\"Init\",\"paused\":false,\"item\":null,\"progress\":{\"done\":0,\"total\":0},"
              "\"speed\":{\"upload\":0,\"download\":0},\"pending\":{\"upload\":0,\"download\":0,\"delete\":0},"
              "\"errors\":[],\"synced_at\":null}");
}

TEST(StatusJson, CarriesEveryField) {
    StatusSnapshot s;
    s.state = SyncState::Upload;
    s.paused = true;
    s.item = "/Photos/2024/a b.jpg";
    s.done = 5000000000LL;  // past 32 bits
    s.total = 6000000000LL;
    s.upload_speed = 1048576;
    s.download_speed = 7;
    s.pending_upload = 3;
    s.pending_download = 4;
    s.pending_delete = 5;
    s.synced_at = 1700000000;
    Json j = Parse(StatusJson(s));
    ASSERT_TRUE(j) << StatusJson(s);
    EXPECT_EQ(Keys(j.get()), (std::vector<std::string>{"state", "paused", "item", "progress", "speed", "pending",
                                                        "errors", "synced_at"}));
    EXPECT_STREQ(json_object_get_string(At(j.get(), "state")), "Upload");
    EXPECT_TRUE(json_object_get_boolean(At(j.get(), "paused")));
    EXPECT_STREQ(json_object_get_string(At(j.get(), "item")), "/Photos/2024/a b.jpg");
    EXPECT_EQ(json_object_get_int64(At(At(j.get(), "progress"), "done")), 5000000000LL);
    EXPECT_EQ(json_object_get_int64(At(At(j.get(), "progress"), "total")), 6000000000LL);
    EXPECT_EQ(json_object_get_int64(At(At(j.get(), "speed"), "upload")), 1048576);
    EXPECT_EQ(json_object_get_int64(At(At(j.get(), "speed"), "download")), 7);
    EXPECT_EQ(json_object_get_int64(At(At(j.get(), "pending"), "upload")), 3);
    EXPECT_EQ(json_object_get_int64(At(At(j.get(), "pending"), "download")), 4);
    EXPECT_EQ(json_object_get_int64(At(At(j.get(), "pending"), "delete")), 5);
    EXPECT_STREQ(json_object_get_string(At(j.get(), "synced_at")), "2023-11-14T22:13:20Z");
}

TEST(StatusJson, HeldDeletionsOnlyWhileHeld) {
    StatusSnapshot s;
    s.held_remote = 41;
    s.held_sample = {"/docs", "/caf\xe9"};
    const std::string text = StatusJson(s);
    EXPECT_NE(text.find(",\"held_deletions\":{\"local\":0,\"remote\":41,\"sample\":[\"/docs\",\"/caf\xef\xbf\xbd\"]}}"),
              std::string::npos)
        << text;
    EXPECT_TRUE(Parse(text));
}

// A local name may hold any bytes; the answer must stay JSON a strict
// parser takes, with the name recognisable.
TEST(StatusJson, ItemOfAnyBytesStaysValidJson) {
    struct Row {
        const char* what;
        std::string item;
        std::string shown;
    };
    const Row rows[] = {
        {"slashes are not escaped", "/a/b", "\"/a/b\""},
        {"quote and backslash", "/say \"hi\"\\", "\"/say \\\"hi\\\"\\\\\""},
        {"newline", "/two\nlines", "\"/two\\nlines\""},
        {"UTF-8 kept as is", "/caf\xc3\xa9", "\"/caf\xc3\xa9\""},
        {"Latin-1 byte replaced", "/caf\xe9", "\"/caf\xef\xbf\xbd\""},
        {"cut sequence replaced", "/x\xe2\x82", "\"/x\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const Row& r : rows) {
        StatusSnapshot s;
        s.item = r.item;
        const std::string text = StatusJson(s);
        EXPECT_NE(text.find("\"item\":" + r.shown + ","), std::string::npos) << r.what << ": " << text;
        EXPECT_TRUE(Parse(text)) << r.what;
    }
}

TEST(StatusJson, ErrorsAreTheRegistrysFailingItems) {
    ErrorManager errors;
    for (int i = 0; i < 3; ++i) errors.Add("upload", "id:1", "/failing.txt", "quota", 12);
    errors.Add("upload", "id:2", "/once.txt", "timeout", 1);
    StatusSnapshot s;
    s.errors = &errors;
    Json j = Parse(StatusJson(s));
    ASSERT_TRUE(j);
    json_object* list = At(j.get(), "errors");
    ASSERT_EQ(json_object_array_length(list), 1u) << StatusJson(s);
    json_object* e = json_object_array_get_idx(list, 0);
    EXPECT_EQ(Keys(e), (std::vector<std::string>{"type", "id", "info", "msg", "size"}));
    EXPECT_STREQ(json_object_get_string(At(e, "info")), "/failing.txt");
    EXPECT_EQ(json_object_get_int64(At(e, "size")), 12);
}

TEST(StateName, FollowsTheTableOfStateNames) {
    const std::pair<SyncState, const char*> rows[] = {
        {SyncState::None, "None"},
        {SyncState::Idle, "Idle"},
        {SyncState::Upload, "Upload"},
        {SyncState::Download, "Download"},
        {SyncState::Update, "Update"},
        {SyncState::Verify, "Verify"},
        {SyncState::Init, "Init"},
        {SyncState::RemoteNoSpace, "RemoteNoSpace"},
        {SyncState::LocalNoSpec, "LocalNoSpec"},
        {SyncState::NoFolder, "NoFolder"},
        {SyncState::RemoteIndex, "RemoteIndex"},
        {SyncState::LocalIndex, "LocalIndex"},
        {SyncState::Check, "Check"},
        {SyncState::CreateFolder, "CreateFolder"},
        {SyncState::DeleteFile, "DeleteFile"},
        {SyncState::DeleteFolder, "DeleteFolder"},
        {static_cast<SyncState>(16), "None"},
        {static_cast<SyncState>(-1), "None"},
    };
    for (const auto& r : rows) EXPECT_STREQ(StateName(r.first), r.second) << static_cast<int>(r.first);
}

TEST(ValidUtf8, ReplacesEveryByteOutsideAWellFormedSequence) {
    const std::string R = "\xef\xbf\xbd";
    const std::pair<std::string, std::string> rows[] = {
        {"plain", "plain"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // 2, 3, 4 bytes
        {"a\x80z", "a" + R + "z"},                                                   // stray continuation
        {"\xc3", R},                                                                 // cut at the end
        {"\xc3z", R + "z"},                                                          // cut by a new character
        {"\xc0\xaf", R + R},                                                         // overlong "/"
        {"\xe0\x80\xaf", R + R + R},                                                 // overlong, 3 bytes
        {"\xed\xa0\x80", R + R + R},                                                 // a surrogate
        {"\xf4\x90\x80\x80", R + R + R + R},                                         // above U+10FFFF
        {"\xf5\x80", R + R},
        {"\xff", R},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& r : rows) EXPECT_EQ(ValidUtf8(r.first), r.second) << r.first;
}

// Records what the answers asked of the engine; pause shows on the board at
// once, as the interface promises.
class RecordingEngine : public EngineControl {
public:
    explicit RecordingEngine(StatusBoard& board) : board_(board) {}
    void Pause(bool b) override {
        calls.push_back(b ? "pause" : "resume");
        board_.SetPaused(b);
    }
    void Rescan() override { calls.push_back("rescan"); }
    void ConfirmDeletions() override { calls.push_back("confirm"); }
    void ReloadSettings() override { calls.push_back("reload"); }
    void Stop() override { calls.push_back("stop"); }
    std::vector<std::string> calls;

private:
    StatusBoard& board_;
};

TEST(AnswerAction, EachWordItsAnswerAndRequest) {
    struct Row {
        std::string word;
        std::string answer;
        std::vector<std::string> calls;
    };
    const std::string unknown = "{\"error\":\"unknown action\"}";
    const Row rows[] = {
        {"sync", "Download", {}},
        {"pause", "{\"paused\":true}", {"pause"}},
        {"resume", "{\"paused\":false}", {"resume"}},
        {"rescan", "{\"rescan\":true}", {"rescan"}},
        {"confirm-deletions", "{\"confirm-deletions\":true}", {"confirm"}},
        {"", unknown, {}},
        {"Status", unknown, {}},
        {"status ", unknown, {}},
        {"statusx", unknown, {}},
        {"stop", unknown, {}},
        {std::string("sync\0", 5), unknown, {}},
    };
    for (const Row& r : rows) {
        StatusBoard board;
        board.SetState(SyncState::Download);
        RecordingEngine engine(board);
        EXPECT_EQ(AnswerAction(r.word, board, engine), r.answer) << "'" << r.word << "'";
        EXPECT_EQ(engine.calls, r.calls) << "'" << r.word << "'";
    }
}

TEST(AnswerAction, StatusIsTheBoardNow) {
    StatusBoard board;
    RecordingEngine engine(board);
    board.Update([](StatusSnapshot& s) {
        s.state = SyncState::NoFolder;
        s.pending_delete = 9;
    });
    EXPECT_EQ(AnswerAction("status", board, engine), StatusJson(board.Read()));
    AnswerAction("pause", board, engine);
    Json j = Parse(AnswerAction("status", board, engine));
    ASSERT_TRUE(j);
    EXPECT_TRUE(json_object_get_boolean(At(j.get(), "paused")));
    EXPECT_STREQ(json_object_get_string(At(j.get(), "state")), "NoFolder");
}

// One connection over a socket pair: the client end is the test's.
class Connection : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        conn_ = std::make_unique<StatusConnection>(UniqueFd(fds[0]), 0);
        client_.reset(fds[1]);
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(send(client_.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    bool Step() {
        return conn_->Step([this](std::string_view w) { words_.emplace_back(w); return "A:" + std::string(w); }, 8);
    }
    std::string Received() {
        std::string out;
        char buf[65536];
        ssize_t n;
        while ((n = recv(client_.get(), buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }

    std::unique_ptr<StatusConnection> conn_;
    UniqueFd client_;
    std::vector<std::string> words_;
};

TEST_F(Connection, WordInPiecesIsAnsweredOnceWithItsNul) {
    Send("sy");
    EXPECT_FALSE(Step()) << "half a word: keep waiting";
    EXPECT_FALSE(Step()) << "nothing new to read is no reason to give up";
    Send(std::string("nc\0", 3));
    EXPECT_TRUE(Step());
    EXPECT_EQ(words_, (std::vector<std::string>{"sync"}));
    EXPECT_EQ(Received(), std::string("A:sync\0", 7));
}

TEST_F(Connection, WordEndsWhereTheClientStopsSending) {
    Send("rescan");
    shutdown(client_.get(), SHUT_WR);
    EXPECT_TRUE(Step());
    EXPECT_EQ(Received(), std::string("A:rescan\0", 9));
}

TEST_F(Connection, OverlongWordIsAnsweredAsNoWordWithoutReadingOn) {
    Send("123456789");
    EXPECT_TRUE(Step());
    EXPECT_EQ(words_, (std::vector<std::string>{""}));
    EXPECT_EQ(Received(), std::string("A:\0", 3));
}

TEST_F(Connection, AnswerLargerThanTheSocketBufferGoesOutAsTheClientReads) {
    int small = 4096;
    ASSERT_EQ(setsockopt(client_.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    const std::string big(1 << 20, 'x');
    Send(std::string("w\0", 2));
    auto answer = [&](std::string_view) { return big; };
    EXPECT_FALSE(conn_->Step(answer, 8)) << "the client has not read yet; no waiting for it";
    std::string got;
    char buf[65536];
    for (int i = 0; i < 10000 && !conn_->Step(answer, 8); ++i) {
        ssize_t n = recv(client_.get(), buf, sizeof buf, 0);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    got += Received();
    EXPECT_EQ(got.size(), big.size() + 1);
    EXPECT_EQ(got.back(), '\0');
}

TEST_F(Connection, ClientGoneIsDoneWith) {
    client_.reset();
    EXPECT_TRUE(Step());
}

}  // namespace
}  // namespace sky::sync
