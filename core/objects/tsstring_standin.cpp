// Stand-in for string helpers declared in tsstring.h that the value types need until the text
// helpers land in full: tests, comparisons, list splitting and escapes. Replace with the real ones.
#include "kvor.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kWhite = " \t\n\r\v";

bool in_set(char c, const char *set) { return c && std::strchr(set ? set : kWhite, c); }
bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
int fold(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// Decodes one list element; false when malformed.
bool next_element(const char *&p, const char *seps, std::string &out, bool &any) {
    while (in_set(*p, seps)) p++;
    any = *p != 0;
    if (!any) return true;
    out.clear();
    if (*p == '{') {
        int depth = 1;
        const char *q = ++p;
        for (; *q && depth; q++) {
            if (*q == '\\' && q[1]) q++;
            else if (*q == '{') depth++;
            else if (*q == '}') depth--;
        }
        if (depth) return false;
        out.assign(p, q - 1);
        p = q;
        return !*p || in_set(*p, seps);
    }
    bool quoted = *p == '"';
    if (quoted) p++;
    while (*p && (quoted ? *p != '"' : !in_set(*p, seps))) {
        if (*p == '\\') {
            int len = 1;
            out += static_cast<char>(strsinglebs(p, &len));
            p += len;
        } else {
            out += *p++;
        }
    }
    if (quoted) {
        if (*p != '"') return false;
        p++;
        return !*p || in_set(*p, seps);
    }
    return true;
}

} // namespace

extern "C" {

int strnonempty(const char *s) {
    if (!s) return 0;
    for (; *s; s++)
        if (!in_set(*s, kWhite)) return 1;
    return 0;
}

size_t strtraillen(const char *s, const char *set) {
    if (!s) return 0;
    size_t n = std::strlen(s);
    while (n > 0 && in_set(s[n - 1], set)) n--;
    return n;
}

int xstrcmp(const char *a, const char *b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return std::strcmp(a, b);
}

int strverylazycmp(const char *a, const char *b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    for (;;) {
        while (*a && !is_letter(*a)) a++;
        while (*b && !is_letter(*b)) b++;
        if (!*a || !*b || fold(*a) != fold(*b)) return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
        a++, b++;
    }
}

char *strlazystr(const char *haystack, const char *needle, int alphanumeric) {
    if (!haystack || !needle) return nullptr;
    auto comparable = [alphanumeric](char c) { return alphanumeric ? is_alnum(c) : is_letter(c); };
    for (const char *h = haystack; *h; h++) {
        if (!comparable(*h)) continue;
        const char *x = h, *n = needle;
        for (;;) {
            while (*n && !comparable(*n)) n++;
            while (*x && !comparable(*x)) x++;
            if (!*n) return const_cast<char *>(h);
            if (!*x || fold(*x) != fold(*n)) break;
            x++, n++;
        }
    }
    return nullptr;
}

char *xstrcasestr(const char *haystack, const char *needle) {
    if (!haystack || !needle || !*needle) return nullptr;
    size_t n = std::strlen(needle);
    for (const char *h = haystack; *h; h++)
        if (!strncasecmp(h, needle, n)) return const_cast<char *>(h);
    return nullptr;
}

int strsinglebs(const char *p, int *length) {
    const char *q = p + 1;
    int c = static_cast<unsigned char>(*q);
    *length = 2;
    switch (c) {
    case 0: *length = 1; return '\\';
    case 'n': return '\n';
    case 't': return '\t';
    case 'v': return '\v';
    case 'r': return '\r';
    case 'f': return '\f';
    case 'b': return '\b';
    case 'a': return '\a';
    case 'x': {
        int v = 0, k = 0;
        for (q++; std::isxdigit(static_cast<unsigned char>(*q)); q++, k++)
            v = v * 16 + (std::isdigit(static_cast<unsigned char>(*q)) ? *q - '0' : fold(*q) - 'a' + 10);
        if (!k) return 'x';
        *length = 2 + k;
        return v & 0xff;
    }
    case '\n': {
        for (q++; in_set(*q, kWhite); q++) {}
        *length = static_cast<int>(q - p);
        return ' ';
    }
    default:
        if (c >= '0' && c <= '9') {
            int v = 0, k = 0;
            for (; k < 3 && *q >= '0' && *q <= '9'; q++, k++) v = v * 8 + (*q - '0');
            *length = 1 + k;
            return v & 0xff;
        }
        return c;
    }
}

int strsplit(const char *s, const char *separators, int *count, char ***array) {
    *count = 0;
    *array = nullptr;
    if (!s) return 1;
    std::vector<std::string> items;
    const char *p = s;
    for (;;) {
        std::string item;
        bool any = false;
        if (!next_element(p, separators, item, any)) return 0;
        if (!any) break;
        items.push_back(std::move(item));
    }
    size_t bytes = (items.size() + 1) * sizeof(char *);
    for (const std::string &i : items) bytes += i.size() + 1;
    char **out = static_cast<char **>(std::malloc(bytes));
    if (!out) return 0;
    char *text = reinterpret_cast<char *>(out + items.size() + 1);
    for (size_t i = 0; i < items.size(); i++) {
        out[i] = text;
        std::memcpy(text, items[i].c_str(), items[i].size() + 1);
        text += items[i].size() + 1;
    }
    out[items.size()] = nullptr;
    *count = static_cast<int>(items.size());
    *array = out;
    return 1;
}

char *stresc(char *buffer, size_t size, const char *s, size_t limit, const char *set, int escape,
             int keep_ends) {
    if (!escape) escape = '\\';
    if (!set) set = "\v\t\n\r\"\\";
    if (!buffer) {
        if (!size) size = 2 * (s ? std::strlen(s) : 0) + 1;
        buffer = static_cast<char *>(std::malloc(size));
        if (!buffer) return nullptr;
    }
    if (size) *buffer = 0;
    if (!s) return nullptr;
    std::string out;
    size_t n = std::strlen(s);
    if (limit < n) n = limit;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        std::string piece(1, c);
        bool end = keep_ends && (i == 0 || i + 1 == n);
        if (!end && (std::strchr(set, c) || c == escape)) {
            piece.assign(1, static_cast<char>(escape));
            switch (c) {
            case '\t': piece += 't'; break;
            case '\n': piece += 'n'; break;
            case '\v': piece += 'v'; break;
            case '\r': piece += 'r'; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char oct[8];
                    std::snprintf(oct, sizeof oct, "%o", static_cast<unsigned char>(c));
                    piece += oct;
                } else {
                    piece += c;
                }
            }
        }
        if (size < 2 || out.size() + piece.size() > size - 1) break;
        out += piece;
    }
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return buffer;
}

} // extern "C"
