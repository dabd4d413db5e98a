// The classifier of the service's answers. The input is the answer: the
// status in its first two bytes, the Retry-After value up to the first
// newline, then the body; the retry rule is asked about the result.
#include <cstdint>
#include <cstring>
#include <string>

#include "errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    long status = (data[0] << 8 | data[1]) % 700;
    const char* rest = reinterpret_cast<const char*>(data + 2);
    size_t left = size - 2;
    const char* newline = static_cast<const char*>(memchr(rest, '\n', left));
    size_t header = newline ? static_cast<size_t>(newline - rest) : 0;
    std::string retry_after(rest, header);
    std::string body = newline ? std::string(newline + 1, left - header - 1) : std::string(rest, left);
    dbx::ServiceAnswer answer = dbx::ClassifyAnswer(status, retry_after, body);
    (void)dbx::TokenMissingOrExpired(answer.error);
    (void)answer.error.TagPathStartsWith("path/conflict");
    dbx::RetryDecision decision = dbx::DecideRetry(answer, static_cast<int>(size % 40), size);
    if (decision.iDelayMs < 0) __builtin_trap();
    return 0;
}
