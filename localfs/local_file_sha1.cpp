// Content digests of local entries.
#include "file_util.h"
#include "localfsm.h"

// The digest is stored in szSha1, so the returned pointer lives as long as the entry and later
// calls overwrite it.
const char* LocalFile::getSha1(double* pProgress) {
    return Get_File_Sha1(szPhyPath, szSha1, sizeof szSha1, pProgress) == 0 ? szSha1 : nullptr;
}

const char* LocalFile::getSha1(ProgressStatus* ps) {
    return Get_File_Sha1(szPhyPath, szSha1, sizeof szSha1, ps) == 0 ? szSha1 : nullptr;
}
