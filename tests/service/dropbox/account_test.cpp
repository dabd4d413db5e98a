// The account summary, token expiry, revocation and the request layer,
// against the fake of the service.
#include <chrono>
#include <string>

#include "dbx_internal.h"
#include "fake_fixture.h"

namespace {

using dbxtest::FakeTest;
using dbxtest::Keys;
using dbxtest::RespondFault;

const char kAccount[] = "/2/users/get_current_account";
const char kSpace[] = "/2/users/get_space_usage";
const char kExpiredText[] = "The given OAuth 2 access token doesn't exist or has expired.";

class UserInfo : public FakeTest {};

TEST_F(UserInfo, SummaryMembersInOrder) {
    fake_->SetSpace(acct_.id, 1000000, 300000);
    json_object* summary = reinterpret_cast<json_object*>(0x1);
    ASSERT_EQ(fsm_->GetUserInfo(&summary), 0) << Diag();
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(Keys(summary), (std::vector<std::string>{"name", "email", "quota", "normal", "available", "link"}));
    EXPECT_STREQ(json_object_get_string(dbx::Member(summary, "name")), "Alice Liddell");
    EXPECT_STREQ(json_object_get_string(dbx::Member(summary, "email")), "alice@example.com");
    EXPECT_EQ(json_object_get_int64(dbx::Member(summary, "quota")), 1000000);
    EXPECT_EQ(json_object_get_int64(dbx::Member(summary, "normal")), 300000);
    EXPECT_EQ(json_object_get_int64(dbx::Member(summary, "available")), 700000);
    EXPECT_TRUE(json_object_is_type(dbx::Member(summary, "quota"), json_type_int));
    EXPECT_STREQ(json_object_get_string(dbx::Member(summary, "link")), SKYLOFT_WEB_HOME);
    json_object_put(summary);
    EXPECT_EQ(Endpoints(), (std::vector<std::string>{kAccount, kSpace}));
}

TEST_F(UserInfo, OverQuotaGivesNegativeAvailable) {
    fake_->SetSpace(acct_.id, 1000, 1500);
    json_object* summary = nullptr;
    ASSERT_EQ(fsm_->GetUserInfo(&summary), 0) << Diag();
    EXPECT_EQ(json_object_get_int64(dbx::Member(summary, "available")), -500);
    json_object_put(summary);
}

TEST_F(UserInfo, ExpiredTokenOfTheService) {
    ASSERT_GT(fake_->ExpireTokens(acct_.id), 0);
    json_object* summary = reinterpret_cast<json_object*>(0x1);
    EXPECT_EQ(fsm_->GetUserInfo(&summary), -126) << Diag();
    EXPECT_EQ(summary, nullptr);
    EXPECT_EQ(Endpoints(), (std::vector<std::string>{kAccount}));
}

TEST_F(UserInfo, UnknownTokenIsTheExpiryCase) {
    fsm_->SetAccessToken("not-a-token-of-the-fake");
    json_object* summary = nullptr;
    EXPECT_EQ(fsm_->GetUserInfo(&summary), -126) << Diag();
    EXPECT_EQ(summary, nullptr);
}

TEST_F(UserInfo, SetAccessTokenTakesEffectOnTheNextRequest) {
    skytest::FakeAccountOptions opt;
    opt.displayName = "Bob Other";
    skytest::FakeAccount bob = fake_->CreateAccount(opt);
    fsm_->SetAccessToken(bob.accessToken);
    json_object* summary = nullptr;
    ASSERT_EQ(fsm_->GetUserInfo(&summary), 0) << Diag();
    EXPECT_STREQ(json_object_get_string(dbx::Member(summary, "name")), "Bob Other");
    json_object_put(summary);
    EXPECT_EQ(Diag().find(bob.accessToken), std::string::npos);
}

struct BadAnswer {
    const char* what;
    const char* endpoint;
    std::string body;
    int status;
    int rc;
    const char* line;  // a diagnostic message that must appear
};

std::string Nested(int depth, const std::string& leaf) {
    return std::string(depth, '[') + leaf + std::string(depth, ']');
}

const std::string kGoodAccount = R"({"name":{"display_name":"A"},"email":"a@example.com"})";

std::vector<BadAnswer> BadAnswers() {
    return {
        {"expiry text, account", kAccount, std::string(R"({"error":")") + kExpiredText + "\"}", 401, -126,
         "Errnor The given OAuth 2 access token doesn't exist or has expired."},
        {"expiry text, space", kSpace, std::string(R"({"error":")") + kExpiredText + "\"}", 401, -126, nullptr},
        {"invalid_access_token tag", kAccount,
         R"({"error_summary":"invalid_access_token/..","error":{".tag":"invalid_access_token"}})", 401, -126,
         nullptr},
        {"expired_access_token tag, space", kSpace,
         R"({"error_summary":"expired_access_token/..","error":{".tag":"expired_access_token"}})", 401, -126,
         nullptr},
        {"other token error", kAccount, R"({"error_summary":"missing_scope/..","error":{".tag":"missing_scope"}})",
         401, -1, nullptr},
        {"other error text", kAccount, R"({"error":"something else"})", 409, -1, "Errnor something else"},
        {"error text that only contains the expiry text", kAccount,
         std::string(R"({"error":"x )") + kExpiredText + "\"}", 401, -1, nullptr},
        {"empty body", kAccount, "", 200, -1, "Null Json"},
        {"plain text", kAccount, "Error in call to API function", 400, -1, "Null Json"},
        {"truncated account", kAccount, kGoodAccount.substr(0, 30), 200, -1, "Null Json"},
        {"truncated space", kSpace, R"({"used":5,"allocation":{"allocated":)", 200, -1, "Null Json"},
        {"literal null", kAccount, "null", 200, -1, "Null Json"},
        {"name not an object", kAccount, R"({"name":"A","email":"a@example.com"})", 200, -1, "Miss Json"},
        {"display_name not a string", kAccount, R"({"name":{"display_name":7},"email":"a@example.com"})", 200,
         -1, "Miss Json"},
        {"no email", kAccount, R"({"name":{"display_name":"A"}})", 200, -1, "Miss Json"},
        {"an array", kAccount, R"([1,2,3])", 200, -1, "Miss Json"},
        {"deeply nested", kAccount, Nested(100000, "1"), 200, -1, "Null Json"},
        {"deeply nested member", kAccount,
         R"({"name":{"display_name":"A"},"email":"e","x":)" + Nested(5000, "") + "}", 200, -1, "Null Json"},
        {"allocation without allocated", kSpace, R"({"used":5,"allocation":{".tag":"individual"}})", 200, -1,
         "Miss Json@quota_info"},
        {"used as text", kSpace, R"({"used":"5","allocation":{"allocated":10}})", 200, -1,
         "Miss Json@quota_info"},
        {"allocated as a fraction", kSpace, R"({"used":5,"allocation":{"allocated":1.5}})", 200, -1,
         "Miss Json@quota_info"},
        {"allocation not an object", kSpace, R"({"used":5,"allocation":10})", 200, -1, "Miss Json@quota_info"},
    };
}

TEST_F(UserInfo, BadAnswersGiveTheirCodes) {
    for (const BadAnswer& c : BadAnswers()) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.body.substr(0, 120));
        fake_->ClearFaults();
        Fault(RespondFault(c.endpoint, c.body, c.status));
        json_object* summary = reinterpret_cast<json_object*>(0x1);
        size_t before = diag_->Messages().size();
        EXPECT_EQ(fsm_->GetUserInfo(&summary), c.rc);
        EXPECT_EQ(summary, nullptr);
        if (c.line) {
            auto messages = diag_->Messages();
            std::vector<std::string> fresh(messages.begin() + static_cast<long>(before), messages.end());
            EXPECT_NE(std::find(fresh.begin(), fresh.end(), c.line), fresh.end()) << Diag();
        }
    }
}

