// skyloft_budgetd: the NAS-wide bandwidth budget, run as root.
//
// Every daemon keeps one connection to the service's socket and reports its
// demand a few times a second (budget_protocol.h); the service answers each
// report, and tells every daemon its new share when the shares change (at
// most once per tick). A daemon silent for kSilentAfter seconds has no
// share until it speaks again, and is let go after kDropAfter. One
// connection per user: a newer one takes the place of the older.
#pragma once

#include <sys/types.h>

#include <string>

namespace sky::budget {

constexpr double kTickSeconds = 0.1;
constexpr double kSilentAfter = 1.0;
constexpr double kDropAfter = 30.0;
// Connections at once; one per user counts, the rest are refused.
constexpr size_t kMaxPeers = 512;

// The socket's folder made (root's, 0755) or checked (a real folder of
// root's that nobody else may write), the socket bound in it (for every
// user to connect: 0666) and listening. A negative errno when the folder
// is not safe or the socket cannot be bound.
int BindBudgetSocket(const std::string& dir, const std::string& path, int* piFd);

// Serves until SIGTERM or SIGINT, reading the budget from `confPath` again
// whenever the file changes; 0, or a negative errno.
int ServeBudget(int listener, const std::string& confPath);

}  // namespace sky::budget
