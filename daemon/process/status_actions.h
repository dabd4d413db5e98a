// The action words of the status socket and their answers.
#pragma once

#include <string>
#include <string_view>

#include "engine_control.h"
#include "status_board.h"

namespace sky::sync {

// The answer to one action word, without the NUL that ends it on the wire:
//   "status"  the board as StatusJson
//   "sync"    the state's name alone
//   "pause", "resume"  {"paused":BOOL}, as in force after the request
//   "rescan"  {"rescan":true}, a full reconcile requested
//   "confirm-deletions"  {"confirm-deletions":true}, the deletions held
//             back now let through
//   "folders:PATH"  the account's folders inside PATH with their excluded
//             flag (EngineControl::ChildFolders)
//   anything else  {"error":"unknown action"}
std::string AnswerAction(std::string_view action, StatusBoard& board, EngineControl& engine);

}  // namespace sky::sync
