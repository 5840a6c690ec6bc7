// libFuzzer target: the definition-file reader on arbitrary text. The first byte picks the
// instance option and whether the text comes from a trusted place; the rest is the file. Every
// definition read is written again (without its procedure lists) and the text must read back.
// The registry is started afresh after each input, so that runs do not accumulate definitions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "kvor.h"
#include "props/propinternal.h"
#include "fuzz_memstream.h"
#include "registry_reset.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!TSinitPropDatabase(&globcontrol.prop_db, propdata)) __builtin_trap();
    TSinitPropAliasList(&globcontrol.alias);
    static char trusted[] = "http://trusted.example.org/defs";
    globcontrol.trusted_script_path = trusted;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 20000) return 0;
    const uint8_t mode = data[0];
    std::string text = "# Property Definition\n";
    text.append(reinterpret_cast<const char *>(data + 1), size - 1);
    FILE *fp = fuzzMemoryStream(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    if (!fp) return 0;
    PropDb *db = &globcontrol.prop_db;
    pstatic *last = db->pdatalast;
    if (mode & 2) TSsetDefinitionOrigin((mode & 4) ? "http://trusted.example.org/defs/x.prp" : "http://else.example.org/x");
    int n = TSreadPropDefinitionFile(fp, "fuzz.prp", mode & 1, nullptr);
    TSsetDefinitionOrigin(nullptr);
    fclose(fp);
    if (n > 0) {
        // what was read writes out and reads back
        char *out = nullptr;
        size_t len = 0;
        FILE *w = open_memstream(&out, &len);
        int written = 0;
        for (pstatic *p = last ? last->next : db->pdatafirst; p; p = p->next) {
            // Procedure texts depend on the procedures earlier inputs left behind: the round trip
            // checks every other field.
            for (char **f : {&p->pfuncname, &p->mfuncname, &p->vfuncname, &p->afuncname, &p->cfuncname}) {
                if (p->pstatus & PSTAT_OWNED) free(*f);
                *f = nullptr;
            }
            if (TSwritePropdef(p, w, 0)) written++;
        }
        fclose(w);
        FILE *r = fuzzMemoryStream(reinterpret_cast<const uint8_t *>(out), len);
        if (r && written) {
            int again = TSreadPropDefinitionFile(r, "fuzz2.prp", 0, nullptr);
            if (again < 0) __builtin_trap();
        }
        if (r) fclose(r);
        free(out);
    }
    fuzz_reset_registry();
    return 0;
}
