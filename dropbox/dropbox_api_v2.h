// The Dropbox API v2 client: the remote file-system manager, its entries and
// its folder listing. libcurl and json-c stay behind this header; json-c
// documents handed out are the caller's (json_object_put).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "fsmanagement.h"
#include "request_pacer.h"

struct json_object;
namespace dbx {
class PacedRequest;  // dbx_internal.h
}
namespace dbx {
class ContentFollower;  // content_follower.h
}
class BandwidthLimiter;
class ProgressStatus;
class DropboxFSM;

// The body of one upload request: a stretch of an open file.
struct Fragment_Status {
    FILE* fp;
    off64_t iStart;   // file offset where this request's body begins
    off64_t iLeng;    // body bytes not read yet; counts down
    off64_t iTotal;   // size of the whole file
    ProgressStatus* pPercent;  // may be null
};

// One entry of the account: a file, a folder or a deleted entry.
class DropboxFile : public File {
public:
    enum Info_Type { Type_Unknow = 0, Type_File = 1, Type_Folder = 2, Type_Deleted = 3 };

    static const char* const Key_Dot_Tag;
    static const char* const Key_ID;
    static const char* const Key_Name;
    static const char* const Key_Size;
    static const char* const Key_Client_Modified;
    static const char* const Key_Server_Modified;
    static const char* const Key_Rev;
    static const char* const Key_Path_Lower;
    static const char* const Key_Path_Display;
    static const char* const SZ_FM_TIME;
    static const char* const Key_Content_Hash;

    explicit DropboxFile(DropboxFSM* pDFSM);
    ~DropboxFile() override;

    const char* getName() override;
    long long getSize() override;
    time_t getTime() override;  // client-modified
    long long getModifiedTimeMS() override;
    const char* getParentPath() override;
    const char* getFullPath() override;
    const char* getID() override;  // the display path, as getFullPath
    bool isFolder() override;

    Info_Type getType();
    bool isRegularFile();    // anything but a deleted entry
    time_t getCreatedTime();  // server-modified

    // Fills the entry from one metadata document (which stays the caller's).
    // A type other than Type_Unknow is taken instead of the ".tag".
    // 0, -22 (no document), -1 (member missing or mistyped), or the failure
    // of resolving the parent's display path.
    int Parse(json_object* pJsonInfo, Info_Type d_type);

    DropboxFSM* pDropboxFSM;
    std::string str_path;
    std::string str_name;
    std::string str_parent;
    std::string str_lower_path;
    std::string str_display_path;
    std::string str_rev;
    std::string str_id;
    time_t tSTime;
    time_t tCTime;
    int64_t iSize;
    Info_Type type;
    // The service's "content_hash" of a file; empty when the document has none.
    std::string str_content_hash;

private:
    int ParseType(json_object* pJsonInfo, Info_Type d_type);
    int ParseNames(json_object* pJsonInfo);
    int ResolvePaths();
    int ParseFileMembers(json_object* pJsonInfo);
};

class DropboxFileList;

// The remote tree of one account.
class DropboxFSM : public FileSystemManager {
public:
    enum U_Mode { Default = 0, Add = 1, Overwrite = 2, Update = 3 };
    static const int64_t Upload_Append_Size = 10485760;

    // Shared by every transfer of the process, one per direction.
    static BandwidthLimiter uploadBL;
    static BandwidthLimiter downloadBL;

    DropboxFSM();
    explicit DropboxFSM(std::string str_token);
    ~DropboxFSM() override;
    DropboxFSM(const DropboxFSM&) = delete;
    DropboxFSM& operator=(const DropboxFSM&) = delete;

    // ---- requests and token
    void SetAccessToken(std::string str_token);
    // One RPC call: POST of a JSON text (empty: null) to a full address.
    // The answer document, or null when the body is not JSON; throws the
    // string "ApiJsonRequest error" when the request cannot be carried out.
    json_object* ApiJsonRequest(std::string str_url, std::string str_data);
    // The same call; `answer` also says what the service's answer means
    // (status, error tags, Retry-After), and before a throw that no HTTP
    // answer came.
    json_object* ApiJsonRequest(std::string str_url, std::string str_data, dbx::ServiceAnswer& answer);

