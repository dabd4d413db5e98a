// The controller's sub-commands: one table of name, exact argument count
// (0: any) and handler. Each handler returns the run's exit status.
#pragma once

struct Command {
    const char* pszName;
    int iArgc;
    int (*pfnRun)(int argc, char** argv);
};

void Usage(char** argv);
int Dispatch(int argc, char** argv);

int Cmd_Check_Enable(int argc, char** argv);
int Cmd_Enable(int argc, char** argv);
int Cmd_Disable(int argc, char** argv);
int Cmd_Loginurl(int argc, char** argv);
int Cmd_Startall(int argc, char** argv);
int Cmd_Stopall(int argc, char** argv);
int Cmd_Status(int argc, char** argv);
// Runs a sub-command of the service module.
int Cmd_Service(int argc, char** argv);
int Cmd_Setconf(int argc, char** argv);
