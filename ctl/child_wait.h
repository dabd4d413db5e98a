// Waiting for a child process, for a limited time.
#pragma once

#include <sys/types.h>

// Waits for the child `pid` at most iLimitMs milliseconds. Returns its raw
// wait status (>= 0); -ETIMEDOUT when it was still there after the limit
// (then it and every process of its process group have been killed, and it
// has been reaped); another negative errno when the wait failed.
int Wait_Child_Within(pid_t pid, int iLimitMs);
