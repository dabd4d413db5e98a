// Fills the remote tree from listing pages. Every page is fetched before
// anything is applied: the tree changes only once the service has said
// there is no more, so a failure on any page changes nothing.
#include "remote_scan.h"

#include <cerrno>
#include <functional>

#include "dropbox_api_v2.h"

namespace sky::sync {

namespace {

struct Change {
    bool deleted;
    RemoteNode node;  // of a deletion, only path_lower counts
};

// Pages until the service has no more; the cursor moves on with each.
int AllPages(DropboxFSM& fsm, const std::string& path, std::string& cursor, uint64_t max_entries,
             RemoteScanResult& result, const std::function<int(DropboxFile&)>& each_entry) {
    DropboxFSM::ListingTally tally;
    if (max_entries > 0) tally.iMaxEntries = max_entries;
    for (bool more = true; more;) {
        int rc = fsm.ListFolderPage(path, true, cursor, more, each_entry, result.str_error, &tally);
        if (rc != 0) return rc;
        ++result.pages;
    }
    result.unreadable = tally.iUnreadable;
    result.unreadable_paths = std::move(tally.unreadable);
    // Those not told by name could not be kept as they were.
    if (result.unreadable > result.unreadable_paths.size()) {
        result.str_error = "too many entries of the listing cannot be read";
        return -EBADMSG;
    }
    return 0;
}

// What the tree held where the listing had an entry it could not read
// stays: a hole there would read as a deletion.
void KeepUnreadable(const RemoteTree& tree, const std::vector<std::string>& paths, RemoteTree& listed) {
    for (const std::string& path : paths) {
        auto it = tree.find(path);
        if (it != tree.end()) listed.insert(*it);
    }
}

void Fail(RemoteScanResult& result, int rc) {
    result.status = rc == -ESTALE ? RemoteScanStatus::Reset : RemoteScanStatus::Failed;
    result.error = rc;
    result.cursor.clear();
    result.delta = RemoteDelta();
}

}  // namespace

RemoteNode RemoteNodeOf(const DropboxFile& entry) {
    RemoteNode node;
    node.id = entry.str_id;
    node.path_display = entry.str_display_path.empty() ? entry.str_path : entry.str_display_path;
    node.path_lower = entry.str_lower_path;
    node.kind = entry.type == DropboxFile::Type_Folder ? NodeKind::Folder : NodeKind::File;
    node.rev = entry.str_rev;
    node.content_hash = entry.str_content_hash;
    node.size = node.kind == NodeKind::File ? entry.iSize : 0;
    node.server_modified = entry.tSTime;
    return node;
}

RemoteScanResult ListRemote(DropboxFSM& fsm, RemoteTree& tree, const std::string& path, uint64_t max_entries) {
    RemoteScanResult result;
    RemoteTree listed;
    int rc = AllPages(fsm, path, result.cursor, max_entries, result, [&](DropboxFile& entry) {
        ++result.entries;
        if (entry.type == DropboxFile::Type_Deleted) return 0;  // a full listing has nothing to delete from
        ApplyUpsert(listed, RemoteNodeOf(entry), nullptr);
        return 0;
    });
    if (rc != 0) {
        Fail(result, rc);
        return result;
    }
    KeepUnreadable(tree, result.unreadable_paths, listed);
    tree.swap(listed);
    return result;
}

RemoteScanResult ContinueRemote(DropboxFSM& fsm, const std::string& cursor, RemoteTree& tree,
                                uint64_t max_entries) {
    RemoteScanResult result;
    if (cursor.empty()) {
        Fail(result, -EINVAL);
        result.str_error = "no cursor";
        return result;
    }
    result.cursor = cursor;
    std::vector<Change> changes;
    int rc = AllPages(fsm, "", result.cursor, max_entries, result, [&](DropboxFile& entry) {
        ++result.entries;
        changes.push_back(Change{entry.type == DropboxFile::Type_Deleted, RemoteNodeOf(entry)});
        return 0;
    });
    if (rc != 0) {
        Fail(result, rc);
        return result;
    }
    for (Change& change : changes) {
        if (change.deleted) ApplyDeletion(tree, change.node.path_lower, &result.delta);
        else ApplyUpsert(tree, std::move(change.node), &result.delta);
    }
    return result;
}

const char* RemoteScanStatusName(RemoteScanStatus status) {
    switch (status) {
    case RemoteScanStatus::Ok: return "Ok";
    case RemoteScanStatus::Reset: return "Reset";
    case RemoteScanStatus::Failed: return "Failed";
    }
    return "?";
}

}  // namespace sky::sync
