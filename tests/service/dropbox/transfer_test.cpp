// Uploads and downloads against the fake of the service: fragment layout,
// offset recovery, retry limits, commit errors, quota, temporary files.
#include <openssl/evp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dbx_internal.h"
#include "fake_fixture.h"
#include "skyloft_util.h"

namespace {

using dbxtest::FakeTest;
using skytest::Noise;
using dbxtest::RespondFault;

// Runs the client's transfer calls against a fake service and compares both sides: the return
// code, entry and error text on the client, and the requests, stored content and metadata on the
// fake. Transfer supplies the upload helpers, and Download adds a temporary directory for the
// calls that write local files. A typical test stores or writes some content, clears the fake's
// log, queues a fault, makes the call and then reads the log back. Expected offsets and body sizes
// are written in multiples of kFrag, so they follow the client's fragment size.
const long long kFrag = DropboxFSM::Upload_Append_Size;
const char kStart[] = "/2/files/upload_session/start";
const char kAppend[] = "/2/files/upload_session/append";
const char kFinish[] = "/2/files/upload_session/finish";

// Gives lower-case digits, two for each byte, with b holding the pair and its terminator. The
// tests that work out a temporary file's name turn the result to upper case themselves.
std::string Hex(const unsigned char* p, unsigned n) {
    std::string out;
    char b[3];
    for (unsigned i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
    }
    return out;
}

// The service's content hash: SHA-256 of the SHA-256 digests of 4 MiB blocks.
std::string ContentHash(const std::string& data) {
    // Collects raw digest bytes, not their hex form. For empty data the loop never runs, and the
    // result is the SHA-256 of no bytes at all.
    std::string digests;
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    // A last block may be short: 5 MiB of data gives one digest over 4 MiB and one over 1 MiB, so
    // the outer hash runs over 64 bytes.
    for (size_t at = 0; at < data.size(); at += 4194304) {
        EVP_Digest(data.data() + at, std::min<size_t>(4194304, data.size() - at), d, &n, EVP_sha256(), nullptr);
        digests.append(reinterpret_cast<char*>(d), n);
    }
    EVP_Digest(digests.data(), digests.size(), d, &n, EVP_sha256(), nullptr);
    return Hex(d, n);
}

// Serves both as the expected row in the tables and as what Uploads reads from the log, so
// ExpectUploads can compare them field by field.
struct Request {
    std::string endpoint;
    long long offset;  // the cursor's offset; -1 without one
    long long bytes;   // body bytes received
};

class Transfer : public FakeTest {
protected:
    // The length comes from content.size() and the mode is binary, so content holding zero bytes
    // reaches the disk unchanged.
    std::string LocalFile(const std::string& content) {
        std::string path = skytest::TempDir() + "/src.bin";
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        return path;
    }
    // Reduces the fake's log to the upload requests in the order logged. Other calls, such as the
    // space check before a Put, are left out, so the expected tables hold whether or not that
    // check was made.
    std::vector<Request> Uploads() {
        std::vector<Request> out;
        skytest::JsonPtr log = fake_->Log();
        for (size_t i = 0; i < json_object_array_length(log.get()); ++i) {
            json_object* rec = json_object_array_get_idx(log.get(), i);
            std::string ep = skytest::JsonStr(rec, "endpoint");
            if (ep.find("/upload") == std::string::npos) continue;
            // The offset may stand in the argument itself or inside its cursor. The second place
            // is tried just when the first gives -1, so a real offset of 0 is kept, and a request
            // with neither, such as a start, stays at -1.
            long long offset = skytest::JsonInt(rec, "arg.offset", -1);
            if (offset < 0) offset = skytest::JsonInt(rec, "arg.cursor.offset", -1);
            out.push_back({ep, offset, skytest::JsonInt(rec, "body_bytes", -1)});
        }
        return out;
    }
    // The upload requests logged are these, in this order.
    void ExpectUploads(const std::vector<Request>& want) {
        std::vector<Request> got = Uploads();
        // The sizes must agree before the loop, which indexes want by got's length. A failure here
        // leaves this helper, not the test that called it.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].endpoint, want[i].endpoint) << i;
            EXPECT_EQ(got[i].offset, want[i].offset) << i;
            EXPECT_EQ(got[i].bytes, want[i].bytes) << i;
        }
    }
    // Passes the fixture's own progress, entry and error, so a test reads the outcome from those
    // members after the call. Without bOverWrite, a path that is already taken gives -17, as
    // FinishConflict shows.
    int Put(const std::string& local, const char* remote, bool bOverWrite = false) {
        return fsm_->Put(local.c_str(), remote, bOverWrite, &progress_, &entry_, error_);
    }
    ProgressStatus progress_;
    std::unique_ptr<DropboxFile> entry_;
    // A marker no call is expected to write: a test that still finds it knows the call reported
    // its failure by the return code alone.
    std::string error_ = "untouched";
};

