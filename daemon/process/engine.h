// The sync engine as the daemon's process runs it: built once the process
// knows its user, holds its instance lock and has its log; run on a thread
// of its own; asked through EngineControl; destroyed after the status
// server has stopped.
#pragma once

#include <memory>

#include "action_log.h"
#include "engine_control.h"
#include "identity.h"
#include "status_board.h"

namespace sky::sync {

struct EngineContext {
    const Identity& identity;  // user, home, the open configuration folder
    StatusBoard& board;        // the engine's to write
    ActionLog& log;            // one line per action carried out
    // No index yet; the default sync folder has been made if it was missing.
    bool first_start;
};

class Engine : public EngineControl {
public:
    // Works until Stop (or a fault it cannot go on from), committing what it
    // has observed before it returns. 0 or a negative errno.
    virtual int Run() = 0;
};

// The engine the daemon runs; null when it cannot be built (the reason is
// in the log). The context outlives the engine.
std::unique_ptr<Engine> MakeEngine(const EngineContext& ctx);

}  // namespace sky::sync
