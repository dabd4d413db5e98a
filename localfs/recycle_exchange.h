// One request to the platform's recycle-bin service: connect, check that
// root answers, send the file's physical path, read the reply; bounded in
// time and cut short by a stop.
#pragma once

#include "localfsm.h"

namespace sky::localfs {

struct RecycleOutcome {
    int rc = 0;          // 0: taken; otherwise the failure code
    bool bKeep = false;  // the file must not be deleted directly
};

RecycleOutcome AskRecycleBin(const char* pszPhyPath, const RemovalOptions& options);

}  // namespace sky::localfs
