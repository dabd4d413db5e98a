// A listing page: its members, then every entry as the listing parses it.
#include <json-c/json.h>

#include <string>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "exclusion.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json_object* page = fuzz::ParseAnswer(data, size);
    DropboxFSM fsm("fuzz-token");
    // Without this, parsing an entry could ask the service for its path's case, and the fuzzer
    // must run with no service behind it.
    fsm.SetCheckPathCase(false);
    try {
        dbx::ListPage read = dbx::ReadListPage(page);
        std::string cursor = read.pszCursor;
        size_t count = json_object_array_length(read.pEntries);
        for (size_t i = 0; i < count; ++i) {
            DropboxFile entry(&fsm);
            if (entry.Parse(json_object_array_get_idx(read.pEntries, i), DropboxFile::Type_Unknow) == 0)
                IsFileExcluded(&entry);
        }
    } catch (const std::string&) {
    }
    // Placed after the try, so the page is released even when a std::string is thrown part-way
    // through the entries.
    json_object_put(page);
    return 0;
}