struct SizeCase {
    long long size;
    std::vector<Request> want;
};

// Even an empty file takes a start and a finish. A file of exactly kFrag bytes goes whole with the
// start and leaves the finish an empty body, while one byte more travels with the finish. At two
// and a half fragments, the start carries bytes up to kFrag, one append carries those up to 2 *
// kFrag, and the finish carries the remaining half.
TEST_F(Transfer, FragmentBoundaries) {
    const SizeCase cases[] = {
        {0, {{kStart, -1, 0}, {kFinish, 0, 0}}},
        {kFrag, {{kStart, -1, kFrag}, {kFinish, kFrag, 0}}},
        {kFrag + 1, {{kStart, -1, kFrag}, {kFinish, kFrag, 1}}},
        {kFrag * 5 / 2, {{kStart, -1, kFrag}, {kAppend, kFrag, kFrag}, {kFinish, 2 * kFrag, kFrag / 2}}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.size);
        std::string content = Noise(c.size);
        std::string local = LocalFile(content);
        // Each size gets its own remote name, because a second Put to the same path without
        // overwriting would end in a conflict.
        std::string remote = "/up" + std::to_string(c.size) + ".bin";
        fake_->ClearLog();
        ASSERT_EQ(Put(local, remote.c_str()), 0) << error_;
        ASSERT_NE(entry_, nullptr);
        EXPECT_STREQ(entry_->getFullPath(), remote.c_str());
        EXPECT_EQ(entry_->getSize(), c.size);
        ExpectUploads(c.want);
        // Compared inside EXPECT_TRUE so that a mismatch prints the short message instead of the
        // whole binary content.
        EXPECT_TRUE(fake_->Content(acct_.id, remote) == content) << "stored content differs";
        skytest::JsonPtr meta = fake_->Metadata(acct_.id, remote);
        // The hash is computed here from the source content and compared with the one in the
        // fake's metadata, so this check does not rest on the client's own hashing.
        EXPECT_EQ(skytest::JsonStr(meta.get(), "content_hash"), ContentHash(content));
        EXPECT_EQ(progress_.iTotal, c.size);
        EXPECT_EQ(progress_.iCurrent, c.size);
    }
}

// The first Put asks for the space before it starts and then clears bCheckSpace, so the second one
// goes straight to the upload session.
TEST_F(Transfer, SpaceCheckedOnceAndOnlyWhenNeeded) {
    std::string local = LocalFile("abc");
    fake_->ClearLog();
    ASSERT_EQ(Put(local, "/a.txt"), 0) << error_;
    EXPECT_EQ(Endpoints().front(), "/2/users/get_space_usage");
    EXPECT_FALSE(fsm_->bCheckSpace);
    fake_->ClearLog();
    ASSERT_EQ(Put(local, "/b.txt"), 0) << error_;
    EXPECT_EQ(Endpoints().front(), kStart);
}

TEST_F(Transfer, OverQuotaStopsBeforeAnyContent) {
    fake_->SetSpace(acct_.id, 1000, 2000);
    std::string local = LocalFile("abc");
    // The second round shows that a refusal leaves bCheckSpace set: the space is asked for again,
    // and again no upload request follows. Were the flag cleared, the second Put would send its
    // content.
    for (int round = 0; round < 2; ++round) {
        fake_->ClearLog();
        EXPECT_EQ(Put(local, "/a.txt"), -28);
        EXPECT_EQ(error_, "Check_Upload_Space FreeSpace");
        EXPECT_EQ(Endpoints(), (std::vector<std::string>{"/2/users/get_space_usage"}));
        EXPECT_TRUE(fsm_->bCheckSpace);
        EXPECT_EQ(entry_, nullptr);
    }
}

