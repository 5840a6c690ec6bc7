// Fuzz target for the text helpers that parse: tokens, words, brace/quote lists, options, escapes,
// packing and translation, path expansion, fixed-column numbers, ranges, form decoding and the
// phonetic code. The input is "ab" then "text\0second\0third": a and b are small numbers for the
// helpers that take them; text is parsed, second and third serve as separators, quote sets or
// translation tables. Results written into caller buffers are checked against a guard.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objects/tsstring.h"

namespace {

constexpr size_t kGuard = 8;

// A heap buffer of size bytes followed by a guard that no helper may touch.
struct Guarded {
    std::vector<char> mem;
    size_t size;
    explicit Guarded(size_t n) : mem(n + kGuard, '\x5a'), size(n) {}
    char *data() { return mem.data(); }
    void check() const {
        for (size_t i = size; i < mem.size(); ++i)
            if (mem[i] != '\x5a') __builtin_trap();
        if (size > 0 && strnlen(mem.data(), size) >= size) __builtin_trap();
    }
};

// A private heap copy, so that reads past the end are caught.
struct Copy {
    char *s;
    explicit Copy(const std::string &t) : s(static_cast<char *>(std::malloc(t.size() + 1))) {
        std::memcpy(s, t.c_str(), t.size() + 1);
    }
    ~Copy() { std::free(s); }
};

const char *inside(const char *p, const Copy &c) {
    // a pointer a helper returns into its argument lies within the argument
    if (p && (p < c.s || p > c.s + std::strlen(c.s))) __builtin_trap();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int a = data[0];
    const int b = static_cast<signed char>(data[1]);
    std::string in(reinterpret_cast<const char *>(data + 2), size - 2);
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t z = in.find('\0', start);
        parts.push_back(in.substr(start, z == std::string::npos ? std::string::npos : z - start));
        if (z == std::string::npos || parts.size() == 3) break;
        start = z + 1;
    }
    parts.resize(3);
    const Copy text(parts[0]);
    const Copy second(parts[1]);
    const Copy third(parts[2]);
    const char *seps = parts[1].empty() ? nullptr : second.s;
    const size_t bufsize = size_t(a % 48);

    // tokens and words
    {
        char *state = nullptr;
        int n = 0;
        for (char *w = xstrtok(text.s, seps, &state); w; w = xstrtok(nullptr, seps, &state))
            if (++n == 4 && (a & 1)) {
                std::free(state);  // abandoning the walk releases the state
                break;
            }
        inside(strword(text.s, b), text);
        inside(strskipw(text.s), text);
        Guarded g(bufsize);
        strcpyword(g.data(), g.size, text.s, b, seps);
        g.check();
        const char *next = nullptr;
        Guarded line(bufsize);
        strline(line.data(), line.size, text.s, &next);
        line.check();
        inside(next, text);
    }

    // brace and quote lists
    {
        const char *start = nullptr, *next = nullptr;
        int length = 0, braced = 0;
        if (strelement(text.s, seps, &start, &next, &length, &braced)) {
            inside(start, text);
            inside(next, text);
            if (length < 0 || start + length > text.s + std::strlen(text.s)) __builtin_trap();
        }
        int count = 0;
        char **array = nullptr;
        if (strsplit(text.s, seps, &count, &array) && array) {
            for (int i = 0; i < count; ++i)
                if (!array[i]) __builtin_trap();
            if (array[count]) __builtin_trap();
            std::free(array);
        }
        const char *quotes = parts[2].empty() ? nullptr : third.s;
        Guarded g(bufsize);
        strquoteword(g.data(), g.size, text.s, b, quotes, seps);
        g.check();
        std::free(strquoteword(nullptr, 0, text.s, b, quotes, seps));
        inside(closequote(text.s, quotes), text);
        inside(startquote(text.s), text);
        counterbracket(a);
    }

    // options
    {
        char *value = nullptr;
        stropt(text.s, parts[1].empty() ? 'x' : parts[1][0], a & 15, &value);
        std::free(value);
    }

