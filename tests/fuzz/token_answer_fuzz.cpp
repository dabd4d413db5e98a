// The token endpoint's answer as it is read at login and at refresh: any
// bytes give 0 or -129, never a crash or a leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "oauth_token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Token_Answer answer;
    int rc = Parse_Token_Answer(std::string(reinterpret_cast<const char*>(data), size), answer);
    if (rc != 0 && rc != -129) abort();
    return 0;
}
