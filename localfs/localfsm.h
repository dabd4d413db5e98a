// The manager of the local sync folder: entries named by their ID (the path
// below the sync root, beginning with "/"), folder listing, removal through
// the share's recycle bin, copying in, and change watching with inotify.
#pragma once

#include <dirent.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "fsmanagement.h"
#include "sys_handles.h"
#include "sys_result.h"

class ProgressStatus;
struct inotify_event;

// One entry of the local tree; meaningful only once SetPath has succeeded.
class LocalFile : public File, public Folder {
public:
    LocalFile() {}
    ~LocalFile() override;

    // Entries come from reused arenas of huge pages rather than the general
    // heap: see local_file_pool.cpp.
    static void* operator new(size_t iBytes);
    static void operator delete(void* p);

    const char* getName() override;
    long long getSize() override;
    time_t getTime() override;
    long long getModifiedTimeMS() override;  // milliseconds truncated, not rounded
    const char* getParentPath() override;
    const char* getFullPath() override;
    const char* getID() override;
    bool isFolder() override;

    // Describes the entry `pszPath` (an ID) below the root. A symbolic link
    // is described by its target under its own name. 0; -22; -2 when the
    // entry or a link's target is missing; -124 when it is neither a folder
    // nor a regular file; else a negated errno. Even on failure the ID, name
    // and parent are set (a vanished entry is still judged by its name).
    int SetPath(const char* pszPath, const char* pszRootPath);
    // As SetPath, for an entry read from an open folder whose resolved path
    // is known: one status call unless the entry is a link or a dot entry.
    int SetPathInFolder(int iDirFd, const char* pszDirPhyPath, const char* pszName, const char* pszPath,
                        const char* pszRootPath);

    // The content's SHA-1, computed anew on every call; null on failure.
    const char* getSha1(double* pProgress);
    const char* getSha1(ProgressStatus* ps);
    const char* getPhyPath();

    char szPath[4096];
    char szPhyPath[4096];
    char szFilename[NAME_MAX + 1];  // a full 255-byte name fits
    char szDirname[4096];
    char szSha1[41];
    struct stat filestat;

private:
    int SetId(const char* pszPath);
    int CheckKind();
};

// An iterator over one folder; a fresh one already holds its first entry.
// Skips entries that are not folders, files or links to them, and excluded
// ones; "." and ".." are returned like any folder.
class LocalFileList {
public:
    // Takes ownership of pDir.
    LocalFileList(DIR* pDir, const char* pszPath, const char* pszRootPath);
    ~LocalFileList();
    LocalFileList(const LocalFileList&) = delete;
    LocalFileList& operator=(const LocalFileList&) = delete;

    bool HasNext();
    FileInfo* GetFileInfo();  // stays the list's, valid until Next()
    // 0 (with or without a next entry) or a negated errno.
    int Next();

private:
    int Describe(LocalFile& file, const char* pszName);

    std::unique_ptr<FileInfo> pFileInfo;
    sky::UniqueDir ptDir;
    char pszDir[4096];       // the folder's ID, ending in "/"
    char pszRootPath[4096];
    char szDirPhyPath[4096];  // the folder resolved; "" when unknown
};

// One pending change of an ID.
class LocalEvent {
public:
    enum Type { Unknow = 0, Create = 1, Modify = 2, Delete = 3, Overflow = 4 };

    LocalEvent(inotify_event* pt_IEvent, std::string str_FolderPath);

    Type type;
    std::string str_ID;
    time_t tTime;  // when the report was read
};

// How Remove treats a file on a share that keeps a recycle bin.
struct RemovalOptions {
    // Set by another thread (a stop): a wait for the recycle-bin service
    // ends within a twentieth of a second, the file stays, and Remove
    // returns LocalFSM::REMOVE_ABORTED.
    const std::atomic<bool>* pAbort = nullptr;
    // How long one file's exchange with the service may take in all; past
    // it the file stays and Remove returns -ETIMEDOUT.
    int iWaitMs = 30000;
    // false: as the NAS does, a file the service could not be reached for
    // or answered a code other than 0 and 1 for is deleted directly.
    // true: every file the service did not take stays where it is, and
    // Remove returns that outcome's code; nothing on such a share is ever
    // deleted for good.
    bool bKeepUnrecycled = false;
};

