// Fuzz target for the keyword-list codecs. The input is "list\0word\0rest": the list and the word
// are both fuzzed; the first byte of the rest picks a number to encode and a buffer size.
// Checked: decoded numbers encode back to a name that decodes to the same number, bit sets
// round-trip through their names, and no codec writes past the size it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "objects/tsstring.h"

namespace {

void check_buffer(const char *buf, size_t size, const char *canary, size_t canary_len) {
    if (size > 0 && std::strlen(buf) >= size) __builtin_trap();
    if (std::memcmp(buf + size, canary, canary_len) != 0) __builtin_trap();
}

// True when every name of list is letters only, not empty, and no two names are the same
// (case ignored): then names and numbers map one to one.
bool plain_names(const std::string &list) {
    std::string body = list;
    if (!body.empty() && body[0] == '^') body.erase(0, 1);
    if (body.empty()) return false;
    std::set<std::string> seen;
    std::string name;
    for (size_t i = 0; i <= body.size(); ++i) {
        char c = i < body.size() ? body[i] : ':';
        if (c == ':' || c == ',' || c == ';') {
            if (name.empty() || !seen.insert(name).second) return false;
            name.clear();
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            name += char(c | 0x20);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t z1 = in.find('\0');
    std::string list = in.substr(0, z1);
    std::string word, rest;
    if (z1 != std::string::npos) {
        size_t z2 = in.find('\0', z1 + 1);
        word = in.substr(z1 + 1, z2 == std::string::npos ? std::string::npos : z2 - z1 - 1);
        if (z2 != std::string::npos) rest = in.substr(z2 + 1);
    }
    const char *l = list.c_str();
    const char *w = word.c_str();
    int pick = rest.empty() ? 0 : static_cast<signed char>(rest[0]);
    size_t bufsize = rest.size() > 1 ? static_cast<uint8_t>(rest[1]) % 40 : 16;

    count_enum_fields(l);
    num_is_in_enum(pick, l);
    int k = decode_enum(w, l);
    int ki = decode_int_enum(w, l);
    if (k != -1 && ki != k) __builtin_trap();
    uint32_t bits = decode_or_enum(w, l);

    static const char canary[] = "\x7f\x7e\x7d\x7c";
    char buf[64];
    for (int value : {k, ki, pick}) {
        std::memset(buf, 'x', sizeof buf);
        std::memcpy(buf + bufsize, canary, 4);
        int err = 0;
        encode_enum(buf, bufsize, value, l, &err);
        check_buffer(buf, bufsize, canary, 4);
        char *heap = encode_enum(nullptr, 0, value, l, &err);
        if (!heap) __builtin_trap();
        // In a list of distinct names, a number that names an alternative encodes to a name that
        // decodes to it again.
        if (value == k && k != -1 && !err && plain_names(list) && decode_enum(heap, l) != k) __builtin_trap();
        std::free(heap);
    }

    std::memset(buf, 'x', sizeof buf);
    std::memcpy(buf + bufsize, canary, 4);
    encode_or_enum(buf, bufsize, bits, l);
    check_buffer(buf, bufsize, canary, 4);
    uint32_t set = static_cast<uint32_t>(pick) * 0x9e3779b9u;
    const int n = count_enum_fields(l);
    if (n > 1 && n <= 32) set &= (1u << (n - 1)) - 1;  // bits that have a name
    if (char *names = encode_or_enum(nullptr, 0, set, l)) {
        // Named bits of a list of distinct plain names read back to the same set.
        if (plain_names(list) && n > 1 && decode_or_enum(names, l) != set) __builtin_trap();
        std::free(names);
    } else {
        __builtin_trap();
    }

    std::memset(buf, 'x', sizeof buf);
    std::memcpy(buf + bufsize, canary, 4);
    if (strabbrev(buf, bufsize, pick, l)) check_buffer(buf, bufsize, canary, 4);
    if (char *abbrev = strabbrev(nullptr, 0, w[0], l)) std::free(abbrev);
    bitcount(bits);
    return 0;
}
