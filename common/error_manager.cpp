/*
 * Files each error under its info string in two maps, one for the latest error and one for a
 * running count. Adding overwrites the first and increments the second, while the queries compare
 * the count with kFailingAbove. The resets erase from both maps together, so an item that fails
 * again afterwards starts counting from one. Every method of the manager that touches the maps
 * holds the one mutex.
 */
#include "error_manager.h"

#include <json-c/json.h>

#include <algorithm>
#include <cinttypes>
#include <utility>

#include "diag.h"
#include "lock.h"

namespace {

// The comparison is strict: counts of 1 and 2 are not yet failing, 3 is.
const int kFailingAbove = 2;
const size_t kMaxListed = 100;

}  // namespace

Error::Error() : iSize(0), tTime(time(nullptr)) {}

Error::Error(std::string type, std::string id, std::string info, std::string msg, int64_t size)
    : str_type(std::move(type)),
      str_id(std::move(id)),
      str_info(std::move(info)),
      str_errormsg(std::move(msg)),
      iSize(size),
      tTime(time(nullptr)) {}

void Error::Print() {
    SKY_DIAG("\nType: %s\nID: %s\nInfo: %s\nMsg: %s\nSize: %" PRId64 "\n", str_type.c_str(), str_id.c_str(),
             str_info.c_str(), str_errormsg.c_str(), iSize);
}

json_object* Error::toJson() {
    json_object* obj = json_object_new_object();
    if (!obj) return nullptr;
    json_object_object_add(obj, "type", json_object_new_string(str_type.c_str()));
    json_object_object_add(obj, "id", json_object_new_string(str_id.c_str()));
    json_object_object_add(obj, "info", json_object_new_string(str_info.c_str()));
    json_object_object_add(obj, "msg", json_object_new_string(str_errormsg.c_str()));
    json_object_object_add(obj, "size", json_object_new_int64(iSize));
    return obj;
}

ErrorManager::ErrorManager() { Lock::Init(&mutex); }

ErrorManager::~ErrorManager() { pthread_mutex_destroy(&mutex); }

// `info` is copied into the error rather than moved, since it is still needed below as the key of
// both maps.
void ErrorManager::Add(std::string type, std::string id, std::string info, std::string msg, int64_t size) {
    Lock guard(mutex);
    Error error(std::move(type), std::move(id), info, std::move(msg), size);
    SKY_DIAG("AddError ID %s\n", error.str_id.c_str());
    SKY_DIAG("AddError Info %s\n", info.c_str());
    mapIdError[info] = std::move(error);
    ++mapIdCount[info];
}

void ErrorManager::AddLasting(std::string type, std::string id, std::string info, std::string msg, int64_t size) {
    // Add locks the same mutex again on this thread, so the mutex has to be recursive.
    Lock guard(mutex);
    Add(std::move(type), std::move(id), info, std::move(msg), size);
    int& count = mapIdCount[info];
    // Raises a low count without lowering a high one: a first record goes from 1 to 3, while an
    // item already at 5 becomes 6 in Add and stays there.
    count = std::max(count, kFailingAbove + 1);
}

// Takes the lock even for the emptiness test: reading a map's size while
// another thread inserts is a data race.
bool ErrorManager::HasError() {
    Lock guard(mutex);
    if (mapIdError.empty()) return false;
    for (const auto& entry : mapIdCount)
        if (entry.second > kFailingAbove) return true;
    return false;
}

// Looks the item up with find, so asking about an unknown one does not insert a zero count.
bool ErrorManager::Check(std::string info) {
    Lock guard(mutex);
    auto it = mapIdCount.find(info);
    return it != mapIdCount.end() && it->second > kFailingAbove;
}

// Prints every recorded error, including those of items still below the failing threshold.
void ErrorManager::List() {
    Lock guard(mutex);
    for (auto& entry : mapIdError) entry.second.Print();
}

json_object* ErrorManager::GetJsonList() {
    Lock guard(mutex);
    json_object* array = json_object_new_array();
    if (!array) return nullptr;
    for (auto& entry : mapIdError) {
        // The limit is on errors already put in the array, so items passed over as not failing do
        // not use it up.
        if (json_object_array_length(array) >= kMaxListed) break;
        if (mapIdCount[entry.first] > kFailingAbove) json_object_array_add(array, entry.second.toJson());
    }
    return array;
}

void ErrorManager::ResetID(std::string str_id) {
    Lock guard(mutex);
    for (auto it = mapIdError.begin(); it != mapIdError.end();) {
        if (it->second.str_id != str_id) {
            ++it;
            continue;
        }
        // One id may stand on several items, hence the full scan. The count goes first, because
        // its key is read from the error that the next line destroys.
        mapIdCount.erase(it->second.str_info);
        it = mapIdError.erase(it);
        SKY_DIAG("ResetError ID %s\n", str_id.c_str());
    }
}

void ErrorManager::ResetInfo(std::string str_info) {
    Lock guard(mutex);
    auto it = mapIdError.find(str_info);
    if (it == mapIdError.end()) return;
    SKY_DIAG("ResetError INFO %s\n", str_info.c_str());
    mapIdCount.erase(str_info);
    mapIdError.erase(it);
}