TEST_F(Transfer, FinishConflict) {
    fake_->PutFile(acct_.id, "/taken.txt", "old");
    std::string local = LocalFile("new");
    // With the space check switched off, the EXPECT_FALSE below can show that a conflict does not
    // switch it on again, unlike the refusal for lack of space in the next test.
    fsm_->bCheckSpace = false;
    EXPECT_EQ(Put(local, "/taken.txt"), -17);
    EXPECT_EQ(error_, "untouched");
    EXPECT_FALSE(fsm_->bCheckSpace);
    EXPECT_EQ(entry_, nullptr);
    EXPECT_EQ(fake_->Content(acct_.id, "/taken.txt"), "old");
    // The same call with overwriting allowed succeeds, so the -17 above came from the taken path
    // and not from the session.
    EXPECT_EQ(Put(local, "/taken.txt", true), 0) << error_;
    EXPECT_EQ(fake_->Content(acct_.id, "/taken.txt"), "new");
}

TEST_F(Transfer, FinishRefusedForSpaceAndOtherErrors) {
    std::string local = LocalFile("abc");
    Fault(RespondFault(kFinish,
                       R"({"error_summary":"path/insufficient_space/..","error":{".tag":"path","path":{".tag":"insufficient_space"}}})",
                       409));
    // Starting from false proves that the refusal itself sets the flag. The service has just
    // contradicted the earlier answer about free space, so the next Put must ask again.
    fsm_->bCheckSpace = false;
    EXPECT_EQ(Put(local, "/a.txt"), -28);
    EXPECT_TRUE(fsm_->bCheckSpace);
    EXPECT_EQ(error_, "untouched");
    Fault(RespondFault(kFinish,
                       R"({"error_summary":"path/disallowed_name/..","error":{".tag":"path","path":{".tag":"disallowed_name"}}})",
                       409));
    // A refused name gets a code of its own, -22, while the error text is again left alone. The
    // caller has to tell these cases apart by the return value.
    EXPECT_EQ(Put(local, "/a.txt"), -22);
    EXPECT_EQ(error_, "untouched");
}

// The start takes the first fragment, then the first append is answered with a correct offset of
// 700. The client must take up that offset and read the local file from byte 700 too, or the
// stored content would no longer match the source.
TEST_F(Transfer, AppendResumesAtTheCorrectOffset) {
    std::string content = Noise(kFrag * 5 / 2);
    std::string local = LocalFile(content);
    Fault(RespondFault(kAppend, R"({"error_summary":"incorrect_offset/..","error":{".tag":"incorrect_offset","correct_offset":700}})",
                       409));
    fake_->ClearLog();
    ASSERT_EQ(Put(local, "/big.bin"), 0) << error_;
    std::vector<Request> got = Uploads();
    // Just the first three requests are fixed. How many more follow depends on how the upload goes
    // on from the corrected offset, so the count is a lower bound.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[1].endpoint, kAppend);  // answered by the fault, argument unread
    EXPECT_EQ(got[2].endpoint, kAppend);
    EXPECT_EQ(got[2].offset, 700);  // the next request starts where the service said
    EXPECT_TRUE(fake_->Content(acct_.id, "/big.bin") == content);
}

// Seven refusals of the same append use up the retries. The next test shows that six do not, so
// the two together pin the limit from both sides.
TEST_F(Transfer, SevenFailuresInARowEndThePut) {
    std::string local = LocalFile(Noise(kFrag * 5 / 2));
    Fault(R"({"kind":"respond","endpoint":"/2/files/upload_session/append","status":409,"count":7,)"
          R"("body":"{\"error_summary\":\"other/..\",\"error\":{\".tag\":\"other\"}}"})");
    EXPECT_EQ(Put(local, "/big.bin"), -1);
    EXPECT_EQ(error_, "Retry too much times");
    EXPECT_EQ(entry_, nullptr);
}

TEST_F(Transfer, SixFailuresThenSuccessThenSixDoNotEndIt) {
    // Three and a half fragments need two appends between start and finish, one for each run of
    // failures.
    std::string content = Noise(kFrag * 7 / 2);
    std::string local = LocalFile(content);
    const char body[] = R"("body":"{\"error_summary\":\"other/..\",\"error\":{\".tag\":\"other\"}}")";
    Fault(std::string(R"({"kind":"respond","endpoint":"/2/files/upload_session/append","status":409,"count":6,)") +
          body + "}");
    // The skip of 1 lets one append through between the two runs. Twelve failures in all would
    // pass the limit of seven if they were added up, so the Put succeeds only if a successful
    // append sets the count back to zero.
    Fault(std::string(R"({"kind":"respond","endpoint":"/2/files/upload_session/append","status":409,"count":6,"skip":1,)") +
          body + "}");
    EXPECT_EQ(Put(local, "/big.bin"), 0) << error_;
    EXPECT_TRUE(fake_->Content(acct_.id, "/big.bin") == content);
}

