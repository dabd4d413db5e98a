// DropboxFile::Parse over any metadata document, with every forced type.
// Display paths are taken as sent, so nothing asks the service.
#include "dropbox_api_v2.h"
#include "fuzz_common.h"
#include "exclusion.h"

#include <json-c/json.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json_object* doc = fuzz::ParseAnswer(data, size);
    DropboxFSM fsm("fuzz-token");
    fsm.SetCheckPathCase(false);
    for (int t = DropboxFile::Type_Unknow; t <= DropboxFile::Type_Deleted; ++t) {
        DropboxFile entry(&fsm);
        if (entry.Parse(doc, static_cast<DropboxFile::Info_Type>(t)) == 0) {
            IsFileExcluded(&entry);
            (void)entry.getModifiedTimeMS();
        }
    }
    json_object_put(doc);
    return 0;
}
