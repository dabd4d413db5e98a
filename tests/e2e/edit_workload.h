// Random edits on both sides of alice's sync as their users make them, from
// a seed: what each side holds, the versions written, and the generator the
// crash and storm tests share.
#pragma once

#include <dirent.h>
#include <json-c/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_service.h"
#include "harness.h"
#include "sync_fixture.h"

namespace skytest {

const std::string kCache = "/.dropbox.cache";
const std::string kFolder = "<folder>";

// path -> content, or kFolder
using Tree = std::map<std::string, std::string>;

inline long long EnvNumber(const char* name, long long fallback) {
    const char* v = getenv(name);
    return v && *v ? std::atoll(v) : fallback;
}

inline void WalkLocal(const std::string& rel, Tree& out) {
    DIR* dir = opendir((kRoot + rel).c_str());
    if (!dir) return;
    std::vector<std::string> names;
    for (struct dirent* e; (e = readdir(dir)) != nullptr;) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && !(rel.empty() && "/" + name == kCache)) names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        const std::string path = rel + "/" + name;
        struct stat st;
        if (lstat((kRoot + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out[path] = kFolder;
            WalkLocal(path, out);
        } else {
            out[path] = S_ISREG(st.st_mode) ? ReadFile(kRoot + path) : "<not a file>";
        }
    }
}

inline Tree LocalTree() {
    Tree out;
    WalkLocal("", out);
    return out;
}

inline Tree RemoteTreeOf(const FakeService& fake, const std::string& account) {
    Tree out;
    for (const FakeEntry& e : fake.Entries(account))
        out[e.pathDisplay] = e.tag == "folder" ? kFolder : fake.Content(account, e.pathDisplay);
    return out;
}

inline std::string Show(const Tree& t) {
    std::string out;
    for (const auto& [path, content] : t)
        out += "  " + path + (content == kFolder ? "/" : " (" + std::to_string(content.size()) + " bytes)") + "\n";
    return out;
}

// Every version the tests write is unique: "v<N>:" and filler of its own.
inline std::string Version(int id, size_t size) {
    std::string s = "v" + std::to_string(id) + ":";
    std::mt19937 fill(static_cast<unsigned>(id));
    while (s.size() < size) s += static_cast<char>('a' + fill() % 26);
    return s;
}

inline int VersionId(const std::string& content) {
    std::smatch m;
    static const std::regex kHead("^v([0-9]+):");
    return std::regex_search(content, m, kHead) ? std::stoi(m[1]) : -1;
}

// Edits on both sides as their users make them, with what they meant to
// replace or delete: every other version must be kept somewhere.
class Workload {
public:
    struct Options {
        // Names beyond plain ASCII, and local renames that change only the
        // letter case (the service does not list its own, so a rename there
        // reaches the daemon only through a full listing).
        bool people_names = false;
    };

    Workload(std::function<std::string(size_t)> new_version, unsigned seed, const FakeService& fake,
             const std::string& account, Options options)
        : new_version_(std::move(new_version)), rng_(seed), fake_(fake), account_(account), options_(options) {}
    Workload(std::function<std::string(size_t)> new_version, unsigned seed, const FakeService& fake,
             const std::string& account)
        : Workload(std::move(new_version), seed, fake, account, Options()) {}

    std::set<int> live;
    // Versions moved (themselves or with a folder) here, there: bits 1, 2.
    std::map<int, int> moved;

    std::set<int> MovedOnBothSides() const {
        std::set<int> out;
        for (const auto& [id, sides] : moved)
            if (sides == 3) out.insert(id);
        return out;
    }

    void Edit() {
        const bool here = Pick(2) == 0;
        const Tree tree = here ? LocalTree() : RemoteTreeOf(fake_, account_);
        std::vector<std::string> files, folders{""};
        for (const auto& [path, content] : tree) (content == kFolder ? folders : files).push_back(path);
        const int op = Pick(options_.people_names ? 14 : 12);
        if (op < 4 || files.empty()) return Create(here, Any(folders) + "/" + Name("f") + ".txt");
        if (op < 7) return Modify(here, Any(files), tree);
        if (op < 9) return Move(here, Any(files), Any(folders) + "/" + Name("f") + ".txt", tree);
        if (op < 10) return Delete(here, Any(files), tree);
        if (op >= 12 && here) {
            const std::string& path = op == 12 || folders.size() < 2 ? Any(files) : Any(folders);
            if (!path.empty()) return Move(here, path, CaseFlipped(path), tree);
        }
        if (op < 11 || folders.size() < 2) return MakeFolder(here, Any(folders) + "/" + Name("d"));
        const std::string folder = folders[1 + Pick(static_cast<int>(folders.size()) - 1)];
        if (Pick(3) == 0) return Delete(here, folder, tree);
        Move(here, folder, folder.substr(0, folder.rfind('/')) + "/" + Name("d"), tree);
    }

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

private:
    const std::string& Any(const std::vector<std::string>& v) { return v[static_cast<size_t>(Pick(int(v.size())))]; }

