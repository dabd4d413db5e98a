// Shared by the fuzz targets: the fuzzer's bytes as the text the client
// would have received, parsed the way the client parses answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plinth.h"

namespace fuzz {

inline json_object* ParseAnswer(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    return Json_From_String(text.c_str());
}

}  // namespace fuzz
