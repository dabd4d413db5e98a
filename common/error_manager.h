// The registry of errors met while synchronising: per item the last error
// and how often one was recorded since the item was last cleared. An item
// counts as failing from its third error on.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

struct json_object;

class Error {
public:
    Error();
    Error(std::string type, std::string id, std::string info, std::string msg, int64_t size);

    void Print();
    // A new object owned by the caller; the time is not included.
    json_object* toJson();

    std::string str_type;
    std::string str_id;
    std::string str_info;
    std::string str_errormsg;
    int64_t iSize;
    time_t tTime;
};

class ErrorManager {
public:
    ErrorManager();
    ~ErrorManager();
    ErrorManager(const ErrorManager&) = delete;
    ErrorManager& operator=(const ErrorManager&) = delete;

    void Add(std::string type, std::string id, std::string info, std::string msg, int64_t size);
    // An error no retry cures (a name the service refuses, an entry of a
    // kind it cannot hold): the item counts as failing from this record on.
    void AddLasting(std::string type, std::string id, std::string info, std::string msg, int64_t size);
    bool HasError();
    bool Check(std::string info);
    void List();
    // A new array owned by the caller: the errors of failing items, at most
    // 100, in item order.
    json_object* GetJsonList();
    void ResetID(std::string str_id);
    void ResetInfo(std::string str_info);

    std::map<std::string, Error> mapIdError;
    std::map<std::string, int> mapIdCount;
    pthread_mutex_t mutex;
};