    // escapes
    {
        if (!parts[0].empty()) {
            int length = 0;
            strsinglebs(text.s, &length);
            if (length < 1 || size_t(length) > parts[0].size()) __builtin_trap();
        }
        Copy work(parts[0]);
        strbackslash(work.s, parts[1].empty() ? '\\' : parts[1][0]);
        if (std::strlen(work.s) > parts[0].size()) __builtin_trap();

        int n = b < 0 ? -b : b;
        std::vector<char> dst(size_t(n) + 1 + kGuard, '\x5a');
        strbscopy(n, text.s, dst.data());
        for (size_t i = size_t(n) + 1; i < dst.size(); ++i)
            if (dst[i] != '\x5a') __builtin_trap();

        Guarded g(bufsize);
        stresc(g.data(), g.size, text.s, size_t(a), seps, parts[2].empty() ? 0 : parts[2][0], a & 1);
        g.check();
        // Escaped with the default set and resolved again, a text comes back unchanged.
        char *escaped = stresc(nullptr, 0, text.s, SIZE_MAX, nullptr, 0, 0);
        if (!escaped) __builtin_trap();
        if (std::strcmp(strbackslash(escaped, '\\'), text.s) != 0) __builtin_trap();
        std::free(escaped);
    }

    // in-place rewriting
    {
        Copy w1(parts[0]);
        inside(strpack(w1.s), w1);
        Copy w2(parts[0]);
        strpack2(w2.s, seps, b);
        Copy w3(parts[0]);
        strtrans(w3.s, second.s, third.s);
        if (std::strlen(w3.s) > parts[0].size()) __builtin_trap();
        Copy w4(parts[0]);
        strwhiteword(w4.s, '_', b);
        Copy w5(parts[0]);
        strblank(w5.s, second.s, '-');
        Copy w6(parts[0]);
        inside(strip(w6.s, '{', '}'), w6);
        Copy w7(parts[0]);
        url_unescape(w7.s, a & 1, parts[1].empty() ? 0 : 1, parts[1].empty() ? nullptr : &second.s);
        if (std::strlen(w7.s) > parts[0].size()) __builtin_trap();
        std::vector<char> pad(parts[0].begin(), parts[0].end());
        pad.resize(parts[0].size() + 1 + size_t(a % 16) + kGuard, '\x5a');
        pad[parts[0].size()] = '\0';
        const size_t padsize = parts[0].size() + 1 + size_t(a % 16);
        strpad(pad.data(), padsize, b, a % 9);
        for (size_t i = padsize; i < pad.size(); ++i)
            if (pad[i] != '\x5a') __builtin_trap();
    }

    // paths and numbers
    {
        Guarded g(bufsize);
        strresolve(g.data(), g.size, text.s);
        g.check();
        Guarded m(bufsize);
        if (bufsize) m.data()[0] = '\0';  // an empty list leaves the buffer as it was
        strmultiresolve(m.data(), m.size, text.s);
        m.check();
        int value = 0;
        unsigned int uvalue = 0;
        strsint(text.s, a % 8, b, &value);
        struint(text.s, a % 8, b, &uvalue);
        int low[8], high[8];
        int n = strdecoderange(text.s, a % 9, low, high);
        if (n < 0 || n > a % 9) __builtin_trap();
        for (int i = 0; i < n; ++i)
            if (low[i] > high[i]) __builtin_trap();
        double number = 0;
        if (parts[1].size() >= sizeof number) std::memcpy(&number, second.s, sizeof number);
        Guarded f(bufsize);
        strfloat(f.data(), f.size, number, b, a & 1);
        f.check();
        atob(text.s);
        TSdecodeHexValue(a);
        Guarded s(bufsize);
        soundex(s.data(), s.size, text.s, a & 1, a & 2);
        s.check();
        std::free(soundex(nullptr, size_t(a % 12) + 1, text.s, 1, 1));
        inside(suffix(text.s), text);
        inside(strbasename(text.s), text);
        fnamefragcheck(text.s, second.s);
        isinteger(text.s, a & 1);
        isfloat(text.s, a & 2);
        strisnull(text.s);
        strcntw(text.s, seps);
        strfword(text.s, seps, third.s);
        inside(strlstr(text.s, third.s, seps), text);
        inside(strnlstr(text.s, third.s, size_t(a % 8), seps), text);
    }
    return 0;
}
