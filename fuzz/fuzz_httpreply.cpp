// Fuzz target: what servers send. The first byte picks the reader: the HTTP reply reader (status
// line, header fields, redirects, body), the FTP reply reader (multi-line replies), or the word
// reader of socket channels; the rest arrives on a socket that then reaches its end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kvor.h"
#include "io/www_internal.h"

namespace {
int feed(const uint8_t *data, size_t size) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    size_t off = 0;
    while (off < size) {
        ssize_t n = write(sv[1], data + off, size - off);
        if (n <= 0) abort();
        off += static_cast<size_t>(n);
    }
    close(sv[1]);
    return sv[0];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    int mode = data[0] % 3;
    int fd = feed(data + 1, size - 1);
    ServerLineBuffer lb = {nullptr, 0};
    long count = 0, lines = 0;
    if (mode == 0) {
        WWWData w;
        TSinitWWWData(&w);
        TSsplitUrl(&w, "http://127.0.0.1:1/dir/file.txt");
        w.timeout = 1;
        FILE *out = nullptr;
        int status = 0;
        int r = TSreadHttpReply(&w, fd, data[0] & 4, 0, 0, &out, &status, nullptr);
        if (r < 0 || r > 9 || (r == 0) != (out != nullptr)) __builtin_trap();
        if (out) fclose(out);
        TSfreeWWWData(&w);
        return 0;
    }
    if (mode == 1) {
        while (TSgetServerLine(&lb, fd, 1, 1, &count, nullptr)) {
        }
    } else {
        while (TSgetServerWord(&lb, fd, data[0] & 4 ? ",;" : nullptr, "=>", 1, &count, &lines, nullptr)) {
        }
    }
    close(fd);
    free(lb.text);
    return 0;
}
