// Fuzz target for bread: the first line of the input is the format descriptor, the first byte of
// the second line the number of variables (0 to 7), and the rest the bytes of the channel (a pipe).
// Checked: whatever is read or fails, the channel's translation, encoding and end-of-file
// character are those it had before.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

#include "tsinterface.h"

namespace {
Tcl_Interp *ip = nullptr;

std::string option(Tcl_Channel chan, const char *name) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_GetChannelOption(nullptr, chan, name, &ds);
    std::string v = Tcl_DStringValue(&ds);
    Tcl_DStringFree(&ds);
    return v;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Tcl_FindExecutable("fuzz_bread");
    ip = Tcl_CreateInterp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!ip) LLVMFuzzerInitialize(nullptr, nullptr);
    if (size > 16384) return 0;  // the channel's bytes must fit in the pipe
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t nl = in.find('\n');
    if (nl == std::string::npos || nl + 1 >= in.size()) return 0;
    std::string desc = in.substr(0, nl).c_str();
    const int nvars = static_cast<unsigned char>(in[nl + 1]) % 8;
    const std::string bytes = in.substr(nl + 2);
    int fds[2];
    if (pipe(fds) != 0) return 0;
    if (!bytes.empty() && write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) __builtin_trap();
    close(fds[1]);
    Tcl_Channel chan = Tcl_MakeFileChannel(reinterpret_cast<ClientData>(static_cast<intptr_t>(fds[0])), TCL_READABLE);
    Tcl_RegisterChannel(ip, chan);
    Tcl_SetChannelOption(nullptr, chan, "-translation", "crlf");
    Tcl_SetChannelOption(nullptr, chan, "-encoding", "utf-8");
    const std::string before = option(chan, "-translation") + option(chan, "-encoding") + option(chan, "-eofchar");
    const std::string name = Tcl_GetChannelName(chan);
    static const char *const vars[] = {"v0", "v1", "v2", "v3", "v4", "v5", "v6"};
    std::vector<const char *> argv = {"bread", name.c_str(), desc.c_str()};
    for (int i = 0; i < nvars; ++i) argv.push_back(vars[i]);
    argv.push_back(nullptr);
    Tcl_ResetResult(ip);
    Tcl_BreadCmd(nullptr, ip, static_cast<int>(argv.size() - 1), argv.data());
    const std::string after = option(chan, "-translation") + option(chan, "-encoding") + option(chan, "-eofchar");
    if (before != after) __builtin_trap();
    Tcl_UnregisterChannel(ip, chan);
    return 0;
}
