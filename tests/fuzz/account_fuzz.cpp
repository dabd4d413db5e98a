// The account and space documents of the account summary. The input holds
// both, split at the first NUL byte (no NUL: the same text twice).
#include <json-c/json.h>

#include <cstring>

#include "dbx_internal.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    size_t first = nul ? static_cast<size_t>(nul - data) : size;
    json_object* account = fuzz::ParseAnswer(data, first);
    json_object* space = nul ? fuzz::ParseAnswer(nul + 1, size - first - 1) : fuzz::ParseAnswer(data, size);
    if (dbx::CheckAccountDocument(account) == 0 && dbx::CheckSpaceDocument(space) == 0) {
        json_object* summary = dbx::BuildUserSummary(account, space);
        json_object_put(account);
        json_object_put(space);
        account = space = nullptr;
        // The summary alone keeps the shared values now.
        (void)json_object_to_json_string(summary);
        json_object_put(summary);
    }
    json_object_put(account);
    json_object_put(space);
    return 0;
}
