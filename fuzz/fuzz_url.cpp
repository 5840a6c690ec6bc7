// Fuzz target: the URL splitter (with copying and merging of the records it fills) and the cache
// path a fetched URL is kept under.
#include <cstdint>
#include <cstring>
#include <string>

#include "kvor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // up to the first zero byte, as a C string
    WWWData w, copy, base;
    TSinitWWWData(&w);
    TSinitWWWData(&copy);
    TSinitWWWData(&base);
    TSsplitUrl(&w, text.c_str());
    if (!w.url || !w.host || !w.dir || !w.proto || !w.file || w.port <= 0 || w.port > 65535) __builtin_trap();
    TScopyWWWData(&copy, &w);
    if (std::strcmp(copy.dir, w.dir) != 0 || std::strcmp(copy.file, w.file) != 0) __builtin_trap();
    TSsplitUrl(&base, "http://127.0.0.1:8080/a/b/");
    TSmergeUrl(&copy, &base);
    TSmergeUrl(&w, &copy);
    TSfreeWWWData(&w);
    TSfreeWWWData(&copy);
    TSfreeWWWData(&base);
    return 0;
}