// A connection lost in the middle of a fragment ends the Put at once with -1, whereas an error
// answer to the same request is tried again.
TEST_F(Transfer, DroppedFragmentFailsThePut) {
    std::string local = LocalFile(Noise(kFrag * 5 / 2));
    Fault(R"({"kind":"drop","at":"body","endpoint":"/2/files/upload_session/append"})");
    EXPECT_EQ(Put(local, "/big.bin"), -1);
    EXPECT_EQ(error_, "error ");
}

// The folder exists as "/DOCS", so the committed path differs from the requested "/Docs/a.txt" in
// case alone. The comparison is exact: the Put counts as failed and no entry is handed out.
TEST_F(Transfer, CommittedPathInOtherCase) {
    fake_->MakeFolder(acct_.id, "/DOCS");
    std::string local = LocalFile("abc");
    EXPECT_EQ(Put(local, "/Docs/a.txt"), -1);
    EXPECT_EQ(error_, "Path not match");
    EXPECT_EQ(entry_, nullptr);
}

// The local file is opened before anything is asked of the service, so the system's error text
// comes back and no request is logged.
TEST_F(Transfer, LocalFileErrors) {
    EXPECT_EQ(Put("/nonexistent/file", "/x"), -1);
    EXPECT_EQ(error_, "No such file or directory");
    EXPECT_TRUE(Endpoints().empty());
}

TEST_F(Transfer, WholeFileUploadArgument) {
    std::string local = LocalFile("whole");
    FILE* fp = fopen(local.c_str(), "rb");
    fake_->ClearLog();
    // Calls the single-request upload directly, without Put and its space check, so the first log
    // record is this request. The answer belongs to the caller, who releases it with
    // json_object_put.
    json_object* answer = fsm_->upload("/whole.txt", DropboxFSM::Default, false, fp, &progress_);
    fclose(fp);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(dbx::StringMember(answer, "name"), "whole.txt");
    json_object_put(answer);
    skytest::JsonPtr log = fake_->Log();
    json_object* arg = dbx::Member(json_object_array_get_idx(log.get(), 0), "arg");
    // In the default mode the argument must leave "mode" out altogether, not send it with some
    // value.
    EXPECT_FALSE(dbx::Has(arg, "mode"));
    EXPECT_EQ(fake_->Content(acct_.id, "/whole.txt"), "whole");
}

TEST_F(Transfer, NonAsciiPathGoesEscaped) {
    std::string local = LocalFile("x");
    // Holds a two-byte and a four-byte UTF-8 character. The second lies beyond U+FFFF, so a JSON
    // escape for it needs a surrogate pair, and an escaper that handles 16-bit values alone would
    // spoil the path that comes back.
    const char remote[] = "/caf\xc3\xa9 \xf0\x9f\x98\x80.txt";
    ASSERT_EQ(Put(local, remote), 0) << error_;
    EXPECT_STREQ(entry_->getFullPath(), remote);
}

// Gives each test its own directory for downloaded files. The tests write under dir_ without
// making it, so they count on SetTempDir to have done so.
class Download : public Transfer {
protected:
    void SetUp() override {
        Transfer::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the code would go on to use fsm_ although its setup had failed.
        if (HasFatalFailure()) return;
        dir_ = skytest::TempDir() + "/dl";
        ASSERT_EQ(fsm_->SetTempDir(dir_.c_str()), 0);
    }
    std::string dir_;
};

TEST_F(Download, ContentTimesAndName) {
    std::string content = Noise(3 * 1024 * 1024 + 17);
    fake_->MakeFolder(acct_.id, "/Photos");
    fake_->PutFile(acct_.id, "/Photos/a.jpg", content, "2001-02-03T04:05:06Z");
    char* path = nullptr;
    ASSERT_EQ(fsm_->Get("/Photos/a.jpg", &progress_, &entry_, &path, error_), 0) << error_;
    ASSERT_NE(path, nullptr);
    // SHA-1 of the 13 bytes "/Photos/a.jpg".
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    // The temporary file is named by the SHA-1 of the remote path in upper-case hex, so the same
    // path maps to the same file on every call.
    EVP_Digest("/Photos/a.jpg", 13, d, &n, EVP_sha1(), nullptr);
    std::string hex = Hex(d, n);
    for (auto& c : hex) c = static_cast<char>(toupper(c));
    EXPECT_EQ(std::string(path), dir_ + "/" + hex);
    struct stat st;  // before reading, which may move the access time
    ASSERT_EQ(stat(path, &st), 0);
    // This is 2001-02-03T04:05:06Z, the time given to PutFile above, in seconds since 1970. The
    // downloaded file takes over the remote modification time.
    EXPECT_EQ(st.st_mtime, 981173106);
    EXPECT_EQ(st.st_atime, entry_->tSTime);
    EXPECT_TRUE(skytest::ReadFile(path) == content);
    EXPECT_STREQ(entry_->getFullPath(), "/Photos/a.jpg");
    // Get hands out a path the caller must release with free.
    free(path);

    // Again: the same file, emptied first.
    fake_->PutFile(acct_.id, "/Photos/a.jpg", "short");
    // A null entry argument is accepted when the caller does not want the metadata. The new
    // content is far shorter than the old, so bytes left over from the first download would show
    // in the comparison below.
    ASSERT_EQ(fsm_->Get("/Photos/a.jpg", &progress_, nullptr, &path, error_), 0) << error_;
    EXPECT_EQ(skytest::ReadFile(path), "short");
    free(path);
}

