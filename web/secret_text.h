// Random tokens, and text that must not outlive its use.
#pragma once

#include <string>

namespace sky::web {

// `bytes` random bytes from the kernel as lower-case hex; "" when the
// kernel gave none (the caller refuses to go on).
std::string RandomHex(size_t bytes);

// Equal without telling where two tokens first differ.
bool SameToken(const std::string& a, const std::string& b);

// Overwrites a string's bytes before it is dropped.
void Wipe(std::string& s);

}  // namespace sky::web