    // ---- account, space, token
    json_object* get_current_account();
    json_object* get_space_usage();
    // 0 and {"name","email","quota","normal","available","link"}; 22 for a
    // null out-parameter; -126 when the token is missing or expired; -1.
    int GetUserInfo(json_object** ppJsonUserInfo);
    int Disable_Access_Token();

    // ---- entries and display-case paths
    json_object* get_metadata(std::string str_path);
    void SetCheckPathCase(bool bCheck);
    int GetPathFromLower(std::string str_lower_path, std::string& str_path);

    // ---- single-path operations
    int CleanTempFile(const char* pszFilePath) override;
    // 0, also when nothing is there; -126 (token missing or expired); -1.
    int Remove(const char* pszPath, std::string& str_error) override;
    int Mkdir(const char* pszDirPath, std::string& str_error) override;
    int GetFileInfo(const char* pszPath, FileInfo** ppFileInfo) override;
    int GetFileInfo(const char* pszPath, DropboxFile** ppFileInfo);
    int GetFileInfo(const char* pszPath, std::unique_ptr<DropboxFile>& upDropboxFile);
    std::unique_ptr<DropboxFile> GetFileInfo(const char* pszPath);
    json_object* create_folder(std::string str_path);
    json_object* _delete(std::string str_path);
    int SetTempDir(const char* pszDir);

    // ---- listing
    DropboxFileList* List(const char* pszPath, std::string str_cursor, bool bRecursive);
    DropboxFileList* List(const char* pszPath);
    json_object* list_folder(std::string str_path, bool bRecursive);
    json_object* list_folder_continue(std::string str_cursor);

    // ---- content transfers (content host); both throw "error " on failure
    // Sends pFStatus->iLeng bytes from pFStatus->fp; the JSON answer or null.
    json_object* ApiUploadRequest(std::string str_url, std::string str_data, Fragment_Status* pFStatus);
    // Writes the body into pFileDownload from its current position, asking
    // the service for the content from that offset on; the metadata of the
    // answer's result header, or null when it has none. A body longer than
    // the content listed there is refused (a throw), before its first byte
    // when its declared length says so; what is written is told to pFollower
    // (may be null).
    json_object* ApiDownloadRequest(std::string str_url, std::string str_data, FILE* pFileDownload,
                                    ProgressStatus* pProgress, dbx::ContentFollower* pFollower = nullptr);

    // ---- upload
    // 0 and the free bytes (negative over quota), or -1.
    int Check_Upload_Space(long long& iFreeSpace);
    json_object* upload(std::string str_path, U_Mode mode, bool bRename, FILE* pFileUpload,
                        ProgressStatus* pProgress);
    json_object* upload_session_start(Fragment_Status* pFStatus);
    json_object* upload_session_append(std::string str_session, Fragment_Status* pFStatus);
    json_object* upload_session_finish(std::string str_session, std::string str_path, U_Mode mode, bool bRename,
                                       Fragment_Status* pFStatus);
    // 0, -17 (conflict), -22 (other commit error), -28 (no space), -126
    // (token missing or expired), -1.
    int Put(const char* pszSourceFile, const char* pszFileID, bool bOverWrite, ProgressStatus* pPercent,
            std::unique_ptr<DropboxFile>* pupFileInfo, std::string& str_error);

    // ---- download
    json_object* download(std::string str_path, std::string str_rev, FILE* pFileDownload,
                          ProgressStatus* pProgress, dbx::ContentFollower* pFollower = nullptr);
    // 0 and the temporary file's path (free it) and entry; -126 (token
    // missing or expired), -EIO (the bytes that came are not the listed
    // content: its size or content hash differs) or -1. On 0 the entry's
    // str_content_hash is that of the file's bytes (the service's, checked;
    // computed when the service listed none).
    int Get(const char* pszFileID, ProgressStatus* pPercent, std::unique_ptr<DropboxFile>* pupFileInfo,
            char** ppszPath, std::string& str_error);