TEST_F(UserInfo, ServiceUnreachableIsMinusOne) {
    fake_.reset();  // nothing listens now
    json_object* summary = reinterpret_cast<json_object*>(0x1);
    EXPECT_EQ(fsm_->GetUserInfo(&summary), -1);
    EXPECT_EQ(summary, nullptr);
    EXPECT_TRUE(DiagHas("Execption: ApiJsonRequest error")) << Diag();
    EXPECT_TRUE(DiagHas("ApiJsonRequest https://" SKYLOFT_RPC_HOST "/2/users/get_current_account error"));
}

class RevokeToken : public FakeTest {};

TEST_F(RevokeToken, RevokesAndReportsLaterFailure) {
    EXPECT_EQ(fsm_->Disable_Access_Token(), 0) << Diag();
    EXPECT_NE(fake_->TokenState(acct_.accessToken), "valid");
    EXPECT_EQ(fsm_->str_access_token, acct_.accessToken);  // the stored copy is the caller's business
    EXPECT_EQ(fsm_->Disable_Access_Token(), -1);
    EXPECT_NE(Diag().find("Error msg {"), std::string::npos) << Diag();
}

TEST_F(RevokeToken, NonJsonAnswerCountsAsSuccess) {
    Fault(RespondFault("/2/auth/token/revoke", "", 200));
    EXPECT_EQ(fsm_->Disable_Access_Token(), 0);
    Fault(RespondFault("/2/auth/token/revoke", "<html>oops</html>", 500, "text/html"));
    EXPECT_EQ(fsm_->Disable_Access_Token(), 0);
}

