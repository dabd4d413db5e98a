// A test against the fake of the service: a fresh fake, one account, a
// manager holding its token, and the diagnostic stream captured so that
// every test also checks that no token reached it.
#pragma once

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "dropbox_api_v2.h"
#include "fake_service.h"
#include "harness.h"

namespace dbxtest {

class FakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        fake_ = std::make_unique<skytest::FakeService>();
        ASSERT_TRUE(fake_->ok()) << fake_->error();
        skytest::FakeAccountOptions opt;
        opt.displayName = "Alice Liddell";
        opt.email = "alice@example.com";
        acct_ = fake_->CreateAccount(opt);
        ASSERT_FALSE(acct_.accessToken.empty());
        fsm_ = std::make_unique<DropboxFSM>(acct_.accessToken);
        fake_->ClearLog();
        diag_ = std::make_unique<skytest::StderrCapture>();
    }
    void TearDown() override {
        if (!diag_) return;
        std::string text = diag_->Text();
        diag_.reset();
        EXPECT_EQ(text.find(acct_.accessToken), std::string::npos) << "the token reached the diagnostics";
    }

    std::vector<std::string> Endpoints() const { return fake_->LoggedEndpoints(); }
    void Fault(const std::string& json) const { ASSERT_GT(fake_->AddFault(json), 0) << json; }
    std::string Diag() const { return diag_ ? diag_->Text() : ""; }
    bool DiagHas(const std::string& message) const { return diag_ && skytest::Contains(diag_->Messages(), message); }
    size_t DiagCount(const std::string& message) const {
        if (!diag_) return 0;
        auto messages = diag_->Messages();
        return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
    }

    std::unique_ptr<skytest::FakeService> fake_;
    skytest::FakeAccount acct_;
    std::unique_ptr<DropboxFSM> fsm_;
    std::unique_ptr<skytest::StderrCapture> diag_;
};

// A fault that answers one request of an endpoint with this body.
inline std::string RespondFault(const std::string& endpoint, const std::string& body, int status = 200,
                                const std::string& contentType = "application/json") {
    json_object* f = json_object_new_object();
    json_object_object_add(f, "kind", json_object_new_string("respond"));
    json_object_object_add(f, "endpoint", json_object_new_string(endpoint.c_str()));
    json_object_object_add(f, "status", json_object_new_int(status));
    json_object_object_add(f, "body", json_object_new_string_len(body.data(), static_cast<int>(body.size())));
    json_object_object_add(f, "content_type", json_object_new_string(contentType.c_str()));
    std::string text = json_object_to_json_string(f);
    json_object_put(f);
    return text;
}

// The keys of an object in their order.
inline std::vector<std::string> Keys(json_object* obj) {
    std::vector<std::string> keys;
    json_object_object_foreach(obj, key, value) {
        (void)value;
        keys.push_back(key);
    }
    return keys;
}

}  // namespace dbxtest