    // ---- sync routes: moves, cursors, long polls, commits on a base rev.
    // Results of the int operations: 0; -2 (the path, or the move's source,
    // does not exist); -17 (something is in the way: the move's target, or
    // a commit whose base rev is no longer the file's); -28 (the account is
    // full); -116 (the cursor is no longer valid: list again from scratch);
    // -126 (token missing or expired); -11 (try again later: a rate limit,
    // contention on a folder, the service's fault); -22 (any other refusal);
    // -125 (the long poll was aborted); -1 (no answer came; str_error, which
    // every failure fills, says why).
    json_object* move_v2(std::string str_from, std::string str_to, bool bAutorename);
    json_object* list_folder_get_latest_cursor(std::string str_path, bool bRecursive);
    // On the notify host and without the token; iTimeout is brought into
    // the service's 30..480 s. A set *pAbort ends the wait within a second
    // (the logged throw "Long poll error", as for any failed request).
    json_object* list_folder_longpoll(std::string str_cursor, int iTimeout, const std::atomic<bool>* pAbort);
    // Without autorename; *pupEntry (may be null) gets the moved entry.
    int Move(const char* pszFrom, const char* pszTo, std::unique_ptr<DropboxFile>* pupEntry, std::string& str_error);
    // 0 and the new folder in *pupEntry (may be null); -17 when a folder is
    // there already, -20 when something else is in the way, and the sync
    // routes' other results.
    int CreateFolder(const char* pszPath, std::unique_ptr<DropboxFile>* pupEntry, std::string& str_error);
    int GetLatestCursor(const char* pszPath, bool bRecursive, std::string& str_cursor, std::string& str_error);
    struct LongPollAnswer {
        bool bChanges = false;
        int iBackoff = 0;  // seconds to wait before the next call; 0 for none
    };
    int LongPoll(const std::string& str_cursor, int iTimeout, LongPollAnswer& answer, std::string& str_error,
                 const std::atomic<bool>* pAbort = nullptr);
    // libcurl looks at the abort flag about once a second while a long poll
    // is silent; after setting *pAbort, this ends every long poll waiting on
    // it at once (its connection is shut down). Any thread.
    static void WakeLongPolls(const std::atomic<bool>* pAbort);
    // One listing page for a tree kept by the caller: from str_path when
    // str_cursor is empty, otherwise from the cursor. Every entry, deleted
    // ones and excluded names included, is parsed with the service's
    // display path as it comes (no path-case requests) and handed to
    // fnEntry, valid during the call; a non-zero result of fnEntry ends the
    // page with it. An entry that cannot be parsed but names its path_lower
    // is left out and told in *pTally: the caller keeps what it knew at
    // that path, since a tree with a hole would read as a deletion. One
    // that names none fails the page (-1). On success str_cursor is the
    // page's cursor and bHasMore its "has_more". -125 once pAbortRequests
    // is set, before the request or during it; -75 (nothing handed) when
    // the page would take the listing past pTally's bound.
    struct ListingTally;
    int ListFolderPage(const std::string& str_path, bool bRecursive, std::string& str_cursor, bool& bHasMore,
                       const std::function<int(DropboxFile&)>& fnEntry, std::string& str_error,
                       ListingTally* pTally = nullptr);
    // What one listing (a first page or a cursor, and the continuations up
    // to has_more false) has brought so far; the caller keeps it from page
    // to page. Pages are handed as they come: a caller that applies each
    // holds one page at a time.
    struct ListingTally {
        // A listing past this many entries fails: a service whose pages
        // never end would be listed, and its entries kept, for ever. Ten
        // times the largest trees the daemon is built for.
        static constexpr uint64_t kDefaultMaxEntries = 10000000;
        static constexpr size_t kUnreadableKept = 10000;
        uint64_t iMaxEntries = kDefaultMaxEntries;
        uint64_t iEntries = 0;
        // The entries left out as unreadable, the path_lower of the first
        // kUnreadableKept of them.
        uint64_t iUnreadable = 0;
        std::vector<std::string> unreadable;
    };
    // "mode" {".tag": "update", "update": str_rev} when str_rev is given;
    // otherwise as the overloads without it.
    json_object* upload(std::string str_path, U_Mode mode, std::string str_rev, bool bRename, FILE* pFileUpload,
                        ProgressStatus* pProgress);
    json_object* upload_session_finish(std::string str_session, std::string str_path, U_Mode mode,
                                       std::string str_rev, bool bRename, Fragment_Status* pFStatus);
    // Put that replaces only the revision it was planned against: mode
    // update with str_base_rev, or mode add when str_base_rev is empty (a
    // new file). A remote change since then is -17, never an overwrite.
    // A file of at most Upload_Append_Size goes in one upload request
    // rather than a session's two; the results are Put's.
    // The rev is taken by value: it may be the rev of *pupFileInfo, which
    // is released first.
    int PutUpdate(const char* pszSourceFile, const char* pszFileID, std::string str_base_rev,
                  ProgressStatus* pPercent, std::unique_ptr<DropboxFile>* pupFileInfo, std::string& str_error);

