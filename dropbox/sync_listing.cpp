// Listing pages for a tree the caller keeps (the sync engine's remote
// tree). Unlike DropboxFileList, which serves browsing, a page here tells a
// stale cursor apart from a failed request (the one means "list again from
// scratch", the other "try later"), keeps deleted entries and excluded
// names (what to leave out is the engine's decision), takes the service's
// display paths as they come (no metadata request per new folder), and
// leaves out an entry that cannot be read only where it names its place.
#include <algorithm>
#include <cerrno>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "sync_answers.h"

using namespace dbx;

namespace {

// An entry that names its place can be left out and told: the caller
// keeps what it knew there. One that does not would leave a hole nobody
// can see.
bool Skippable(json_object* pEntry, DropboxFSM::ListingTally* pTally) {
    const char* lower = StringMember(pEntry, DropboxFile::Key_Path_Lower);
    if (!lower || lower[0] != '/') return false;
    SKY_DIAG("unreadable entry skipped: %s\n", lower);
    if (!pTally) return true;
    ++pTally->iUnreadable;
    if (pTally->unreadable.size() < DropboxFSM::ListingTally::kUnreadableKept) pTally->unreadable.push_back(lower);
    return true;
}

int HandEntries(json_object* pEntries, const std::function<int(DropboxFile&)>& fnEntry,
                DropboxFSM::ListingTally* pTally, std::string& str_error) {
    size_t n = json_object_array_length(pEntries);
    if (pTally && n > pTally->iMaxEntries - std::min(pTally->iEntries, pTally->iMaxEntries)) {
        str_error = "the listing runs past " + std::to_string(pTally->iMaxEntries) + " entries";
        SKY_DIAG("%s\n", str_error.c_str());
        return -EOVERFLOW;
    }
    if (pTally) pTally->iEntries += n;
    for (size_t i = 0; i < n; ++i) {
        json_object* pEntry = json_object_array_get_idx(pEntries, i);
        // No manager: the entry keeps the display path the service sent.
        DropboxFile entry(nullptr);
        if (entry.Parse(pEntry, DropboxFile::Type_Unknow) != 0) {
            if (Skippable(pEntry, pTally)) continue;
            str_error = "Unreadable entry in listing page";
            return -1;
        }
        int rc = fnEntry(entry);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int DropboxFSM::ListFolderPage(const std::string& str_path, bool bRecursive, std::string& str_cursor,
                               bool& bHasMore, const std::function<int(DropboxFile&)>& fnEntry,
                               std::string& str_error, ListingTally* pTally) {
    if (!fnEntry) return -EINVAL;
    // A listing of many pages ends between them as within one.
    auto aborted = [&] { return pAbortRequests && pAbortRequests->load(); };
    if (aborted()) {
        str_error = "aborted";
        return -ECANCELED;
    }
    JsonPtr page;
    ServiceAnswer read;
    try {
        page.reset(str_cursor.empty()
                       ? ApiJsonRequest(RpcUrl("/2/files/list_folder"), ListArgument(str_path, bRecursive), read)
                       : ApiJsonRequest(RpcUrl("/2/files/list_folder/continue"), ContinueArgument(str_cursor), read));
    } catch (const std::string& e) {
        str_error = aborted() ? "aborted" : e;
        return aborted() ? -ECANCELED : -1;
    }
    const char* cursor = StringMember(page.get(), "cursor");
    json_object* has_more = TypedMember(page.get(), "has_more", json_type_boolean);
    json_object* entries = TypedMember(page.get(), "entries", json_type_array);
    if (read.kind != AnswerKind::Ok || !cursor || !has_more || !entries) {
        str_error = SyncRouteText(read);
        SKY_DIAG("listing page %s\n", str_error.c_str());
        return SyncRouteResult(read);
    }
    int rc = HandEntries(entries, fnEntry, pTally, str_error);
    if (rc != 0) return rc;
    str_cursor = cursor;
    bHasMore = json_object_get_boolean(has_more);
    return 0;
}