TEST_F(Download, MissingFileLeavesTheErrorDocument) {
    // A non-null start value proves that Get sets the path to null on failure and does not merely
    // leave it alone.
    char* path = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(fsm_->Get("/missing.txt", &progress_, &entry_, &path, error_), -1);
    EXPECT_EQ(path, nullptr);
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix and accepts whatever follows it.
    EXPECT_EQ(error_.rfind("path/not_found", 0), 0u) << error_;
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest("/missing.txt", 12, d, &n, EVP_sha1(), nullptr);
    std::string hex = Hex(d, n);
    for (auto& c : hex) c = static_cast<char>(toupper(c));
    // The service's error document arrives as the body and stays in the temporary file. A file
    // under that name is therefore no sign of a finished download: the return code and the path
    // decide.
    std::string left = skytest::ReadFile(dir_ + "/" + hex);
    EXPECT_NE(left.find("not_found"), std::string::npos) << left;
}

// An answer without metadata whose body is a file's entry all the same:
// no success (-1), though the entry is handed out; the file holds the
// document, which is not checked as content.
TEST_F(Download, AnEntryInPlaceOfTheContentIsNoSuccess) {
    fake_->PutFile(acct_.id, "/e.txt", "content");
    skytest::JsonPtr meta = fake_->Metadata(acct_.id, "/e.txt");
    ASSERT_NE(meta, nullptr);
    json_object_object_del(meta.get(), "blob");
    const std::string doc = json_object_to_json_string_ext(meta.get(), JSON_C_TO_STRING_PLAIN);
    Fault(RespondFault("/2/files/download", doc));
    char* path = nullptr;
    EXPECT_EQ(fsm_->Get("/e.txt", &progress_, &entry_, &path, error_), -1);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(skytest::ReadFile(fsm_->TempPathFor("/e.txt")), doc);
    // This failure does hand out an entry, so a caller must go by the return code and not by
    // whether the entry is set.
    ASSERT_NE(entry_, nullptr);
    EXPECT_STREQ(entry_->getFullPath(), "/e.txt");
}

TEST_F(Download, NullArguments) {
    // The missing path pointer is what gets refused here, since a null entry alone is accepted in
    // ContentTimesAndName. The check comes before any request.
    EXPECT_EQ(fsm_->Get("/x", &progress_, nullptr, nullptr, error_), -1);
    EXPECT_EQ(error_, "NULL argument");
    EXPECT_TRUE(Endpoints().empty());
}

TEST_F(Download, ResumesFromTheFilePosition) {
    std::string content = Noise(5000);
    fake_->PutFile(acct_.id, "/r.bin", content);
    std::string local = dir_ + "/partial";
    FILE* fp = fopen(local.c_str(), "w+b");
    // Writing 1000 bytes leaves the file position at 1000, and download takes its starting point
    // from there: the request asks for "bytes=1000-" and the new bytes are added behind the old.
    fwrite(content.data(), 1, 1000, fp);
    fake_->ClearLog();
    json_object* meta = fsm_->download("/r.bin", "", fp, &progress_);
    // Closing writes out whatever the stream still buffers, so it has to come before the file is
    // read back.
    fclose(fp);
    ASSERT_NE(meta, nullptr) << Diag();
    json_object_put(meta);
    EXPECT_EQ(progress_.iResumeFrom, 1000);
    // Counts the bytes of this call alone: 5000 in the file less the 1000 already there. The part
    // before is given by iResumeFrom.
    EXPECT_EQ(progress_.iCurrent, 4000);
    EXPECT_TRUE(skytest::ReadFile(local) == content);
    skytest::JsonPtr log = fake_->Log();
    EXPECT_EQ(skytest::JsonStr(json_object_array_get_idx(log.get(), 0), "range"), "bytes=1000-");
}

