// The header lines of a download answer: the metadata line found and
// parsed as the download parses it.
#include <json-c/json.h>

#include <string>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string headers(reinterpret_cast<const char*>(data), size);
    json_object* meta = dbx::ResultHeader(headers);
    DropboxFSM fsm("fuzz-token");
    fsm.SetCheckPathCase(false);
    DropboxFile entry(&fsm);
    entry.Parse(meta, DropboxFile::Type_File);
    json_object_put(meta);
    return 0;
}
