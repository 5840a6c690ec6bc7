// Fuzz target: the mime.types and mailcap readers. Each input is written to a file that both
// MIMETYPES and MAILCAP name, the tables are read again and looked up.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvor.h"
#include "io/www_internal.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *dir = getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/kvor_fuzz_mime_XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) abort();
    close(fd);
    g_path = tmpl;
    std::atexit([] { unlink(g_path.c_str()); });
    setenv("MIMETYPES", g_path.c_str(), 1);
    setenv("MAILCAP", g_path.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *fp = fopen(g_path.c_str(), "wb");
    if (!fp) abort();
    fwrite(data, 1, size, fp);
    fclose(fp);
    TSreloadMimeTables();
    for (const char *suffix : {"pdb", "mol", "", "abcde", "sdf"})
        if (const char *type = TSgetMimeType(suffix)) TSgetMimeAction(type);
    TSgetMimeAction("image/gif");
    TSgetMimeAction(nullptr);
    return 0;
}