TEST_F(Download, FullDiskFailsCleanly) {
    std::string small = skytest::TempDir() + "/small";
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    // A 1 MiB file system cannot hold the 3 MiB file, so writing fails partway through the
    // download. Mounting needs the privilege to do so.
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m"), 0);
    ASSERT_EQ(fsm_->SetTempDir(small.c_str()), 0);
    fake_->PutFile(acct_.id, "/big.bin", Noise(3 * 1024 * 1024));
    char* path = nullptr;
    EXPECT_EQ(fsm_->Get("/big.bin", &progress_, &entry_, &path, error_), -1);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(entry_, nullptr);
    // The failure may be reported by the transfer or by the file system, so either text is
    // accepted.
    EXPECT_TRUE(error_ == "error " || error_ == "No space left on device") << error_;
    // A lazy unmount detaches the directory even if something in it is still open.
    umount2(small.c_str(), MNT_DETACH);
}

// A hostile or broken service that sends more than the file it lists must
// not fill the disk: nothing past the listed size is ever written.
TEST_F(Download, ABodyPastTheListedContentIsRefused) {
    // The first two answers declare a length above the four listed bytes, so they could be turned
    // down from the header. The third declares none, which leaves counting the bytes as they
    // arrive.
    const struct {
        const char* name;
        const char* fault;
    } cases[] = {
        {"declared far longer", R"({"kind":"overlong","endpoint":"/2/files/download"})"},
        {"declared as long as it runs", R"({"kind":"overlong","endpoint":"/2/files/download","content_length":33554436})"},
        {"no declared length", R"({"kind":"overlong","endpoint":"/2/files/download","content_length":null})"},
    };
    fake_->PutFile(acct_.id, "/four.txt", "four");
    const std::string temp = fsm_->TempPathFor("/four.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fault(c.fault);
        char* path = nullptr;
        EXPECT_NE(fsm_->Get("/four.txt", &progress_, &entry_, &path, error_), 0);
        EXPECT_EQ(path, nullptr);
        struct stat st;
        // Both outcomes are fine: no temporary file at all, or one that holds no more than the
        // four listed bytes.
        if (stat(temp.c_str(), &st) == 0) {
            EXPECT_LE(st.st_size, 4);
        }
        fake_->ClearFaults();
    }
}