class LocalFSM : public FileSystemManager {
public:
    // Remove's result when a stop cut a wait for the service short.
    static const int REMOVE_ABORTED = -ECANCELED;
    static const int IS_EVENT_TIME_UP = 10;           // seconds of quiet before an event is due
    static const int IMS_EVNET_WAITTING_UP = 1000;
    static const int IMS_EVNET_READ_INTERVAL = 100;   // milliseconds between polls

    explicit LocalFSM(const char* pszRP);
    ~LocalFSM() override;
    LocalFSM(const LocalFSM&) = delete;
    LocalFSM& operator=(const LocalFSM&) = delete;

    int CleanTempFile(const char* pszFileID) override;
    // Removes the entry with everything below it; each name is removed
    // through its parent folder reached from the root without following a
    // link. Non-zero: the entry (or what of it could not go) stays.
    int Remove(const char* pszPath, std::string& str_error) override;
    // Set before Remove is called; the flag it points to must outlive it.
    void SetRemovalOptions(const RemovalOptions& options);
    int Mkdir(const char* pszPath, std::string& str_error) override;
    int GetFileInfo(const char* pszPath, FileInfo** ppLocalFile) override;
    int GetFileInfo(const char* pszPath, LocalFile** ppLocalFile);
    std::unique_ptr<LocalFile> GetFileInfo(const char* pszPath);

    // The physical path of an ID as a heap string (free), or null when the
    // process may not read it.
    char* Get(const char* pszPath);
    int List(LocalFileList** ppFileList, const char* pszID, const char* pszPath);
    // A page of a folder as a chain; fails on the first entry that cannot be
    // described.
    int List(FileList** ppHead, const char* pszID, const char* pszPath, int iOffset, int iLimit);
    File* FindFile(const char* pszID, const char* pszDirPath);
    Folder* FindFolder(const char* pszID, const char* pszDirPath);

    // Places the file or folder at the physical path pszSource under the ID
    // pszDestPath: moved when renaming is enabled and possible, else copied.
    int Put(const char* pszSource, const char* pszDestPath);
    // Put of the file pszName of the folder open as iSourceDir, reached only
    // by that descriptor and never through a link.
    int PutAt(int iSourceDir, const char* pszName, const char* pszDestPath);
    int GetRemainingSpace(long long* piRemaining);
    void SetRenameEnable(bool bEnable);

    int ResetEvent();
    int WatchFolder(const char* pszFolderPath);
    void SetEventReady();
    bool IsEventReady();
    bool IsRunning();
    bool HasEvent();
    int WaitEvent(int iMaxTime);
    LocalEvent* GetEvent();
    void ReadEvent();
    int AddEvent(LocalEvent* pLocalEven);
    static void* EventReader(void* pFsm);

    // Waiting for the queue without polling it. The descriptor (made on the
    // first call; -1 when it cannot be) turns readable when an event is
    // queued or watching is reset, and stays so until ClearEventNotice; it
    // remains the manager's. Clear it, then read EventDueAt, then wait on
    // both: nothing queued in between goes unnoticed.
    int EventNoticeFd();
    void ClearEventNotice();
    // The time of day, in whole seconds, from which the oldest queued event
    // is due (HasEvent is true then); 0 when nothing is queued.
    time_t EventDueAt();

private:
    void NoticeEvent();
    void QueueRecord(inotify_event* pRecord, size_t iOffset);
    void DiscardEvents();
    void DiscardWatching();

    std::map<int, std::string> mapPathByWD;
    std::map<std::string, LocalEvent*> mapEventByID;
    std::multimap<time_t, LocalEvent*> mapEventByTime;
    pthread_t threadEventReader;
    pthread_mutex_t eventMutex;
    std::atomic<bool> bIsEventReady;
    std::atomic<bool> bIsRunning;
    bool bEnableRename;
    sky::UniqueFd iInotifyFD;
    bool bReaderStarted;
    sky::UniqueFd iNoticeFD;  // an eventfd; guarded by eventMutex
    RemovalOptions tRemoval;

public:
    char* pszRootPath;
};
