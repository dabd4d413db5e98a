// The remote tree from the service's listing: a full recursive listing of
// the account, or the changes since a stored cursor applied to the tree
// the caller keeps. Either is all or nothing: a listing that fails on its
// tenth page leaves the tree and the cursor as they were, so a move whose
// deletion came on one page and whose addition on the next is never seen
// half (as a deletion).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "remote_delta.h"
#include "tree.h"

class DropboxFile;
class DropboxFSM;

namespace sky::sync {

enum class RemoteScanStatus : uint8_t {
    Ok,
    Reset,   // the cursor is no longer valid: list the account again from scratch
    Failed,  // nothing changed; `error` and `str_error` say why
};
const char* RemoteScanStatusName(RemoteScanStatus status);

struct RemoteScanResult {
    RemoteScanStatus status = RemoteScanStatus::Ok;
    // For Failed, the client's result: -11 try again later (rate limit,
    // the service's fault), -126 token missing or expired, -2 the listed
    // folder does not exist, -22 refused, -1 no answer.
    int error = 0;
    std::string str_error;
    std::string cursor;    // Ok: the cursor to store for the next continuation
    uint64_t pages = 0;
    uint64_t entries = 0;  // entries the service sent
    RemoteDelta delta;     // continuations only
    // Entries the client could not read, left as the tree had them: their
    // count and the path_lower of the first of them.
    uint64_t unreadable = 0;
    std::vector<std::string> unreadable_paths;
};

// The node of an entry the service sent (a folder's has no size).
RemoteNode RemoteNodeOf(const DropboxFile& entry);

// The whole account (or the folder `path`, "/" for all), recursively. On
// Ok `tree` is replaced by the listing, but for what it held where an
// entry could not be read; otherwise it is left alone. A listing that runs
// past `max_entries` (0: the client's bound) fails: a service whose pages
// never end would be listed for ever.
RemoteScanResult ListRemote(DropboxFSM& fsm, RemoteTree& tree, const std::string& path = "/",
                            uint64_t max_entries = 0);

// The changes since `cursor`, applied to `tree` on Ok (files and folders
// as they are now, deleted entries with everything below them; a move is
// a deletion and an addition with the same id; an entry that cannot be
// read changes nothing). On Reset and Failed the tree is left alone.
RemoteScanResult ContinueRemote(DropboxFSM& fsm, const std::string& cursor, RemoteTree& tree,
                                uint64_t max_entries = 0);

}  // namespace sky::sync
