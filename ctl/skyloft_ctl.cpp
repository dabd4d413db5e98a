// skyloft_ctl: the root controller of per-user sync. One sub-command per run.
#include "commands.h"

int main(int argc, char** argv) { return Dispatch(argc, argv); }
