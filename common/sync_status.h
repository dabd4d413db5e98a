// The names of the daemon's sync states: the vocabulary the daemon reports
// in and the controller passes on.
#pragma once

class StatusManagement {
public:
    static const char* const pszStatusString[16];
};