TEST_F(RevokeToken, UnreachableIsMinusOne) {
    fake_.reset();
    EXPECT_EQ(fsm_->Disable_Access_Token(), -1);
}

class RequestLayer : public FakeTest {};

TEST_F(RequestLayer, EmptyBodyGoesAsJsonNull) {
    json_object* doc = fsm_->ApiJsonRequest(dbx::RpcUrl(kAccount), "");
    ASSERT_NE(doc, nullptr) << Diag();
    EXPECT_NE(dbx::Member(doc, "email"), nullptr);
    json_object_put(doc);
    skytest::JsonPtr log = fake_->Log();
    ASSERT_EQ(json_object_array_length(log.get()), 1u);
    json_object* rec = json_object_array_get_idx(log.get(), 0);
    EXPECT_EQ(skytest::JsonStr(rec, "content_type"), "application/json");
    EXPECT_EQ(skytest::JsonStr(rec, "auth"), "bearer");
    EXPECT_EQ(skytest::JsonInt(rec, "status"), 200);
}

TEST_F(RequestLayer, ErrorStatusWithJsonBodyGivesTheDocument) {
    json_object* doc = fsm_->ApiJsonRequest(dbx::RpcUrl("/2/files/get_metadata"), dbx::PathArgument("/nope"));
    ASSERT_NE(doc, nullptr) << Diag();
    EXPECT_EQ(std::string(dbx::StringMember(doc, "error_summary")).rfind("path/not_found", 0), 0u) << dbx::JsonText(doc);
    json_object_put(doc);
}

TEST_F(RequestLayer, NonJsonBodyGivesNullWithoutThrow) {
    Fault(RespondFault(kAccount, "Bad Gateway", 502, "text/plain"));
    json_object* doc = reinterpret_cast<json_object*>(0x1);
    EXPECT_NO_THROW(doc = fsm_->ApiJsonRequest(dbx::RpcUrl(kAccount), ""));
    EXPECT_EQ(doc, nullptr);
}

TEST_F(RequestLayer, StalledServiceIsAbandoned) {
    Fault(R"({"kind":"stall","endpoint":"/2/users/get_current_account","seconds":200})");
    auto start = std::chrono::steady_clock::now();
    std::string thrown;
    try {
        json_object_put(fsm_->ApiJsonRequest(dbx::RpcUrl(kAccount), ""));
    } catch (const std::string& e) {
        thrown = e;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(thrown, "ApiJsonRequest error");
    EXPECT_GE(seconds, 60.0);
    EXPECT_LT(seconds, 100.0);
}

}  // namespace
