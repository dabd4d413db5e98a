#include "root_record.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>

#include "sys_result.h"
#include "user_files.h"

namespace sky::sync {

namespace {

const char kName[] = "sync_root";
const char kTemp[] = "sync_root.new";
const size_t kLimit = 8192;

}  // namespace

int ReadRootRecord(int conf_dir_fd, uid_t uid, RootRecord& out) {
    std::string text;
    int rc = Read_User_File(conf_dir_fd, kName, uid, text, kLimit);
    if (rc != 0) return rc;
    // "<dev> <inode> <path>\n"
    RootRecord r;
    int used = 0;
    if (sscanf(text.c_str(), "%" SCNu64 " %" SCNu64 " %n", &r.dev, &r.inode, &used) != 2 || used <= 0) return -EINVAL;
    r.path = text.substr(static_cast<size_t>(used));
    if (r.path.empty() || r.path.back() != '\n') return -EINVAL;
    r.path.pop_back();
    if (r.path.empty()) return -EINVAL;
    out = std::move(r);
    return 0;
}

int WriteRootRecord(int conf_dir_fd, const RootRecord& record) {
    std::string text = std::to_string(record.dev) + " " + std::to_string(record.inode) + " " + record.path + "\n";
    unlinkat(conf_dir_fd, kTemp, 0);
    UniqueFd fd(openat(conf_dir_fd, kTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return ErrnoResult();
    int rc = WriteAll(fd.get(), text.data(), text.size());
    if (rc == 0 && fsync(fd.get()) != 0) rc = ErrnoResult();
    fd.reset();
    if (rc == 0 && renameat(conf_dir_fd, kTemp, conf_dir_fd, kName) != 0) rc = ErrnoResult();
    if (rc != 0) unlinkat(conf_dir_fd, kTemp, 0);
    return rc;
}

}  // namespace sky::sync
