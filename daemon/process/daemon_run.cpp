/*
 * Runs the daemon from set-up to exit code. RunDaemon opens the signals, identity, log and
 * instance lock in that order, reporting through Refuse until the log is open and through the log
 * from then on. Serve builds the engine and the status server, starts both and sleeps in
 * WaitForStop until a signal or the engine's end. On the way out the engine is joined before the
 * server is stopped, and the exit code is 0 only for a signalled stop with an engine result of 0.
 */
#include "daemon_run.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "action_log.h"
#include "debug_switch.h"
#include "diag.h"
#include "engine.h"
#include "first_start.h"
#include "identity.h"
#include "instance_lock.h"
#include "onedrive_setting.h"
#include "signals.h"
#include "status_board.h"
#include "status_server.h"

namespace sky::sync {

namespace {

// Before the log is open, standard error is all there is.
int Refuse(const char* what, int rc) {
    fprintf(stderr, "dropboxd: %s: %s\n", what, strerror(-rc));
    return 1;
}

// The engine on a thread of its own. Whatever path leaves RunDaemon, the
// destructor stops the engine and joins the thread.
class EngineThread {
public:
    explicit EngineThread(Engine& engine) : engine_(engine) {}
    ~EngineThread() { Join(); }
    EngineThread(const EngineThread&) = delete;
    EngineThread& operator=(const EngineThread&) = delete;

