// The engine dropboxd runs. Part of the program itself rather than of the
// engine's library, as idle_engine.cpp is of the shell's: the process's
// library calls it.
#include "sync_engine.h"

namespace sky::sync {

std::unique_ptr<Engine> MakeEngine(const EngineContext& ctx) {
    auto engine = std::make_unique<SyncEngine>(ctx);
    if (engine->Open() != 0) return nullptr;
    return engine;
}

}  // namespace sky::sync
