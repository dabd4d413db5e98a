// The controller's sub-commands (the table: command_table.h) and their
// handlers. Each handler returns the run's exit status.
#pragma once

struct Command {
    const char* pszName;
    int iArgc;
    int (*pfnRun)(int argc, char** argv);
};

void Usage(char** argv);
int Dispatch(int argc, char** argv);

// In skyloft_ctl.
int Cmd_Check_Enable(int argc, char** argv);
int Cmd_Enable(int argc, char** argv);
int Cmd_Disable(int argc, char** argv);
int Cmd_Loginurl(int argc, char** argv);
int Cmd_Startall(int argc, char** argv);
int Cmd_Stopall(int argc, char** argv);
int Cmd_Status(int argc, char** argv);
int Cmd_Setconf(int argc, char** argv);
int Cmd_Writeconf(int argc, char** argv);
// Loads the service module and runs the sub-command there.
int Cmd_Service(int argc, char** argv);

// In the service module.
int Cmd_Login(int argc, char** argv);
int Cmd_Userinfo(int argc, char** argv);
int Cmd_Disable_Access_Token(int argc, char** argv);
int Cmd_Logout(int argc, char** argv);
