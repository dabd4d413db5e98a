// The abstract entries and tree manager shared by the local and the remote
// tree. Depends on nothing but the standard library.
#pragma once

#include <ctime>
#include <string>

// One entry of either tree. Entries are always deleted through this class.
class FileInfo {
public:
    virtual ~FileInfo() {}
    virtual const char* getName() = 0;       // last path component
    virtual long long getSize() = 0;         // bytes
    virtual time_t getTime() = 0;            // modification time, seconds
    virtual long long getModifiedTimeMS() = 0;
    virtual const char* getParentPath() = 0;
    virtual const char* getFullPath() = 0;
    virtual const char* getID() = 0;         // the key its manager finds it by
    virtual bool isFolder() = 0;
};

// Virtual bases, so one entry class may be both and still hold a single
// FileInfo.
class File : public virtual FileInfo {
public:
    ~File() override {}
    bool isFolder() override { return false; }
};

class Folder : public virtual FileInfo {
public:
    ~Folder() override {}
    bool isFolder() override { return true; }
};

// One node of a singly linked list; each node owns its entry and the rest of
// the chain.
class FileList {
public:
    FileList() : pFileInfo(nullptr), pNext(nullptr) {}
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;

    // Unlinks successors one at a time, so a long chain never recurses.
    virtual ~FileList() {
        delete pFileInfo;
        while (pNext) {
            FileList* pSucc = pNext;
            pNext = pSucc->pNext;
            pSucc->pNext = nullptr;
            delete pSucc;
        }
    }

    FileInfo* pFileInfo;
    FileList* pNext;
};

// A whole tree. 0 is success; failures are, as a rule, negated errno values.
class FileSystemManager {
public:
    virtual ~FileSystemManager() {}
    // Disposes of a temporary file made while transferring content.
    virtual int CleanTempFile(const char* pszFileID) = 0;
    // On failure may set a readable text in str_error; never clears it.
    virtual int Remove(const char* pszPath, std::string& str_error) = 0;
    virtual int Mkdir(const char* pszPath, std::string& str_error) = 0;
    // On success *ppFileInfo is a new entry the caller deletes; else null.
    virtual int GetFileInfo(const char* pszPath, FileInfo** ppFileInfo) = 0;
};
