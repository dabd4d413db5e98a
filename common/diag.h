// Diagnostic lines: standard error only, each preceded by "[unit:line]->\t"
// and written at once (one write per message, so lines from several
// processes or threads never interleave).
#pragma once

#include <cstdarg>

void Skyloft_Diag(const char* pszFile, int iLine, const char* pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
void Skyloft_VDiag(const char* pszFile, int iLine, const char* pszFormat, va_list ap);

#define SKY_DIAG(...) Skyloft_Diag(__FILE__, __LINE__, __VA_ARGS__)
