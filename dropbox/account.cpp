// Who the account is, how much room it has, and revoking the token.
#include <cerrno>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"

using namespace dbx;

namespace {

// 0 when the document carries no "error"; else -126 or -1 (logged).
int ErrorResult(json_object* pDoc) {
    ServiceError error = ReadServiceError(pDoc);
    if (!error.bPresent) return 0;
    SKY_DIAG("Errnor %s\n", error.str_error_text.c_str());
    // Callers hand this code on unchanged, so a refused token stays distinct from other service
    // errors all the way up to the caller of GetUserInfo.
    return TokenMissingOrExpired(error) ? kTokenRefused : -1;
}

// An integer member (json-c keeps integers apart from doubles and strings).
bool IntMember(json_object* pObj, const char* pszKey, json_object** ppValue) {
    *ppValue = TypedMember(pObj, pszKey, json_type_int);
    return *ppValue != nullptr;
}

// A fetch that may throw; null for a throw as for a non-JSON answer, with
// the throw told apart by *pbThrown.
JsonPtr Fetch(DropboxFSM& fsm, json_object* (DropboxFSM::*call)(), bool* pbThrown) {
    *pbThrown = false;
    try {
        return JsonPtr((fsm.*call)());
    } catch (const std::string&) {
        *pbThrown = true;
        return nullptr;
    }
}

// Adds a member of another document, sharing it (one more reference).
void AddShared(json_object* pTo, const char* pszKey, json_object* pValue) {
    // json_object_object_add takes over one reference, so the extra one from json_object_get lets
    // the source document and pTo be released independently. Without it the member would be
    // released twice.
    json_object_object_add(pTo, pszKey, json_object_get(pValue));
}

}  // namespace

namespace dbx {

int CheckAccountDocument(json_object* pAccount) {
    if (!pAccount) {
        SKY_DIAG("Null Json\n");
        return -1;
    }
    // Looked at before the members: an error document would otherwise end as missing fields with
    // -1, and the refused token's code would be lost.
    if (int rc = ErrorResult(pAccount)) return rc;
    json_object* pName = TypedMember(pAccount, "name", json_type_object);
    if (!pName || !StringMember(pName, "display_name") || !StringMember(pAccount, "email")) {
        SKY_DIAG("Miss Json\n");
        return -1;
    }
    return 0;
}

int CheckSpaceDocument(json_object* pSpace) {
    if (!pSpace) {
        SKY_DIAG("Null Json\n");
        return -1;
    }
    if (int rc = ErrorResult(pSpace)) return rc;
    json_object* pValue = nullptr;
    json_object* pAllocation = TypedMember(pSpace, "allocation", json_type_object);
    // Only the presence and type of both figures matter here; pValue is overwritten and not used.
    // BuildUserSummary reads them again.
    if (!pAllocation || !IntMember(pAllocation, "allocated", &pValue) || !IntMember(pSpace, "used", &pValue)) {
        SKY_DIAG("Miss Json@quota_info\n");
        return -1;
    }
    return 0;
}

// Expects documents that passed the two checks above, as it tests nothing itself. The caller owns
// the returned object, which stays valid after both sources are released.
json_object* BuildUserSummary(json_object* pAccount, json_object* pSpace) {
    json_object* pQuota = Member(Member(pSpace, "allocation"), "allocated");
    json_object* pUsed = Member(pSpace, "used");
    int64_t iQuota = json_object_get_int64(pQuota);
    int64_t iUsed = json_object_get_int64(pUsed);
    json_object* pSummary = json_object_new_object();
    AddShared(pSummary, "name", Member(Member(pAccount, "name"), "display_name"));
    AddShared(pSummary, "email", Member(pAccount, "email"));
    AddShared(pSummary, "quota", pQuota);
    AddShared(pSummary, "normal", pUsed);
    // Wraps rather than overflows on absurd figures.
    int64_t iAvailable = static_cast<int64_t>(static_cast<uint64_t>(iQuota) - static_cast<uint64_t>(iUsed));
    // Goes negative when more is used than allocated: 2000 allocated and 2500 used give -500.
    json_object_object_add(pSummary, "available", json_object_new_int64(iAvailable));
    json_object_object_add(pSummary, "link", json_object_new_string(SKYLOFT_WEB_HOME));
    return pSummary;
}

}  // namespace dbx

// The caller owns the result, and a failure may arrive as a thrown std::string; GetUserInfo goes
// through Fetch to handle both.
json_object* DropboxFSM::get_current_account() {
    return ApiJsonRequest(RpcUrl("/2/users/get_current_account"), "");
}

json_object* DropboxFSM::get_space_usage() { return ApiJsonRequest(RpcUrl("/2/users/get_space_usage"), ""); }

int DropboxFSM::GetUserInfo(json_object** ppJsonUserInfo) {
    if (!ppJsonUserInfo) return 22;
    *ppJsonUserInfo = nullptr;
    bool bThrown = false;
    JsonPtr account = Fetch(*this, &DropboxFSM::get_current_account, &bThrown);
    if (bThrown) return -1;
    // Checked before the space usage is asked for, so a refused token or an incomplete account
    // answer ends here without a second request.
    if (int rc = CheckAccountDocument(account.get())) return rc;
    JsonPtr space = Fetch(*this, &DropboxFSM::get_space_usage, &bThrown);
    if (bThrown) return -1;
    if (int rc = CheckSpaceDocument(space.get())) return rc;
    *ppJsonUserInfo = BuildUserSummary(account.get(), space.get());
    return 0;
}

// Gives -1 for a thrown string and for a service error alike; unlike GetUserInfo, it does not
// single out a refused token.
int DropboxFSM::Disable_Access_Token() {
    JsonPtr answer;
    try {
        answer.reset(ApiJsonRequest(RpcUrl("/2/auth/token/revoke"), ""));
    } catch (const std::string&) {
        return -1;
    }
    if (!ReadServiceError(answer.get()).bPresent) return 0;
    SKY_DIAG("Error msg %s\n", JsonPretty(answer.get()));
    return -1;
}
