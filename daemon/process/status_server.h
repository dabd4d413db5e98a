// The status socket: "local_socket" in the configuration folder, served on
// its own thread. Each connection brings one action word ended by a NUL and
// gets one answer ended by a NUL, then is closed.
//
// One thread multiplexes every connection with poll, each with a deadline,
// so an idle or slow client holds up neither the other clients nor the
// engine (answers only copy the board out).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "engine_control.h"
#include "status_connection.h"
#include "status_board.h"
#include "sys_result.h"

namespace sky::sync {

class StatusServer {
public:
    // Longest action word read; a longer one is answered as unknown.
    // "folders:" and a path of up to 4096 bytes is the longest.
    static constexpr size_t kMaxAction = 4200;
    // A connection's whole life (reading its word, taking its answer).
    static constexpr int kConnectionMs = 2000;
    // Connections served at once; more wait in the listen queue.
    static constexpr size_t kMaxConnections = 32;

    StatusServer(StatusBoard& board, EngineControl& engine) : board_(board), engine_(engine) {}
    ~StatusServer() { Stop(); }
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Creates the socket in the open folder, mode 0600, replacing a stale
    // socket (or a link) of that name but nothing else, and listens. Call
    // before other threads run: the mode comes from the process's umask.
    // 0 or a negative errno.
    int Listen(int dir_fd);
    // Serves on a thread of its own until Stop. 0 or a negative errno.
    int Start();
    // Ends the thread, drops every connection and removes the socket if it
    // is still the one created here.
    void Stop();

private:
    void Serve();
    // Takes the waiting connections; the time before which accepting rests.
    int64_t AcceptAll(std::vector<StatusConnection>& conns, int64_t now);
    void RemoveSocket();

    StatusBoard& board_;
    EngineControl& engine_;
    int dir_fd_ = -1;
    UniqueFd listen_fd_;
    dev_t sock_dev_ = 0;
    ino_t sock_ino_ = 0;
    WakeUp stop_;
    std::thread thread_;
};

}  // namespace sky::sync
