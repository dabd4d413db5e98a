// The service sub-commands, run inside the module: the SERVICE rows of the
// controller's table, whose argument counts it has already checked.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command_table.h"
#include "commands.h"
#include "diag.h"
#include "dropbox_api_v2.h"
#include "plinth.h"
#include "service.h"
#include "skyloft_lib.h"
#include "sys_result.h"
#include "token_store.h"

namespace {

// Far above any token; standard input is not read without bound.
constexpr size_t kMaxTokenInput = 64 * 1024;

int FetchUserInfo(const std::string& token, json_object** ppInfo) {
    DropboxFSM fsm(token);
    return fsm.GetUserInfo(ppInfo);
}

// "-" reads the secret (a token, an authorisation code) from standard input
// (one trailing newline dropped): every user can read a command line in the
// process list, for as long as the request takes.
int SecretOperand(const char* pszOperand, std::string& token) {
    if (strcmp(pszOperand, "-") != 0) {
        token = pszOperand;
        return 0;
    }
    int rc = sky::ReadAll(STDIN_FILENO, kMaxTokenInput, token);
    if (rc != 0) {
        SKY_DIAG("Read token from standard input: %s\n", strerror(-rc));
        return -1;
    }
    if (!token.empty() && token.back() == '\n') token.pop_back();
    return 0;
}

}  // namespace

int Cmd_Login(int argc, char** argv) {
    std::string code;
    if (SecretOperand(argv[3], code) != 0) return -1;
    return Login(argv[2], code.c_str());
}

// Without a readable token there is nothing to ask: no output, status 0.
// An expired access token is refreshed once when a refresh token is stored.
int Cmd_Userinfo(int argc, char** argv) {
    std::string token;
    if (GetAccessToken(argv[2], token) != 0) return 0;
    json_object* pInfo = nullptr;
    int rc = FetchUserInfo(token, &pInfo);
    if (rc == dbx::kTokenRefused && Refresh_Access_Token(argv[2], token) == 0) rc = FetchUserInfo(token, &pInfo);
    json_object* pDoc = Json_Dict_Init();
    Json_Dict_Add_Dict(pDoc, "userinfo", pInfo);
    fputs(Json_To_String(pDoc), stdout);
    Json_Free(pDoc);
    return rc;
}

int Cmd_Disable_Access_Token(int argc, char** argv) {
    std::string token;
    if (SecretOperand(argv[2], token) != 0) return -1;
    DropboxFSM fsm;
    fsm.SetAccessToken(token);
    int rc = fsm.Disable_Access_Token();
    if (rc == 0) SKY_DIAG("Disable_Access_Token success\n");
    return rc;
}

int Cmd_Logout(int argc, char** argv) { return Logout(argv[2]); }

namespace {

#define SERVICE_ROW_CTL(name, argc, fn)
#define SERVICE_ROW_SERVICE(name, argc, fn) {name, argc, fn},
#define SERVICE_ROW(name, argc, fn, where, usage) SERVICE_ROW_##where(name, argc, fn)
const Command kServiceCommands[] = {SKYLOFT_COMMAND_TABLE(SERVICE_ROW)};
#undef SERVICE_ROW

}  // namespace

extern "C" __attribute__((visibility("default"))) int Skyloft_Service_Command(int argc, char** argv) {
    for (const Command& c : kServiceCommands)
        if (strcmp(argv[1], c.pszName) == 0) return c.pfnRun(argc, argv);
    return 0;
}
