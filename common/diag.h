// Diagnostic lines, each preceded by "[unit:line]->\t" and written at once
// (one write per message, so lines from several processes or threads never
// interleave).
//
// They go to standard error unless a program points them elsewhere: the
// controller leaves the default, the daemon sends them to its debug file or
// drops them (its log file is for the administrator, not for these).
#pragma once

#include <cstdarg>

void Skyloft_Diag(const char* pszFile, int iLine, const char* pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
void Skyloft_VDiag(const char* pszFile, int iLine, const char* pszFormat, va_list ap);

#define SKY_DIAG(...) Skyloft_Diag(__FILE__, __LINE__, __VA_ARGS__)

namespace sky {

// The destination that drops every line.
constexpr int kDiagDrop = -1;

// Points the diagnostics at a descriptor (standard error by default), or
// drops them with kDiagDrop: a dropped line is neither formatted nor
// written. Returns the previous destination. The caller keeps the
// descriptor open for as long as any thread may still write a line.
int SetDiagFd(int fd);
int DiagFd();

}  // namespace sky
