// Alice synchronising her folder with her account at the fake of the
// service through the real dropboxd: her paths, her settings, the steps that
// set her up, and the small looks at the daemon the end-to-end tests share.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "fake_service.h"
#include "harness.h"
#include "nas_user.h"

namespace skytest {

const std::string kConf = "/home/alice/.skyloft-dropbox";
const std::string kLog = kConf + "/skyloft_dropbox.log";
const std::string kSocket = kConf + "/local_socket";
const std::string kIndex = kConf + "/index.db";
const std::string kRoot = "/home/alice/skyloft-dropbox";

// What setting.json says; the defaults sync everything both ways.
struct SyncSettings {
    bool upload = true;
    bool download = true;
    bool delete_remote = true;
    bool delete_local = true;
    long long size_limit = 0;
    long long upload_limit = 0;    // KiB/s
    long long download_limit = 0;  // KiB/s
    std::vector<std::string> extensions;
    std::vector<std::string> paths;
};

std::string SettingJson(const SyncSettings& s = {}, const std::string& user = kUser);

// An mtime `seconds` back: done being written.
void Age(const std::string& path, int seconds = 60);
// A file of alice's folder, aged.
void WriteLocal(const std::string& rel, const std::string& content, int seconds = 60);

// The items a status reports failing.
std::vector<std::string> ErrorItems(json_object* status);

// Alice with an account at the fake, her login and settings stored and the
// real daemon enabled for her. A derived fixture sets the members below in
// its constructor where it needs other than the defaults.
class SyncFixture : public ::testing::Test {
public:
    void SetUp() override;
    // Before alice is enabled, what a fixture adds to her folders.
    virtual void BeforeEnable() {}

    // alice's setting.json, whole or only the rate limits (KiB/s) changed.
    static void Configure(const SyncSettings& s);
    static void Configure(long long upload_kib, long long download_kib);

    // The account holds the file with this content.
    bool RemoteHas(const std::string& path, const std::string& content) const;
    std::vector<std::string> RemotePaths() const;

    // The daemon started by the controller, its process id kept in pid_;
    // Start waits through its first pass too.
    void Launch();
    void Start();

    // A full look at both sides asked for; Settle waits until its pass ended.
    static void Rescan();
    static void Settle();
    // The lines of the log whose text after the time stamp is `tail`.
    static int CountLines(const std::string& tail);

    static JsonPtr Status();
    static std::string State();

    FakeAccountOptions account_options_;
    bool enable_alice_ = true;  // false: only the account and the daemon
    bool store_token_ = true;
    std::string settings_;      // "": no setting.json
    FakeService fake_;
    FakeAccount account_;
    pid_t pid_ = 0;
};

}  // namespace skytest
