/*
 * Matches a word exactly, or by prefix for folder lists, and answers on the caller's thread from
 * the board or through the engine.
 */
#include "status_actions.h"

namespace sky::sync {

namespace {

constexpr std::string_view kFolders = "folders:";

std::string PausedAnswer(bool paused) { return paused ? "{\"paused\":true}" : "{\"paused\":false}"; }

}  // namespace

std::string AnswerAction(std::string_view action, StatusBoard& board, EngineControl& engine) {
    if (action == "status") return StatusJson(board.Read());
    if (action == "sync") return StateName(board.Read().state);
    if (action == "pause" || action == "resume") {
        engine.Pause(action == "pause");
        // Read back rather than echoed, so a change by another client in between shows in the
        // answer.
        return PausedAnswer(board.Read().paused);
    }
    if (action == "rescan") {
        engine.Rescan();
        return "{\"rescan\":true}";
    }
    if (action.substr(0, kFolders.size()) == kFolders) {
        // "folders:/a/b" asks for "/a/b" and a bare "folders:" for the top; an empty answer falls
        // through to the unknown action error.
        std::string answer = engine.ChildFolders(std::string(action.substr(kFolders.size())));
        if (!answer.empty()) return answer;
    }
    if (action == "confirm-deletions") {
        engine.ConfirmDeletions();
        return "{\"confirm-deletions\":true}";
    }
    return "{\"error\":\"unknown action\"}";
}

}  // namespace sky::sync
