// The sub-commands that talk to the service live in a module of their own,
// loaded only when one of them runs: the quick sub-commands must not pay
// for loading the service client's libraries at every start.
#pragma once

// Exported by the module.
extern "C" int Skyloft_Service_Command(int argc, char** argv);
typedef int (*Skyloft_Service_Fn)(int argc, char** argv);
#define SKYLOFT_SERVICE_SYMBOL "Skyloft_Service_Command"
// Next to the skyloft_ctl executable.
#define SKYLOFT_SERVICE_MODULE "skyloft_service.so"
