// Paged folder listing: one page held at a time, entries parsed as reached.
#include <utility>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "exclusion.h"

using namespace dbx;

namespace dbx {

// Walks a remote folder entry by entry over paged answers. List builds a DropboxFileList, whose
// constructor fetches the first page and steps onto the first entry; the caller then reads
// GetFileInfo and calls Next while HasNext holds. Next takes entries from the held page through
// TakeEntry and swaps in another through RequestNewList when they run out. The entries array is
// borrowed from its page, so the page must live as long as the array is used.
ListPage ReadListPage(json_object* pPage) {
    // Members of another type count as missing.
    const char* cursor = StringMember(pPage, "cursor");
    if (!cursor) DBX_THROW("Miss cursor");
    json_object* has_more = TypedMember(pPage, "has_more", json_type_boolean);
    if (!has_more) DBX_THROW("Miss has_more");
    json_object* entries = TypedMember(pPage, "entries", json_type_array);
    if (!entries) DBX_THROW("Miss entries");
    return ListPage{cursor, static_cast<bool>(json_object_get_boolean(has_more)), entries};
}

std::string ListArgument(std::string str_path, bool bRecursive) {
    if (str_path == "/") str_path.clear();  // the service names the top folder ""
    JsonPtr arg(json_object_new_object());
    json_object_object_add(arg.get(), "path",
                           json_object_new_string_len(str_path.data(), static_cast<int>(str_path.size())));
    json_object_object_add(arg.get(), "recursive", json_object_new_boolean(bRecursive));
    return json_object_to_json_string(arg.get());
}

std::string ContinueArgument(const std::string& str_cursor) {
    JsonPtr arg(json_object_new_object());
    json_object_object_add(arg.get(), "cursor",
                           json_object_new_string_len(str_cursor.data(), static_cast<int>(str_cursor.size())));
    return json_object_to_json_string(arg.get());
}

}  // namespace dbx

json_object* DropboxFSM::list_folder(std::string str_path, bool bRecursive) {
    return ApiJsonRequest(RpcUrl("/2/files/list_folder"), ListArgument(std::move(str_path), bRecursive));
}

json_object* DropboxFSM::list_folder_continue(std::string str_cursor) {
    return ApiJsonRequest(RpcUrl("/2/files/list_folder/continue"), ContinueArgument(str_cursor));
}

// Null means a null path, a failed first request or an unreadable first entry. An empty folder
// still gives a list, with HasNext false at once. The caller deletes the list, and this manager
// must outlive it because the list sends its requests through it.
DropboxFileList* DropboxFSM::List(const char* pszPath, std::string str_cursor, bool bRecursive) {
    if (!pszPath) return nullptr;
    auto* pList = new DropboxFileList(pszPath, str_cursor, bRecursive, this);
    if (pList->IsVaild()) return pList;
    delete pList;
    return nullptr;
}

DropboxFileList* DropboxFSM::List(const char* pszPath) { return List(pszPath, "", false); }

DropboxFileList::DropboxFileList(const char* pszPath, std::string str_cur, bool bRecur, DropboxFSM* pDropbox)
    : pDropboxFSM(pDropbox),
      pFileInfo(nullptr),
      pJsonList(nullptr),
      pJsonEntries(nullptr),
      str_cursor(std::move(str_cur)),
      str_dirpath(pszPath ? pszPath : ""),
      bIsValid(false),
      bRecursive(bRecur),
      bHasMore(false),
      iIdx(0) {
    if (RequestNewList() == 0 && Next() == 0) bIsValid = true;
}

DropboxFileList::~DropboxFileList() {
    delete pFileInfo;
    // pJsonEntries is not released on its own, since it is part of this page.
    json_object_put(pJsonList);
}

bool DropboxFileList::HasNext() { return pFileInfo != nullptr; }
DropboxFile* DropboxFileList::GetFileInfo() { return pFileInfo; }
bool DropboxFileList::IsVaild() { return bIsValid; }
std::string DropboxFileList::GetCursor() { return str_cursor; }

size_t DropboxFileList::EntryCount() { return pJsonEntries ? json_object_array_length(pJsonEntries) : 0; }

// True when the following Next has to go to the network because the held page is used up and the
// service announced more.
bool DropboxFileList::NeedRequest() {
    return pJsonList && bHasMore && static_cast<size_t>(iIdx) >= EntryCount();
}

int DropboxFileList::RequestNewList() {
    JsonPtr page;
    try {
        // The cursor decides the call: empty starts a listing, anything else resumes one, so a
        // caller can pass a saved cursor to List.
        page.reset(str_cursor.empty() ? pDropboxFSM->list_folder(str_dirpath, bRecursive)
                                      : pDropboxFSM->list_folder_continue(str_cursor));
        ListPage read = ReadListPage(page.get());
        // Reached only once the page has proved complete, so a failed request leaves the old page,
        // cursor and index as they were.
        str_cursor = read.pszCursor;
        bHasMore = read.bHasMore;
        pJsonEntries = read.pEntries;
    } catch (const std::string&) {
        bIsValid = false;
        return -1;
    }
    json_object_put(pJsonList);
    pJsonList = page.release();
    iIdx = 0;
    return 0;
}

int DropboxFileList::TakeEntry(bool bFromHeldPage) {
    json_object* pEntry = json_object_array_get_idx(pJsonEntries, static_cast<size_t>(iIdx));
    // Advances before parsing, so an unreadable or excluded entry is not met again. The result is
    // 0 with pFileInfo set, 1 for an excluded entry, or Parse's failure code.
    ++iIdx;
    std::unique_ptr<DropboxFile> entry(new DropboxFile(pDropboxFSM));
    int rc = entry->Parse(pEntry, DropboxFile::Type_Unknow);
    if (rc != 0) {
        if (bFromHeldPage) SKY_DIAG("Get Next error\n");
        return rc;
    }
    if (IsFileExcluded(entry.get())) {
        SKY_DIAG("Ignore #Recycle folder\n");
        return 1;
    }
    pFileInfo = entry.release();
    return 0;
}

int DropboxFileList::Next() {
    for (;;) {
        // The previous entry dies here, so a pointer from GetFileInfo is good only until the next
        // call. HasNext is false after an error as well as at the end; only the return value tells
        // them apart.
        delete pFileInfo;
        pFileInfo = nullptr;
        if (!pJsonList) {
            SKY_DIAG("NULL == pJsonList\n");
            return -1;
        }
        int rc;
        if (static_cast<size_t>(iIdx) < EntryCount()) {
            rc = TakeEntry(true);
        } else if (bHasMore) {
            rc = RequestNewList();
            // Goes round again because a page may be empty and still announce more.
            if (rc == 0) continue;
        } else if (!bRecursive) {
            return 0;
        } else {
            // A recursive listing ends with a follow-up page that is empty.
            rc = RequestNewList();
            if (rc != 0) return rc;
            if (EntryCount() == 0) return 0;
            rc = TakeEntry(false);
        }
        // 1 marks an excluded entry, so the loop moves on; success and failures go to the caller.
        if (rc != 1) return rc;
    }
}
