// Waiting for a change under a cursor: one request that the notify host
// holds open until something changes or the timeout passes. It carries no
// token (the cursor names the account), and it is silent for minutes on
// purpose, so the low-speed abort of the other requests does not apply:
// an overall time limit and an abort flag end it instead.
#include <algorithm>
#include <cerrno>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "sync_answers.h"

using namespace dbx;

namespace {

const int kMinTimeout = 30;
const int kMaxTimeout = 480;
// The service adds up to 90 s of jitter to the timeout it was given.
const long kJitterAllowance = 90 + 30;

std::string PollArgument(const std::string& str_cursor, int iTimeout) {
    JsonPtr arg(json_object_new_object());
    json_object_object_add(arg.get(), "cursor",
                           json_object_new_string_len(str_cursor.data(), static_cast<int>(str_cursor.size())));
    json_object_object_add(arg.get(), "timeout", json_object_new_int(iTimeout));
    return json_object_to_json_string(arg.get());
}

// One wait, on the notify host and without the token.
bool Poll(const std::string& str_cursor, int iTimeout, const std::atomic<bool>* pAbort, json_object** ppDoc,
          ServiceAnswer& answer) {
    const std::string str_url = std::string("https://" SKYLOFT_NOTIFY_HOST) + "/2/files/list_folder/longpoll";
    return Exchange(str_url, PollArgument(str_cursor, iTimeout), nullptr, iTimeout + kJitterAllowance, pAbort, ppDoc,
                    answer);
}

int ClampTimeout(int iTimeout) { return std::min(std::max(iTimeout, kMinTimeout), kMaxTimeout); }

}  // namespace

json_object* DropboxFSM::list_folder_longpoll(std::string str_cursor, int iTimeout,
                                              const std::atomic<bool>* pAbort) {
    json_object* pDoc = nullptr;
    ServiceAnswer answer;
    if (Poll(str_cursor, ClampTimeout(iTimeout), pAbort, &pDoc, answer)) return pDoc;
    DBX_THROW("Long poll error");
}

void DropboxFSM::WakeLongPolls(const std::atomic<bool>* pAbort) { WakeRequests(pAbort); }

int DropboxFSM::LongPoll(const std::string& str_cursor, int iTimeout, LongPollAnswer& answer,
                         std::string& str_error, const std::atomic<bool>* pAbort) {
    answer = LongPollAnswer();
    if (str_cursor.empty()) return -EINVAL;
    json_object* pDoc = nullptr;
    ServiceAnswer read;
    bool bAnswered = Poll(str_cursor, ClampTimeout(iTimeout), pAbort, &pDoc, read);
    JsonPtr doc(pDoc);
    if (pAbort && pAbort->load()) return -ECANCELED;
    json_object* changes = TypedMember(doc.get(), "changes", json_type_boolean);
    if (!bAnswered || read.kind != AnswerKind::Ok || !changes) {
        str_error = SyncRouteText(read);
        SKY_DIAG("list_folder_longpoll %s\n", str_error.c_str());
        return SyncRouteResult(read);
    }
    answer.bChanges = json_object_get_boolean(changes);
    if (json_object* backoff = TypedMember(doc.get(), "backoff", json_type_int))
        answer.iBackoff = std::max(0, json_object_get_int(backoff));
    return 0;
}