    int Start() {
        // Opened before the thread exists, so that Run's end always has something to notify.
        int rc = done_.Open();
        if (rc != 0) return rc;
        try {
            thread_ = std::thread([this] {
                result_ = engine_.Run();
                // Comes after result_ is stored: the notice wakes WaitForStop, and Join then hands
                // that result on.
                done_.Notify();
            });
        } catch (const std::system_error& e) {
            // A code that is not positive becomes -EAGAIN, so a failed start can never be returned
            // as 0.
            return e.code().value() > 0 ? -e.code().value() : -EAGAIN;
        }
        return 0;
    }
    // Readable once Run has returned.
    int DoneFd() const { return done_.Fd(); }
    // May be called again: after the first join the thread is no longer joinable, so the
    // destructor finds nothing left to do. Without a started thread the result is 0.
    int Join() {
        if (thread_.joinable()) {
            engine_.Stop();
            thread_.join();
        }
        return result_;
    }

private:
    Engine& engine_;
    WakeUp done_;
    std::thread thread_;
    int result_ = 0;
};

struct Running {
    ActionLog& log;
    Engine& engine;
    EngineThread& thread;
    DebugSwitch& debug;
};

// Handles one signal; true when it asks the daemon to stop.
bool OnSignal(int signo, Running& r) {
    if (signo == SIGHUP) {
        r.engine.ReloadSettings();
        r.debug.Apply();
        return false;
    }
    // Every signal but SIGHUP ends up here, and any but SIGTERM is logged as SIGINT; another
    // signal to be handled needs a branch of its own above.
    r.log.Writef("stopping on %s", signo == SIGTERM ? "SIGTERM" : "SIGINT");
    return true;
}

enum class Ending { Signalled, EngineEnded, WaitFailed };

// Sleeps until a stop signal or the engine's own end.
Ending WaitForStop(SignalReader& signals, Running& r) {
    for (;;) {
        struct pollfd p[2] = {{signals.Fd(), POLLIN, 0}, {r.thread.DoneFd(), POLLIN, 0}};
        // An interrupted poll is no failure: revents is still 0 from the initialiser, so the loop
        // goes on to read the signals and sleeps again.
        if (poll(p, 2, -1) < 0 && errno != EINTR) {
            r.log.Writef("cannot wait for signals: %s", strerror(errno));
            return Ending::WaitFailed;
        }
        // Looked at before the signals, so when both are ready the ending is EngineEnded and the
        // exit code 1.
        if (p[1].revents) return Ending::EngineEnded;
        // Takes the signals until Next has none to give; a SIGHUP among them is handled and the
        // loop goes on.
        for (int sig; (sig = signals.Next()) > 0;)
            if (OnSignal(sig, r)) return Ending::Signalled;
    }
}

// The default sync folder is made on the very first start only: the first
// start is told by the index the engine keeps, which does not exist before
// its first pass.
bool PrepareFirstStart(const Identity& me, ActionLog& log) {
    if (!IsFirstStart(me.conf_dir.get())) return false;
    int rc = CreateDefaultSyncFolder(me.home_dir.get());
    // 1 means the folder was made now and a negative value is an errno; 0 is not logged. The start
    // counts as the first one in each case.
    if (rc == 1) log.Writef("created the sync folder %s/%s", me.home.c_str(), SZ_NAME_DEFDIR);
    if (rc < 0) log.Writef("cannot create the sync folder %s/%s: %s", me.home.c_str(), SZ_NAME_DEFDIR, strerror(-rc));
    return true;
}

int Serve(const Identity& me, ActionLog& log, SignalReader& signals, DebugSwitch& debug) {
    StatusBoard board;
    // PrepareFirstStart runs while the context is being built, before there is an engine that
    // could write its index.
    const EngineContext ctx{me, board, log, PrepareFirstStart(me, log)};
    std::unique_ptr<Engine> engine = MakeEngine(ctx);
    if (!engine) return 1;
    StatusServer server(board, *engine);
    int rc = server.Listen(me.conf_dir.get());
    if (rc != 0) {
        log.Writef("cannot create the status socket: %s", strerror(-rc));
        return 1;
    }
    // Declared last so that it is destroyed first: on an early return the engine's thread is
    // joined while the server, the engine and the board still exist.
    EngineThread thread(*engine);
    // The server starts only once the engine's thread is running; if it fails, leaving Serve stops
    // the engine again.
    if ((rc = thread.Start()) != 0 || (rc = server.Start()) != 0) {
        log.Writef("cannot start: %s", strerror(-rc));
        return 1;
    }
    log.Writef("started for %s (pid %d)", me.user.c_str(), static_cast<int>(getpid()));
    Running running{log, *engine, thread, debug};
    const Ending ending = WaitForStop(signals, running);
    // From here rc is what Run returned, no longer a start-up result.
    rc = thread.Join();
    server.Stop();
    if (ending == Ending::EngineEnded) log.Writef("the engine stopped: %s", rc == 0 ? "done" : strerror(-rc));
    log.Write("stopped");
    return ending == Ending::Signalled && rc == 0 ? 0 : 1;
}

}  // namespace

int RunDaemon(const std::string& logPath) {
    SignalReader signals;
    int rc = signals.Open();
    if (rc != 0) return Refuse("signals", rc);
    Identity me;
    rc = LoadIdentity(me);
    if (rc != 0) return Refuse(rc == -EPERM ? "runs only as the user it works for" : "whom to work for", rc);
    ActionLog log;
    rc = log.Open(logPath);
    if (rc != 0) return Refuse(logPath.c_str(), rc);
    // Lives in RunDaemon's scope, so it outlasts everything Serve creates.
    InstanceLock lock;
    rc = lock.Take(me.conf_dir.get());
    // The log is opened before the lock is tried, so a second daemon can leave its reason there.
    if (rc == -EWOULDBLOCK) {
        log.Writef("another dropboxd already runs for %s; pid %d exits", me.user.c_str(), static_cast<int>(getpid()));
        return 1;
    }
    if (rc != 0) {
        log.Writef("cannot take the instance lock: %s", strerror(-rc));
        return 1;
    }
    DebugSwitch debug(me.conf_dir.get());
    debug.Apply();
    SKY_DIAG("dropboxd for %s: configuration folder %s\n", me.user.c_str(), me.conf_path.c_str());
    return Serve(me, log, signals, debug);
}

}  // namespace sky::sync
