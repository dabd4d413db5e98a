// Removal: folders bottom-up, files through the share's recycle bin when it
// keeps one.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "localfsm.h"
#include "plinth.h"

namespace {

// The service's abstract address: a NUL, the name, and a final NUL that is
// part of the name.
const char kRecycleName[] = "QX_IPC_RECYBIND";
// The kernel compares abstract addresses over their whole given length, so this must cover exactly
// the leading NUL and the 16 bytes of the name; passing sizeof(sockaddr_un) would name a different
// address.
const socklen_t kRecycleAddrLen = offsetof(sockaddr_un, sun_path) + 1 + sizeof kRecycleName;

// Gives the record back on whichever return Is_Recycle_Enable takes, and does nothing when none
// was obtained.
struct ShareRecord {
    _smb_share_* p = nullptr;
    ~ShareRecord() {
        if (p) Release_Share_List(p);
    }
};

struct HeapString {
    char* p = nullptr;
    ~HeapString() { free(p); }
};

// The reply is a decimal number; anything after it is ignored.
int ParseReply(const char* pszReply) {
    long v = strtol(pszReply, nullptr, 10);
    // Clamping both ends to INT_MAX keeps the negation below from overflowing. A reply of "1"
    // becomes -1, the refusal Unlink_File looks for; "0", or text with no number in front, becomes
    // 0.
    if (v > INT_MAX) v = INT_MAX;
    if (v < -INT_MAX) v = -INT_MAX;
    return -static_cast<int>(v);
}

int Exchange(int fd, const char* pszPhyPath) {
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, kRecycleName, sizeof kRecycleName);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), kRecycleAddrLen) != 0) {
        int rc = sky::ErrnoResult();
        SKY_DIAG("[Recycle_Unlink]: Can't connect to the server. %s(%d)\n", strerror(-rc), rc);
        return rc;
    }
    char buf[4096];
    int len = snprintf(buf, sizeof buf, "1%s", pszPhyPath);
    // MSG_NOSIGNAL turns a peer that has hung up into an EPIPE error instead of a SIGPIPE, which
    // could end the process.
    if (send(fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL) < 0) {
        int rc = sky::ErrnoResult();
        SKY_DIAG("[Recycle_Unlink]: Failed to send the msg. (%d)\n", rc);
        return rc;
    }
    // recv sets no errno when it returns 0 for a closed connection, so clearing it first keeps an
    // older error out of the report.
    errno = 0;
    ssize_t n = sky::RetryEintr([&] { return recv(fd, buf, sizeof buf - 1, 0); });
    if (n <= 0) {
        int rc = sky::ErrnoResult();
        SKY_DIAG("[Recycle_Unlink]: Failed to recv data. (%d, %d)\n", static_cast<int>(n), -errno);
        return rc;
    }
    buf[n] = '\0';
    SKY_DIAG("[Recycle_Unlink]: Recv the msg. (%s)\n", buf);
    return ParseReply(buf);
}

}  // namespace

// A failed lookup of the share counts as having no recycle bin, and Unlink_File then deletes the
// file directly.
static bool Is_Recycle_Enable(const char* pszPath) {
    HeapString share;
    int rc = Get_Share_Name_From_Path(1, pszPath, &share.p);
    if (rc < 0) {
        SKY_DIAG("Can't get the share name from path \"%s\". (%d)\n", pszPath, rc);
        return false;
    }
    ShareRecord record;
    rc = Get_Samba_Share(share.p, &record.p);
    if (rc < 0 || !record.p) {
        SKY_DIAG("Can't get the share \"%s\". (%d)\n", share.p, rc);
        return false;
    }
    return record.p->bRecycleBin != 0;
}

static int Recycle_Unlink(const char* pszPhyPath) {
    // The request must fit one 4096-byte packet with its leading "1".
    if (strlen(pszPhyPath) > 4094) {
        SKY_DIAG("[Recycle_Unlink]: Path too long for the request. (%d)\n", -ENAMETOOLONG);
        return -ENAMETOOLONG;
    }
    sky::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        int rc = sky::ErrnoResult();
        SKY_DIAG("[Recycle_Unlink]: Can't open the IPC socket. (%d)\n", rc);
        return rc;
    }
    return Exchange(fd.get(), pszPhyPath);
}

static int Unlink_File(const char* pszPath) {
    int rc = 0;
    if (Is_Recycle_Enable(pszPath)) rc = Recycle_Unlink(pszPath);
    // -1: the service refused; the file stays.
    if (rc != -1) {
        // This runs even after the service has accepted the request. If the service has already
        // moved the file away, the result is -ENOENT, which RemoveFile counts as success.
        if (unlink(pszPath) == 0) {
            SKY_DIAG("Unlink_File %s success\n", pszPath);
            return 0;
        }
        rc = sky::ErrnoResult();
    }
    SKY_DIAG("Unlink_File %s fail %d\n", pszPath, rc);
    return rc;
}

namespace {

bool IsSymlink(const char* pszPhy) {
    struct stat st;
    return lstat(pszPhy, &st) == 0 && S_ISLNK(st.st_mode);
}

int RemoveFile(const char* pszPhy, std::string& str_error) {
    int rc = Unlink_File(pszPhy);
    if (rc == 0 || rc == -ENOENT) return 0;
    str_error = strerror(-rc);
    return rc;
}

bool IsDotEntry(const char* pszName) { return strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0; }

}  // namespace

int LocalFSM::Remove(const char* pszPath, std::string& str_error) {
    // Get gives null for a path that is too long, missing or unreadable; str_error is then left as
    // it was.
    std::unique_ptr<char, decltype(&free)> pszPhy(Get(pszPath), &free);
    if (!pszPhy) {
        SKY_DIAG("error\n");
        return -EINVAL;
    }
    LocalFile file;
    if (file.SetPath(pszPath, pszRootPath) != 0) return 0;
    // A link goes as a file: never its target, never what lies below it.
    if (!file.isFolder() || IsSymlink(pszPhy.get())) return RemoveFile(pszPhy.get(), str_error);

    LocalFileList* pRawList = nullptr;
    int rc = List(&pRawList, pszPath, pszPath);
    if (rc != 0) return rc;
    std::unique_ptr<LocalFileList> list(pRawList);
    for (; list->HasNext(); list->Next()) {
        FileInfo* pEntry = list->GetFileInfo();
        // The list returns these two like any folder; following them would recurse into this same
        // folder or climb to its parent.
        if (IsDotEntry(pEntry->getName())) continue;
        // The ID belongs to the list's current entry and is valid only until Next(), so the
        // recursion must finish before the loop advances. Each level keeps its own folder open
        // meanwhile.
        rc = Remove(pEntry->getID(), str_error);
        if (rc == 0) continue;
        // Some failures return without a text, such as a null Get or a failed List, so one is made
        // from the code here.
        if (str_error.empty()) str_error = strerror(abs(rc));
        return rc;
    }
    // A folder that has vanished meanwhile is as good as removed. Entries the list skips are still
    // there, and rmdir then fails with ENOTEMPTY.
    if (rmdir(pszPhy.get()) == 0 || errno == ENOENT) return 0;
    rc = sky::ErrnoResult();
    str_error = strerror(-rc);
    SKY_DIAG("rmdir error %s %s\n", pszPhy.get(), str_error.c_str());
    return rc;
}
