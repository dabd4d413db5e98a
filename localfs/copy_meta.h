// Content and attributes of one copied entry, by descriptor.
#pragma once

#include <sys/stat.h>

namespace sky::localfs {

// Copies the bytes of `src` to `dst` from their current offsets to the end,
// in the kernel where it can. 0 or a negated errno.
int CopyContent(int src, int dst);

// Owner and group (as far as the process may set them), extended
// attributes, permission bits and times with nanoseconds, in the order that
// keeps each one: a change of owner clears set-id bits, and adding entries
// to a folder changes its times. 0 or a negated errno.
int CopyAttributes(int src, int dst, const struct stat& st);

}  // namespace sky::localfs
