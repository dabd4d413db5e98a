// Every sub-command once, in one table. A row holds the name, the exact
// argument count (program name and sub-command included; 0: any), the
// handler, where the handler lives (CTL: skyloft_ctl itself; SERVICE: the
// service module, loaded only to run it) and whether the usage text lists
// the sub-command (LISTED, UNLISTED). Names are compared in this order; the
// first equal name wins.
//
// Each user expands the table with a ROW macro of its own, as with a .def
// file: the dispatcher, the service module and the table's test.
#pragma once

// clang-format off
#define SKYLOFT_COMMAND_TABLE(ROW)                                              \
    ROW("check_enable",         3, Cmd_Check_Enable,         CTL,     LISTED)   \
    ROW("enable",               3, Cmd_Enable,               CTL,     LISTED)   \
    ROW("disable",              3, Cmd_Disable,              CTL,     LISTED)   \
    ROW("startall",             0, Cmd_Startall,             CTL,     LISTED)   \
    ROW("login",                4, Cmd_Login,                SERVICE, UNLISTED) \
    ROW("loginurl",             0, Cmd_Loginurl,             CTL,     LISTED)   \
    ROW("status",               4, Cmd_Status,               CTL,     LISTED)   \
    ROW("userinfo",             3, Cmd_Userinfo,             SERVICE, LISTED)   \
    ROW("stopall",              0, Cmd_Stopall,              CTL,     LISTED)   \
    ROW("setconf",              3, Cmd_Setconf,              CTL,     UNLISTED) \
    ROW("disable_access_token", 3, Cmd_Disable_Access_Token, SERVICE, LISTED)   \
    ROW("logout",               3, Cmd_Logout,               SERVICE, UNLISTED) \
    ROW("writeconf",            3, Cmd_Writeconf,            CTL,     UNLISTED)
// clang-format on

// The usage text, byte for byte as it has always been printed; every %1$s
// is the program's name as called. Its grouping and order are not the
// table's, so it stays one literal beside it.
inline constexpr char kUsageText[] =
    "Usage:\n"
    "\t%1$s startall|stopall\n"
    "\t%1$s loginurl\n"
    "\t%1$s check_enable user\n"
    "\t%1$s enable|disable user\n"
    "\t%1$s userinfo user\n"
    "\t%1$s status user\n"
    "\t%1$s disable_access_token access_token\n";
