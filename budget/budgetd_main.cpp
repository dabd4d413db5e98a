// skyloft_budgetd: the NAS-wide bandwidth budget service (budget_service.h).
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "budget_config.h"
#include "budget_service.h"
#include "sys_result.h"

// Arguments or a caller who is not root end the run with 2, a failed bind or serve with 1, and a
// clean stop with 0. The socket is bound before ServeBudget runs on it; both calls report failure
// as a negative errno, hence strerror(-rc).
int main(int argc, char** argv) {
    if (argc != 1) {
        fprintf(stderr, "usage: %s\n", argv[0]);
        return 2;
    }
    // Its socket must be root's: the daemons refuse any other.
    if (geteuid() != 0) {
        fprintf(stderr, "%s: must run as root\n", argv[0]);
        return 2;
    }
    int raw = -1;
    int rc = sky::budget::BindBudgetSocket(SKYLOFT_BUDGET_SOCKET_DIR, SKYLOFT_BUDGET_SOCKET, &raw);
    if (rc != 0) {
        fprintf(stderr, "%s: cannot listen on %s: %s\n", argv[0], SKYLOFT_BUDGET_SOCKET, strerror(-rc));
        return 1;
    }
    // BindBudgetSocket fills raw only on success, so ownership is taken after the check.
    sky::UniqueFd listener(raw);
    rc = sky::budget::ServeBudget(listener.get(), SKYLOFT_BUDGET_CONF);
    if (rc != 0) fprintf(stderr, "%s: %s\n", argv[0], strerror(-rc));
    return rc == 0 ? 0 : 1;
}