    // Where an upload through a session stands: the session the service
    // holds and the bytes of the file it has taken.
    struct UploadSession {
        std::string str_id;
        int64_t iOffset = 0;
    };
    using SessionTaken = std::function<void(const UploadSession&)>;
    // PutUpdate that a later call can continue. With session.str_id empty a
    // new session is started; otherwise the given one is continued, from
    // the offset the service holds (it is asked, session.iOffset being what
    // the caller last heard). A session the service no longer knows, or
    // that holds more than the file, is given up and a new one started.
    // fnTaken (may be empty) hears of the session once started and of every
    // offset the service has confirmed since, on the calling thread.
    int PutUpdateSession(const char* pszSourceFile, const char* pszFileID, std::string str_base_rev,
                         UploadSession session, const SessionTaken& fnTaken, ProgressStatus* pPercent,
                         std::unique_ptr<DropboxFile>* pupFileInfo, std::string& str_error);

    // The temporary file Get downloads an identifier into.
    std::string TempPathFor(const char* pszFileID);
    // Get into str_temp (created when missing, never through a symbolic
    // link). With bContinue the bytes it holds are kept and only the rest is
    // asked for (a Range request); otherwise it is written from nothing. A
    // failed request leaves the file as it was before the call. 0 and the
    // entry, checked as Get checks it (the kept bytes included), -126, -EIO
    // or -1 (str_error says why) as Get.
    int GetInto(const char* pszFileID, const std::string& str_temp, bool bContinue, ProgressStatus* pPercent,
                std::unique_ptr<DropboxFile>* pupFileInfo, std::string& str_error);
    // GetInto the file str_name of the folder open as iDirFd (AT_FDCWD: a
    // path), reached only by that descriptor: a new file is made with
    // O_EXCL, one continued must be the caller's own with no other link.
    int GetAt(const char* pszFileID, int iDirFd, const std::string& str_name, bool bContinue, ProgressStatus* pPercent,
              std::unique_ptr<DropboxFile>* pupFileInfo, std::string& str_error);

    // While set and true, the content transfers of this manager (uploads
    // and downloads) end as failed at their next progress report; null (the
    // default): never. The flag must outlive the transfers.
    const std::atomic<bool>* pAbortTransfers = nullptr;
    // What paces this manager's requests (null, the default: nothing waits);
    // it must outlive them.
    dbx::RequestPacer* pPacer = nullptr;
    // The classified answer of this manager's last failed request (an answer
    // other than 2xx, or none at all) since ClearLastFailure.
    bool HasLastFailure() const { return bHasLastFailure; }
    const dbx::ServiceAnswer& LastFailure() const { return lastFailure; }
    void ClearLastFailure() { bHasLastFailure = false; }
    // While set and true, the other requests of this manager (RPC calls:
    // metadata, listing pages, namespace operations) fail at once, and
    // WakeRequests ends those under way; null (the default): never. The flag
    // must outlive the manager's connections.
    const std::atomic<bool>* pAbortRequests = nullptr;
    // Ends at once every request under way whose abort flag (a manager's
    // pAbortRequests or pAbortTransfers, a long poll's) is pAbort, by
    // shutting its connections down. Set the flag first. Any thread. A
    // connection is under the flag of the request that opened it: give a
    // manager its flags before its first request (the thread's managers
    // share their connections), or a request on an older connection ends
    // only at its next progress report, within about a second.
    static void WakeRequests(const std::atomic<bool>* pAbort);

