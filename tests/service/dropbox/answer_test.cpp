// What ApiJsonRequest says about the service's answer, against the fake:
// the status, the error's tags and the wait it asks for reach the caller,
// and the document comes back as it always has.
#include <string>

#include "dbx_internal.h"
#include "errors.h"
#include "fake_fixture.h"

namespace {

using dbx::AnswerKind;
using dbxtest::FakeTest;
using dbxtest::RespondFault;

const char kAccount[] = "/2/users/get_current_account";
const char kMeta[] = "/2/files/get_metadata";

struct AnswerCase {
    const char* what;
    std::string fault;  // "" for none
    const char* endpoint;
    std::string arg;
    long status;
    AnswerKind kind;
    const char* tag_path;
    int64_t retry_after_ms;
    bool document;  // a document comes back (else null: the body is no JSON)
};

std::vector<AnswerCase> Cases() {
    return {
        {"success", "", kAccount, "", 200, AnswerKind::Ok, "", -1, true},
        {"route error of the service", "", kMeta, dbx::PathArgument("/nope"), 409, AnswerKind::RouteError,
         "path/not_found", -1, true},
        {"argument refused", "", kMeta, R"({"path":"/a","bogus":1})", 400, AnswerKind::BadRequest, "", -1, false},
        {"expired token", R"({"kind":"expired_token","endpoint":"/2/users/get_current_account"})", kAccount, "", 401,
         AnswerKind::AuthExpired, "expired_access_token", -1, true},
        {"rate limit, document",
         R"({"kind":"rate_limit","endpoint":"/2/users/get_current_account","retry_after":7,"reason":"too_many_write_operations"})",
         kAccount, "", 429, AnswerKind::RateLimited, "", 7000, true},
        {"rate limit, plain text",
         R"({"kind":"rate_limit","endpoint":"/2/users/get_current_account","retry_after":3,"format":"text"})",
         kAccount, "", 429, AnswerKind::RateLimited, "", 3000, false},
        {"Retry-After header before the document's",
         R"({"kind":"respond","endpoint":"/2/users/get_current_account","status":429,"headers":{"Retry-After":"11"},"body":"{\"error\":{\"retry_after\":99}}"})",
         kAccount, "", 429, AnswerKind::RateLimited, "", 11000, true},
        {"server error", R"({"kind":"server_error","endpoint":"/2/users/get_current_account","status":503})",
         kAccount, "", 503, AnswerKind::ServerError, "", -1, false},
    };
}

class Answer : public FakeTest {};

TEST_F(Answer, StatusTagsAndWaitReachTheCaller) {
    for (const AnswerCase& c : Cases()) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.fault);
        fake_->ClearFaults();
        if (!c.fault.empty()) Fault(c.fault);
        dbx::ServiceAnswer answer;
        dbx::JsonPtr doc(fsm_->ApiJsonRequest(dbx::RpcUrl(c.endpoint), c.arg, answer));
        EXPECT_EQ(doc != nullptr, c.document) << dbx::JsonText(doc.get());
        EXPECT_EQ(answer.iStatus, c.status);
        EXPECT_STREQ(dbx::AnswerKindName(answer.kind), dbx::AnswerKindName(c.kind));
        EXPECT_EQ(answer.error.str_tag_path, c.tag_path);
        EXPECT_EQ(answer.iRetryAfterMs, c.retry_after_ms);
        EXPECT_EQ(answer.str_plain.empty(), c.document) << answer.str_plain;
    }
}

TEST_F(Answer, RateLimitReasonIsKept) {
    Fault(R"({"kind":"rate_limit","endpoint":"/2/users/get_current_account","reason":"too_many_write_operations"})");
    dbx::ServiceAnswer answer;
    dbx::JsonPtr doc(fsm_->ApiJsonRequest(dbx::RpcUrl(kAccount), "", answer));
    EXPECT_EQ(answer.error.str_reason, "too_many_write_operations");
    EXPECT_TRUE(dbx::DecideRetry(answer, 1, 0).bRetry);
}

TEST_F(Answer, NoServiceIsATransportFailureBeforeTheThrow) {
    fake_.reset();
    dbx::ServiceAnswer answer;
    answer.kind = AnswerKind::Ok;
    answer.iStatus = 200;
    std::string thrown;
    try {
        json_object_put(fsm_->ApiJsonRequest(dbx::RpcUrl(kAccount), "", answer));
    } catch (const std::string& e) {
        thrown = e;
    }
    EXPECT_EQ(thrown, "ApiJsonRequest error");
    EXPECT_STREQ(dbx::AnswerKindName(answer.kind), "no answer");
    EXPECT_EQ(answer.iStatus, 0);
    EXPECT_FALSE(answer.str_plain.empty());
}

}  // namespace