// What comes must be what the result header lists, or Get fails: the
// caller would otherwise put other bytes in place under the listed hash.
TEST_F(Download, ContentOtherThanListedFails) {
    fake_->PutFile(acct_.id, "/c.txt", "content");
    skytest::JsonPtr meta = fake_->Metadata(acct_.id, "/c.txt");
    ASSERT_NE(meta, nullptr);
    // Well formed, with 64 hex digits, but not the hash of the content, so the comparison itself
    // must fail and not the parsing.
    json_object_object_add(meta.get(), "content_hash", json_object_new_string(std::string(64, 'a').c_str()));
    const std::string wrongHash = json_object_to_json_string_ext(meta.get(), JSON_C_TO_STRING_PLAIN);
    // With the hash set to null, the listed size is what remains to disagree: 9 bytes against the
    // 7 of "content". The first document was copied to a string before this change, so it keeps
    // its wrong hash.
    json_object_object_add(meta.get(), "content_hash", nullptr);
    json_object_object_add(meta.get(), "size", json_object_new_int(9));
    const std::string longer = json_object_to_json_string_ext(meta.get(), JSON_C_TO_STRING_PLAIN);
    const struct {
        const char* name;
        std::string result;
        int rc;
    } cases[] = {
        {"another content hash", wrongHash, -EIO},
        {"a larger size than the body", longer, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        skytest::JsonPtr fault(json_tokener_parse(RespondFault("/2/files/download", "content", 200,
                                                               "application/octet-stream").c_str()));
        json_object* headers = json_object_new_object();
        json_object_object_add(headers, "Dropbox-API-Result", json_object_new_string(c.result.c_str()));
        // The fault object takes over the headers object, which is therefore released together
        // with it and must not be released separately.
        json_object_object_add(fault.get(), "headers", headers);
        Fault(json_object_to_json_string(fault.get()));
        char* path = nullptr;
        EXPECT_EQ(fsm_->Get("/c.txt", &progress_, &entry_, &path, error_), c.rc) << error_;
        EXPECT_EQ(path, nullptr);
        EXPECT_EQ(entry_, nullptr);
        fake_->ClearFaults();
    }
    // Without a fault the same file comes whole, its hash the listed one.
    char* path = nullptr;
    ASSERT_EQ(fsm_->Get("/c.txt", &progress_, &entry_, &path, error_), 0) << error_;
    free(path);
    EXPECT_EQ(entry_->str_content_hash, ContentHash("content"));
}

TEST_F(Download, StalledServiceIsAbandoned) {
    fake_->PutFile(acct_.id, "/s.bin", "stall");
    // The stall lasts twice the 100 seconds allowed below, so a call that simply waited it out
    // would fail the time check.
    Fault(R"({"kind":"stall","endpoint":"/2/files/download","seconds":200})");
    char* path = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(fsm_->Get("/s.bin", &progress_, nullptr, &path, error_), -1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(error_, "error ");
    // Ended by the no-progress rule (65 silent progress calls, however
    // often libcurl makes them), at the latest by the low-speed limit.
    EXPECT_TRUE(DiagHas("No Progress Timeout")) << Diag();
    EXPECT_LT(seconds, 100.0);
}

}  // namespace

namespace {

// A reused connection that the service drops before answering is replaced
// by libcurl with a fresh one, which needs the body sent again (a small
// body goes out with the headers, without waiting for 100-continue).
TEST_F(Download, DroppedReusedConnectionIsReplaced) {
    std::string content = Noise(5000);
    std::string local = LocalFile(content);
    fsm_->bCheckSpace = false;
    ASSERT_EQ(Put(local, "/kept.bin", true), 0) << error_;  // leaves warm connections
    Fault(R"({"kind":"drop","at":"headers","endpoint":"/2/files/upload_session/start"})");
    fake_->ClearLog();
    ASSERT_EQ(Put(local, "/kept.bin", true), 0) << error_;
    EXPECT_TRUE(fake_->Content(acct_.id, "/kept.bin") == content);
    std::vector<std::string> starts;
    for (const std::string& e : Endpoints())
        if (e == kStart) starts.push_back(e);
    // The dropped request and its replacement are both logged, so two starts show that the body
    // was sent again rather than the Put failing.
    EXPECT_EQ(starts.size(), 2u);
}

// A refused token, at any step of a transfer or a deletion, is its own
// result: the caller renews the login rather than count the item failed.
TEST_F(Download, ARefusedTokenIsItsOwnResult) {
    // Two and a half fragments make the Put pass through start, append and finish, so one file
    // serves the first three cases.
    const std::string big = LocalFile(Noise(kFrag * 5 / 2));
    fake_->PutFile(acct_.id, "/there.txt", "there");
    fsm_->bCheckSpace = false;
    const struct {
        const char* endpoint;
        std::function<int()> run;
    } cases[] = {
        {kStart, [&] { return Put(big, "/a.bin"); }},
        {kAppend, [&] { return Put(big, "/a.bin"); }},
        {kFinish, [&] { return Put(big, "/a.bin"); }},
        {"/2/files/download",
         [&] {
             // Starts as null so that the free below is harmless when Get fails and hands out no
             // path.
             char* path = nullptr;
             int rc = fsm_->Get("/there.txt", &progress_, &entry_, &path, error_);
             free(path);
             return rc;
         }},
        {"/2/files/delete",
         [&] {
             std::string err;
             return fsm_->Remove("/there.txt", err);
         }},
    };
    for (const auto& c : cases) {
        Fault(std::string(R"({"kind":"expired_token","endpoint":")") + c.endpoint + "\"}");
        EXPECT_EQ(c.run(), -126) << c.endpoint << "\n" << Diag();
        fake_->ClearFaults();
    }
    // No refused Put may have committed anything, and the refused deletion must have left its file
    // in place.
    EXPECT_EQ(fake_->Metadata(acct_.id, "/a.bin"), nullptr);
    EXPECT_EQ(fake_->Content(acct_.id, "/there.txt"), "there");
}

}  // namespace

namespace {

// A session continued by a later call: the empty append asks the service
// for its offset, whatever the caller last heard, and the rest follows from
// there; a session the service does not know is started anew.
TEST_F(Transfer, SessionContinuesFromTheOffsetTheServiceHolds) {
    struct Case {
        const char* what;
        long long told;  // the offset the caller gives
        bool known;      // the session is the service's
        std::vector<Request> want;
        std::vector<long long> heard;  // the offsets reported
    };
    // The service holds kFrag bytes in each known session. Told 0, the client sends an empty
    // append at 0, learns of kFrag and reports it, then appends one fragment and reports 2 *
    // kFrag. Told kFrag, it has nothing new to report until the append. The finish is not
    // reported. An unknown session costs one extra start, which sends the first fragment again.
    const Case cases[] = {
        {"as held", kFrag, true,
         {{kAppend, kFrag, 0}, {kAppend, kFrag, kFrag}, {kFinish, 2 * kFrag, kFrag / 2}}, {2 * kFrag}},
        {"behind", 0, true,
         {{kAppend, 0, 0}, {kAppend, kFrag, kFrag}, {kFinish, 2 * kFrag, kFrag / 2}}, {kFrag, 2 * kFrag}},
        {"ahead", 2 * kFrag, true,
         {{kAppend, 2 * kFrag, 0}, {kAppend, kFrag, kFrag}, {kFinish, 2 * kFrag, kFrag / 2}}, {kFrag, 2 * kFrag}},
        {"unknown", kFrag, false,
         {{kAppend, kFrag, 0}, {kStart, -1, kFrag}, {kAppend, kFrag, kFrag}, {kFinish, 2 * kFrag, kFrag / 2}},
         {kFrag, 2 * kFrag}},
    };
    const std::string content = Noise(kFrag * 5 / 2);
    const std::string local = LocalFile(content);
    fsm_->bCheckSpace = false;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The service holds the first fragment of a session.
        FILE* fp = fopen(local.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        Fragment_Status fs{fp, 0, 0, 0, &progress_};
        dbx::JsonPtr start(fsm_->upload_session_start(&fs));
        fclose(fp);
        // Points into the start answer, which therefore has to live until the ID has been copied
        // into session below.
        const char* id = dbx::StringMember(start.get(), "session_id");
        ASSERT_NE(id, nullptr);
        const std::string session = c.known ? id : "no such session";

        const std::string remote = "/continued" + std::to_string(++n) + ".bin";
        std::vector<DropboxFSM::UploadSession> heard;
        fake_->ClearLog();
        ASSERT_EQ(fsm_->PutUpdateSession(local.c_str(), remote.c_str(), "", {session, c.told},
                                         [&](const DropboxFSM::UploadSession& s) { heard.push_back(s); }, &progress_,
                                         &entry_, error_),
                  0)
            << error_;
        EXPECT_TRUE(fake_->Content(acct_.id, remote) == content);
        ExpectUploads(c.want);
        // Heard: each offset the service confirmed that the caller did not know.
        std::vector<long long> offsets;
        for (const DropboxFSM::UploadSession& s : heard) {
            offsets.push_back(s.iOffset);
            // A continued session keeps its ID in each report, while one started anew must report
            // another, or the caller would store an ID the service does not know.
            EXPECT_EQ(s.str_id == session, c.known) << s.str_id;
        }
        EXPECT_EQ(offsets, c.heard);
    }
}

// Into a kept temporary file: only the rest is asked for, and a refusal
// leaves the kept part as it was.
TEST_F(Download, IntoAKeptFileAsksForTheRestOnly) {
    const std::string content = Noise(5000);
    fake_->PutFile(acct_.id, "/r.bin", content);
    struct Case {
        const char* what;
        const char* path;
        int rc;
        std::string range;    // the request's Range header, as the fake notes it for an answered one
        std::string after;    // the file after the call
    };
    const Case cases[] = {
        {"the rest", "/r.bin", 0, "bytes=1000-", content},
        {"missing", "/missing.bin", -1, "", content.substr(0, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string temp = dir_ + "/kept";
        // Written afresh for each case, so the second does not begin with the file the first one
        // completed.
        skytest::WriteFile(temp, content.substr(0, 1000), 0600);
        fake_->ClearLog();
        EXPECT_EQ(fsm_->GetInto(c.path, temp, true, &progress_, &entry_, error_), c.rc) << error_;
        skytest::JsonPtr log = fake_->Log();
        ASSERT_EQ(json_object_array_length(log.get()), 1u);
        EXPECT_EQ(skytest::JsonStr(json_object_array_get_idx(log.get(), 0), "range"), c.range);
        // For the missing file the error document must not be added to the kept 1000 bytes, unlike
        // in Get, which leaves that document in its temporary file.
        EXPECT_TRUE(skytest::ReadFile(temp) == c.after) << skytest::ReadFile(temp).size();
        EXPECT_EQ(entry_ != nullptr, c.rc == 0);
    }
}

}  // namespace