    pthread_mutex_t mutex;  // guards map_lower_path only
    std::string strTempPath;
    // The content hash the next commit names (empty: none): the service
    // refuses a commit whose bytes are not that content (-ESTALE), so a
    // file that changed while it went up is never committed mixed.
    std::string strContentHash;
    std::string str_access_token;
    std::map<std::string, std::string> map_lower_path;
    bool bCheckSpace;
    bool bCheckPathCase;

private:
    friend class dbx::PacedRequest;
    dbx::ServiceAnswer lastFailure;
    bool bHasLastFailure = false;

    int ResolveUncached(const std::string& str_lower_path, std::string& str_path);
    // Put with the commit's mode (and base rev for Update) given.
    // bWholeWhenSmall: a file that fits one fragment goes in one upload
    // request instead of a session.
    int PutCommit(const char* pszSourceFile, const char* pszFileID, U_Mode mode, const std::string& str_rev,
                  ProgressStatus* pPercent, std::unique_ptr<DropboxFile>* pupFileInfo, std::string& str_error,
                  const SessionTaken* pTaken = nullptr, bool bWholeWhenSmall = false);
    int PutThroughSession(FILE* fp, const struct stat& st, const char* pszFileID, U_Mode mode,
                          const std::string& str_rev, ProgressStatus* pPercent,
                          std::unique_ptr<DropboxFile>* pupFileInfo, std::string& str_error,
                          const SessionTaken* pTaken);
    int PutWhole(FILE* fp, const char* pszFileID, U_Mode mode, const std::string& str_rev, ProgressStatus* pPercent,
                 std::unique_ptr<DropboxFile>* pupFileInfo);
    // Before the finish the file is looked at again: -ESTALE, and no
    // commit, when its size, mtime, ctime or inode is no longer `opened`'s.
    int PutSession(FILE* fp, const struct stat& opened, const std::string& str_session, const char* pszFileID,
                   U_Mode mode, const std::string& str_rev, Fragment_Status& fs,
                   std::unique_ptr<DropboxFile>* pupFileInfo, const SessionTaken* pTaken = nullptr);
    // The offset an upload session holds (0 and iOffset), 1 when the
    // service no longer knows it, kTokenRefused when the token was refused;
    // throws when no answer came or another refusal.
    int SessionOffset(const std::string& str_session, int64_t& iOffset);
    int FinishAnswer(json_object* pAnswer, const char* pszFileID, Fragment_Status& fs, int& iRetry,
                     std::unique_ptr<DropboxFile>* pupFileInfo);
};

// The entries of a remote folder (or subtree), page by page, one at a time.
class DropboxFileList : public FileList {
public:
    DropboxFileList(const char* pszPath, std::string str_cur, bool bRecur, DropboxFSM* pDropbox);
    ~DropboxFileList() override;
    DropboxFileList(const DropboxFileList&) = delete;
    DropboxFileList& operator=(const DropboxFileList&) = delete;

    bool HasNext();
    DropboxFile* GetFileInfo();  // stays the list's
    // 0 on the next entry or at the end (HasNext false); non-zero failure.
    int Next();
    bool IsVaild();
    std::string GetCursor();
    bool NeedRequest();
    int RequestNewList();

    DropboxFSM* pDropboxFSM;
    DropboxFile* pFileInfo;
    json_object* pJsonList;
    json_object* pJsonEntries;
    std::string str_cursor;
    std::string str_dirpath;
    bool bIsValid;
    bool bRecursive;
    bool bHasMore;
    int iIdx;

private:
    size_t EntryCount();
    // 0: an entry is current; 1: skipped, go on; otherwise the parse result.
    int TakeEntry(bool bFromHeldPage);
};

// OpenSSL's thread callbacks, for a host that transfers on several threads.
void Init_Crypto_Locks();
void Kill_Crypto_Locks();
