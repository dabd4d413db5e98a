// The one owner of a json-c object: it puts its reference when it goes.
#pragma once

#include <json-c/json.h>

#include <memory>

namespace sky {

struct JsonPut {
    void operator()(json_object* p) const { json_object_put(p); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

}  // namespace sky
