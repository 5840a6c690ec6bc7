// The URL client's hot paths: a whole fetch from a loopback HTTP server, and the socket line reader
// that the file layer uses on socket channels (it reads one byte at a time).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../tests/support/loopback.h"
#include "kvor.h"

static void BM_FetchHttp(benchmark::State &state) {
    const std::string body(static_cast<size_t>(state.range(0)), 'x');
    kvor_test::CannedHttpServer server([&](const std::string &) { return "HTTP/1.0 200 OK\r\n\r\n" + body; });
    std::string url = server.url("/data.txt");
    for (auto _ : state) {
        FILE *fp = nullptr;
        if (TSfetchUrl(url.c_str(), 0, 5, 0, nullptr, &fp, 10, nullptr, nullptr) != 0) {
            state.SkipWithError("fetch failed");
            break;
        }
        fclose(fp);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FetchHttp)->Arg(64 << 10)->Arg(8 << 20)->UseRealTime();

static void BM_ServerLine(benchmark::State &state) {
    std::string lines;
    while (lines.size() < 100000) lines += "M  V30 1 C 0.0000 0.0000 0.0000 0 a line of a record on a socket channel\n";
    ServerLineBuffer lb = {nullptr, 0};
    for (auto _ : state) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        int size = 1 << 20;
        setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        if (write(sv[1], lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) state.SkipWithError("write");
        close(sv[1]);
        long count = 0;
        while (TSgetServerLine(&lb, sv[0], 5, 0, &count, nullptr)) {
        }
        close(sv[0]);
    }
    free(lb.text);
    state.SetBytesProcessed(state.iterations() * static_cast<long>(lines.size()));
}
BENCHMARK(BM_ServerLine);