    // A new name: the prefix and a number, with people's names a word of
    // theirs in front now and then.
    std::string Name(const char* prefix) {
        static const char* kWords[] = {"Café", "naïve", "Ærø", "Straße", "Ωmega", "日記", "Résumé"};
        std::string name = prefix + std::to_string(names_++);
        if (options_.people_names && Pick(2) == 0) name = std::string(kWords[Pick(7)]) + " " + name;
        return name;
    }

    // The last name of the path with the case of its ASCII letters turned.
    static std::string CaseFlipped(const std::string& path) {
        std::string out = path;
        for (size_t i = path.rfind('/') + 1; i < out.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(out[i]);
            if (c < 0x80) out[i] = static_cast<char>(isupper(c) ? tolower(c) : toupper(c));
        }
        return out;
    }

    // Mostly small; some large enough for a transfer to be under way at a kill.
    std::string Content() {
        static const size_t kSizes[] = {20, 300, 4000, 40000, 150000};
        const std::string c = new_version_(kSizes[Pick(5)] + static_cast<size_t>(Pick(100)));
        live.insert(VersionId(c));
        return c;
    }

    // The daemon may have moved or deleted what the edit is about since it
    // was looked at: an edit that finds nothing there is left out, as the
    // user's attempt would fail.
    void Put(bool here, const std::string& path) {
        const std::string c = Content();
        if (!here) {
            fake_.PutFile(account_, path, c);  // makes the folders on the way, as the service does
            return;
        }
        try {
            WriteLocal(path, c);
        } catch (const std::runtime_error&) {
            live.erase(VersionId(c));
        }
    }

    // A change as another device makes it, refused when the entry is gone.
    void Remote(const std::string& op, const std::string& body) {
        std::string id;
        for (unsigned char ch : account_) {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", ch);
            id += isalnum(ch) ? std::string(1, static_cast<char>(ch)) : std::string(hex);
        }
        fake_.Control("POST", "/accounts/" + id + "/" + op, body);
    }
    static std::string Quote(const std::string& text) {
        JsonPtr s(json_object_new_string(text.c_str()));
        return json_object_to_json_string_ext(s.get(), JSON_C_TO_STRING_PLAIN);
    }

    void Create(bool here, const std::string& path) { Put(here, path); }

    void Modify(bool here, const std::string& path, const Tree& tree) {
        live.erase(VersionId(tree.at(path)));
        Put(here, path);
    }

    void Move(bool here, const std::string& from, const std::string& to, const Tree& tree) {
        ForEachBelow(tree, from, [&](int id) { moved[id] |= here ? 1 : 2; });
        if (!here) return Remote("move", "{\"from_path\": " + Quote(from) + ", \"to_path\": " + Quote(to) + "}");
        rename((kRoot + from).c_str(), (kRoot + to).c_str());
    }

    // What is deleted is meant to go: a file, or a folder with all below it.
    // The versions of the files at `path` and below it.
    template <typename F>
    static void ForEachBelow(const Tree& tree, const std::string& path, F f) {
        for (auto it = tree.lower_bound(path); it != tree.end(); ++it) {
            if (it->first != path && it->first.compare(0, path.size() + 1, path + "/") != 0) break;
            if (it->second != kFolder) f(VersionId(it->second));
        }
    }

    void Delete(bool here, const std::string& path, const Tree& tree) {
        ForEachBelow(tree, path, [&](int id) { live.erase(id); });
        if (!here) Remote("delete", "{\"path\": " + Quote(path) + "}");
        else skytest::Run({"/bin/rm", "-rf", kRoot + path});
    }

    void MakeFolder(bool here, const std::string& path) {
        if (here) MakeDirAs(kRoot + path);
        else fake_.MakeFolder(account_, path);
    }

    std::function<std::string(size_t)> new_version_;
    std::mt19937 rng_;
    const FakeService& fake_;
    const std::string& account_;
    Options options_;
    int names_ = 1;
};

}  // namespace skytest
