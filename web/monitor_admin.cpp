// What an administrator asks for: every NAS user's sync, and switching it.
#include "monitor.h"

namespace sky::web {

namespace {

// Takes a reference of its own, because json_object_object_add takes over the one it is given
// while the status object still frees its member. A missing key, or no status at all, gives
// nullptr, which is written as JSON null.
json_object* Member(json_object* obj, const char* key) {
    json_object* v = nullptr;
    return obj && json_object_object_get_ex(obj, key, &v) ? json_object_get(v) : nullptr;
}

// Only an array counts: a status without "errors", or with one of another type, reports 0.
int ErrorCount(json_object* status) {
    json_object* errors = nullptr;
    if (!json_object_object_get_ex(status, "errors", &errors) || !json_object_is_type(errors, json_type_array))
        return 0;
    return static_cast<int>(json_object_array_length(errors));
}

}  // namespace

Message Monitor::Users(const Message& r) {
    Caller c;
    Message refusal;
    if (!Administrator(r, false, c, &refusal)) return refusal;
    json_object* users = json_object_new_array();
    for (const std::string& name : backend_.NasUsers()) {
        Json status = DaemonStatus(name);
        json_object* u = json_object_new_object();
        json_object_object_add(u, "user", json_object_new_string(name.c_str()));
        json_object_object_add(u, "enabled", json_object_new_boolean(backend_.IsEnabled(name)));
        json_object_object_add(u, "connected", json_object_new_boolean(backend_.IsConnected(name)));
        json_object_object_add(u, "running", Member(status.get(), "running"));
        json_object_object_add(u, "state", Member(status.get(), "state"));
        json_object_object_add(u, "errors", json_object_new_int(ErrorCount(status.get())));
        json_object_object_add(u, "synced_at", Member(status.get(), "synced_at"));
        json_object_array_add(users, u);
    }
    json_object* o = json_object_new_object();
    json_object_object_add(o, "users", users);
    return Reply(200, o);
}

Message Monitor::UserSet(const Message& r) {
    Caller c;
    Message refusal;
    if (!Administrator(r, true, c, &refusal)) return refusal;
    const std::string& name = r.fields[kArg1];
    const std::string& op = r.fields[kArg2];
    // Only these two words pass, because op itself becomes the controller's command.
    if (op != "enable" && op != "disable") return ErrorReply(404, "No such action");
    // The form is checked first, then that the user exists; only after both does the name become
    // an argument of the controller.
    if (!IsUserName(name) || !backend_.IsNasUser(name)) return ErrorReply(404, "No such user", "user");
    CtlRun run = backend_.Ctl({op, name}, "");
    if (run.status != 0) return ErrorReply(409, "The list of users could not be changed");
    Forget(name);
    json_object* o = json_object_new_object();
    json_object_object_add(o, "user", json_object_new_string(name.c_str()));
    // Read back from the backend rather than inferred from op, so the reply tells what the change
    // came to.
    json_object_object_add(o, "enabled", json_object_new_boolean(backend_.IsEnabled(name)));
    return Reply(200, o);
}

Message Monitor::Daemons(const Message& r) {
    Caller c;
    Message refusal;
    if (!Administrator(r, true, c, &refusal)) return refusal;
    const std::string& op = r.fields[kArg1];
    if (op != "start" && op != "stop") return ErrorReply(404, "No such action");
    CtlRun run = backend_.Ctl({op == "start" ? "startall" : "stopall"}, "");
    {
        // The whole cache goes, and before the exit status is looked at: a run that failed part of
        // the way may still have started or stopped some daemons. The lock is taken only now, so
        // it is not held while the controller runs.
        std::lock_guard<std::mutex> guard(mutex_);
        status_.clear();
    }
    // The ending completes the verb: "stop" + "ped", "start" + "ed".
    if (run.status != 0) return ErrorReply(409, "The daemons could not all be " + op + (op == "stop" ? "ped" : "ed"));
    json_object* o = json_object_new_object();
    json_object_object_add(o, "done", json_object_new_boolean(true));
    return Reply(200, o);
}

}  // namespace sky::web
