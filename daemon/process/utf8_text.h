// Text that must be UTF-8 (JSON answers) made from bytes that may not be
// (local names hold whatever bytes the disk has).
#pragma once

#include <string>
#include <string_view>

namespace sky::sync {

// The bytes with every one that does not belong to a well-formed UTF-8
// sequence (stray continuation bytes, cut or overlong sequences,
// surrogates, values above U+10FFFF) replaced by U+FFFD.
std::string ValidUtf8(std::string_view bytes);

}  // namespace sky::sync
