/* String utilities: tests and counts, tolerant comparison and search, copying and slot replacement,
 * trimming and in-place rewriting, words, tokens and brace-quoted lists, options and escapes. */
#include "objects/tsstring.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The same five characters as is_white tests; form feed is not among them. The two must change
// together, since strchop trims the end of a string by this set and its start by is_white.
constexpr const char *kWhite = " \t\n\r\v";

// These tests compare plain ASCII values: no locale plays a part, and a byte above 127 belongs to
// no class whether char is signed or not.
inline bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool is_alpha(char c) { return is_upper(c) || is_lower(c); }
inline bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
inline bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline char to_lower(char c) { return is_upper(c) ? char(c - 'A' + 'a') : c; }
inline char to_upper(char c) { return is_lower(c) ? char(c - 'a' + 'A') : c; }
// Expects a character that passes is_hex: 'F' becomes 'f', and 'f' - 'a' + 10 gives 15. Other
// characters give meaningless numbers, so strsinglebs tests before it calls.
inline int hex_value(char c) { return is_digit(c) ? c - '0' : to_lower(c) - 'a' + 10; }

/* Membership in a separator set; the terminator is never a member. */
inline bool in_set(char c, const char *set) { return c != '\0' && std::strchr(set, c) != nullptr; }
// Only null selects white space. An empty set stays empty, and a text is then one single element.
inline const char *seps_or_white(const char *s) { return s ? s : kWhite; }

const char *skip_white(const char *p) {
    while (is_white(*p)) ++p;
    return p;
}

/* A new heap string of text; null when memory is short. */
char *heap_copy(std::string_view text) {
    // The block comes from malloc, so whoever receives it releases it with free; the callers below
    // hand it on under that rule.
    auto *out = static_cast<char *>(std::malloc(text.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

/* Copies text into dst of size bytes (truncating), or into a new heap string when dst is null. */
char *deliver(char *dst, size_t size, std::string_view text) {
    if (!dst) return heap_copy(text);
    // With no room at all not even a terminator may be written; the test also keeps size - 1 below
    // from wrapping around.
    if (size == 0) return dst;
    // One byte is kept for the terminator: size 5 and "abcdefg" give "abcd".
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // The text may be a part of dst itself, as when a word is cut out of a buffer into the same
    // buffer, so the copy has to allow overlap.
    std::memmove(dst, text.data(), n);
    dst[n] = '\0';
    return dst;
}

/* Elements of a separated list: calls fn(begin, length) for each until fn returns true. */
template <class Fn>
const char *find_element(const char *list, const char *seps, Fn fn) {
    // Runs of separators count as one, so no element is empty: "a,,b" split at commas gives "a"
    // and "b". The result is the start of the element that fn accepted, or null when it accepted
    // none; a callback that only counts returns false throughout to see them all. The elements are
    // not terminated, hence the length passed along.
    const char *p = list;
    while (*p) {
        while (in_set(*p, seps)) ++p;
        if (!*p) break;
        const char *e = p;
        while (*e && !in_set(*e, seps)) ++e;
        if (fn(p, size_t(e - p))) return p;
        p = e;
    }
    return nullptr;
}

bool blank(const char *s) { return !s || !*skip_white(s); }

// The comparison is a template on its character class so that the class test is inlined (the
// property and column names of every stored row go through it); at(k) gives the k-th character of
// the first text, a terminator at its end.
template <bool (*comparable)(char), typename At>
int lazy_walk(At at, const char *b) {
    // Both sides skip what the class leaves out and then compare one character without regard to
    // case. "C-14" against "c14" with letters and digits: C matches c, the hyphen is skipped, 1
    // and 4 match, both texts end together and the result is 0 - 0 = 0.
    size_t i = 0;
    for (;;) {
        while (at(i) && !comparable(at(i))) ++i;
        while (*b && !comparable(*b)) ++b;
        // The end of either text stops the walk too, so neither index runs past its terminator.
        // The difference is taken from the characters as written, not from their lower case: "B"
        // against "a" gives 66 - 97 = -31. Equality does not depend on case, the sign does.
        if (!at(i) || !*b || to_lower(at(i)) != to_lower(*b))
            return int(static_cast<unsigned char>(at(i))) - int(static_cast<unsigned char>(*b));
        ++i;
        ++b;
    }
}

template <bool (*comparable)(char)>
int lazy_compare(const char *a, const char *b) {
    // Two nulls are equal here as well; after this a single null sorts before every string.
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return lazy_walk<comparable>([a](size_t k) { return a[k]; }, b);
}

/* The same over a text of known length, which ends early at a terminator. */
template <bool (*comparable)(char)>
int lazy_compare(std::string_view a, const char *b) {
    // A view has no null of its own to match, so a null b always makes the view the greater one,
    // even when it is empty.
    if (!b) return 1;
    return lazy_walk<comparable>([a](size_t k) { return k < a.size() ? a[k] : '\0'; }, b);
}

bool alnum_char(char c) { return is_alnum(c); }
bool alpha_char(char c) { return is_alpha(c); }

/* The grow-only shared fill buffers; replaced blocks are kept so earlier results stay valid. */
struct FillBuffer {
    char fill;
    char *text = nullptr;
    // Characters in text before its terminator; 0 while there is no block yet.
    size_t length = 0;
    // Replaced blocks are still pointed to by strings handed out earlier, so they are kept here
    // and not freed.
    std::vector<char *> retired;
    std::mutex lock;
    explicit FillBuffer(char c) : fill(c) {}
};

const char *fill_text(FillBuffer &b, int n) {
    if (n <= 0) return "";
    // The lock covers growth and the choice of the result. The returned characters can be read
    // without it, because a block is not written again once it has been stored in the buffer.
    std::lock_guard<std::mutex> guard(b.lock);
    if (size_t(n) > b.length) {
        // The extra 256 characters spare the next slightly longer requests a new block: a first
        // request for 10 allocates 266 characters and their terminator.
        size_t length = size_t(n) + 256;
        auto *text = static_cast<char *>(std::malloc(length + 1));
        // When memory is short the caller gets what exists already, which is shorter than n, but
        // never null.
        if (!text) return b.text ? b.text : "";
        std::memset(text, b.fill, length);
        text[length] = '\0';
        // The old block is put on the retired list before it is replaced. If the list cannot grow,
        // the new block is freed and the buffer stays as it was; no exception leaves through the C
        // interface.
        try {
            if (b.text) b.retired.push_back(b.text);
        } catch (...) {
            std::free(text);
            return b.text;
        }
        b.text = text;
        b.length = length;
    }
    // The string is the tail of the block, so the one terminator serves every length: with length
    // 266 and n = 10 it starts at offset 256 and has exactly 10 characters.
    return b.text + (b.length - size_t(n));
}

/* The matching close for an opening quote character at p (nesting counted for brackets,
 * a backslash escaping the next character); null when unclosed. */
const char *matching_close(const char *p) {
    // With p at the first bracket of "(a(b)c)", the inner "(" raises depth to 1, the ")" after b
    // lowers it to 0, and the last ")" is found at depth 0. A quote character is its own close, so
    // it cannot nest and the next unescaped one ends the text.
    char open = *p;
    char close = char(counterbracket(static_cast<unsigned char>(open)));
    int depth = 0;
    for (const char *q = p + 1; *q; ++q) {
        if (*q == '\\') {
            // A backslash as the last character escapes nothing; stepping over it as a pair would
            // pass the terminator.
            if (!q[1]) return nullptr;
            ++q;
            continue;
        }
        if (*q == close) {
            if (depth == 0) return q;
            --depth;
        } else if (open != close && *q == open) {
            ++depth;
        }
    }
    return nullptr;
}

/* Resolves backslash sequences of text. */
std::string unescape(std::string_view text) {
    // strsinglebs reads on until a character ends the sequence. The copy puts a terminator at the
    // end of the view, so a sequence cut off there cannot draw in characters that follow it in the
    // original text.
    std::string src(text);
    std::string out;
    out.reserve(src.size());
    for (size_t i = 0; i < src.size();) {
        if (src[i] == '\\') {
            // strsinglebs sets len to at least 1, so the loop advances with every sequence. One
            // character comes out for one or more taken in, so the result is never longer than the
            // text; strsplit and strbscopy build on that.
            int len = 1;
            out += char(strsinglebs(src.c_str() + i, &len));
            i += size_t(len);
        } else {
            out += src[i++];
        }
    }
    return out;
}

// One element as strelement reports it. start and next point into the text being split, which must
// outlive the record; braced decides whether strsplit copies the element as it stands or resolves
// its escapes.
struct Element {
    const char *start;
    const char *next;
    int length;
    int braced;
};

}  // namespace

extern "C" {

/* ---- Tests and counts ---- */

int strnonempty(const char *s) { return blank(s) ? 0 : 1; }

// Returns the same pointer, not a copy, so ownership does not change; blank text becomes null and
// callers need a single test.
char *strzap(const char *s) { return blank(s) ? nullptr : const_cast<char *>(s); }

// The word is compared by strlazycmp, so case, spaces and punctuation do not count: " null " and
// "(NULL)" are null values as well.
int strisnull(const char *s) { return (blank(s) || strlazycmp(s, "NULL") == 0) ? 1 : 0; }

// White space may surround the digits, but nothing else may: " 12 " passes, "12a" and "+12" do
// not. The size of the number is not checked, so a passing text can still be too large for an int.
int isinteger(const char *s, int allow_minus) {
    if (!s) return 0;
    const char *p = skip_white(s);
    if (allow_minus && *p == '-') ++p;
    if (!is_digit(*p)) return 0;
    while (is_digit(*p)) ++p;
    return *skip_white(p) ? 0 : 1;
}

// A minus is the only sign taken, before the number and in the exponent. "1.5e-3" passes with
// allow_exponent; without it the scan stops at the e and the answer is 0.
int isfloat(const char *s, int allow_exponent) {
    if (!s) return 0;
    const char *p = skip_white(s);
    if (*p == '-') ++p;
    if (!is_digit(*p) && *p != '.') return 0;
    while (is_digit(*p)) ++p;
    if (*p == '.') {
        ++p;
        while (is_digit(*p)) ++p;
    }
    if (allow_exponent && (*p == 'e' || *p == 'E')) {
        ++p;
        if (*p == '-') ++p;
        if (!is_digit(*p)) return 0;
        while (is_digit(*p)) ++p;
    }
    return *skip_white(p) ? 0 : 1;
}

// With this bound the terminator is the only thing that ends the count.
int strccnt(const char *s, int c) { return strnccnt(s, c, SIZE_MAX); }

int strnccnt(const char *s, int c, size_t n) {
    if (!s) return 0;
    int count = 0;
    // The bound is tested before the character is read, so a block of n characters needs no
    // terminator. A c of 0 counts nothing, since the terminator ends the loop first.
    for (size_t i = 0; i < n && s[i]; ++i)
        if (s[i] == char(c)) ++count;
    return count;
}

int strspccnt(const char *s) {
    if (!s) return 0;
    int count = 0;
    for (; *s; ++s)
        if (is_white(*s)) ++count;
    return count;
}

int strcntw(const char *s, const char *separators) {
    if (!s) return 0;
    int count = 0;
    // Answering false each time keeps find_element going to the end of the list, so every word is
    // counted.
    find_element(s, seps_or_white(separators), [&](const char *, size_t) {
        ++count;
        return false;
    });
    return count;
}

size_t xstrlen(const char *s) { return s ? std::strlen(s) : 0; }

/* ---- Comparison and search ---- */

int xstrcmp(const char *a, const char *b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return std::strcmp(a, b);
}

int xstrcasecmp(const char *a, const char *b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    for (;; ++a, ++b) {
        // Only ASCII letters are folded, and the difference is taken after folding, so here the
        // sign does not depend on case.
        int d = int(static_cast<unsigned char>(to_lower(*a))) - int(static_cast<unsigned char>(to_lower(*b)));
        // Equal characters of which one is the terminator mean that both texts ended together.
        if (d || !*a) return d;
    }
}

// Letters and digits count here, only letters in strverylazycmp: "C-14" equals "c14" for both,
// while "C14" and "C13" are equal only for the latter.
int strlazycmp(const char *a, const char *b) { return lazy_compare<alnum_char>(a, b); }

int strverylazycmp(const char *a, const char *b) { return lazy_compare<alpha_char>(a, b); }

char *strlazystr(const char *haystack, const char *needle, int alphanumeric) {
    if (!haystack || !needle) return nullptr;
    bool (*comparable)(char) = alphanumeric ? alnum_char : alpha_char;
    // Each comparable character of the haystack is tried as a start, and both sides then skip what
    // is not comparable: "b-c" is found in "a b c" at the b. The result points into the haystack.
    // A needle with nothing comparable in it matches at the first comparable character.
    for (const char *h = haystack;; ++h) {
        while (*h && !comparable(*h)) ++h;
        if (!*h) return nullptr;
        const char *a = h, *b = needle;
        for (;;) {
            while (*b && !comparable(*b)) ++b;
            if (!*b) return const_cast<char *>(h);
            while (*a && !comparable(*a)) ++a;
            if (!*a) return nullptr; /* the haystack's rest is shorter than the needle */
            if (to_lower(*a) != to_lower(*b)) break;
            ++a;
            ++b;
        }
    }
}

char *xstrcasestr(const char *haystack, const char *needle) {
    // An empty needle is not found anywhere here, whereas strrstr finds it at the end of the text.
    if (!haystack || !needle || !*needle) return nullptr;
    size_t n = std::strlen(needle);
    for (const char *h = haystack; *h; ++h) {
        size_t i = 0;
        while (i < n && h[i] && to_lower(h[i]) == to_lower(needle[i])) ++i;
        if (i == n) return const_cast<char *>(h);
        // The haystack ended before the needle did; every later start leaves even less text, so
        // the search can stop.
        if (!h[i]) return nullptr;
    }
    return nullptr;
}

int strnamecmp(const char *a, const char *b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    // A longer particle stands before the shorter one it begins with. Were "van" tried first, "van
    // der Waals" would be left as " der Waals", and no later entry removes that. The entries must
    // be in lower case, since only the name's characters are folded before the comparison.
    static const char *const particles[] = {"von der", "von", "v. d.", "v.", "de la", "de", "van der", "van", "tom"};
    auto strip_particles = [](const char *p) {
        p = skip_white(p);
        for (const char *particle : particles) {
            size_t n = std::strlen(particle), i = 0;
            while (i < n && p[i] && to_lower(p[i]) == particle[i]) ++i;
            if (i == n) p += n;
        }
        return skip_white(p);
    };
    // The order is that of the current locale's collation, so the same names can sort differently
    // under another locale.
    return std::strcoll(strip_particles(a), strip_particles(b));
}

char *strrstr(const char *s, const char *sub) {
    if (!s || !sub) return nullptr;
    size_t n = std::strlen(s), m = std::strlen(sub);
    if (m > n) return nullptr;
    // The starts run from n - m down to 0; the decrement inside the test lets an unsigned index
    // reach 0 without wrapping. With n = 5 and m = 2 the first start is 3. The check above keeps n
    // - m from going below zero.
    for (size_t i = n - m + 1; i-- > 0;)
        if (std::memcmp(s + i, sub, m) == 0) return const_cast<char *>(s + i);
    return nullptr;
}

int strrcmp(const char *s, const char *suffix) {
    // Null counts as empty on both sides, so every string ends with a null suffix and the result
    // is then 0.
    if (!s) s = "";
    if (!suffix) suffix = "";
    size_t n = std::strlen(s), m = std::strlen(suffix);
    // A suffix longer than the text cannot match; the return also keeps s + n - m inside the
    // string.
    if (m > n) return -1;
    return std::strcmp(s + n - m, suffix);
}

size_t strrcspn(const char *s, const char *set) {
    if (!s) return 0;
    size_t n = std::strlen(s);
    if (!set) return n;
    // Counts back from the end to the nearest member of the set: "a/b/file" with "/" gives 4, the
    // length of the last part.
    size_t count = 0;
    while (count < n && !in_set(s[n - 1 - count], set)) ++count;
    return count;
}

static char *list_find(const char *list, const char *word, const char *separators, bool nocase) {
    if (blank(list) || blank(word)) return nullptr;
    size_t n = std::strlen(word);
    return const_cast<char *>(find_element(list, seps_or_white(separators), [&](const char *e, size_t len) {
        // Only elements of the word's own length are compared, so a word that is merely the start
        // of an element is not found, and memcmp stays inside the element. The case-blind
        // comparison needs a terminator, which the element lacks in the list, hence the copy.
        if (len != n) return false;
        return nocase ? xstrcasecmp(std::string(e, len).c_str(), word) == 0 : std::memcmp(e, word, n) == 0;
    }));
}

char *strlstr(const char *list, const char *word, const char *separators) {
    return list_find(list, word, separators, false);
}

char *strcaselstr(const char *list, const char *word, const char *separators) {
    return list_find(list, word, separators, true);
}

char *strnlstr(const char *list, const char *word, size_t n, const char *separators) {
    if (blank(list) || !word) return nullptr;
    size_t m = std::strlen(word);
    // At most n characters of the word count, and an element has only to begin with them: the word
    // "abc" with n = 2 finds the element "abz".
    if (n < m) m = n;
    return const_cast<char *>(find_element(list, seps_or_white(separators), [&](const char *e, size_t len) {
        return len >= m && std::memcmp(e, word, m) == 0;
    }));
}

int strfword(const char *list, const char *separators, const char *word) {
    if (!list || !word || !*word) return -1;
    const char *seps = separators ? separators : " \t\n\r\v,:;";
    size_t n = std::strlen(word);
    int index = 0, found = -1;
    find_element(list, seps, [&](const char *e, size_t len) {
        // The first character must agree in case, the rest need not: "Cl" finds "CL" but not "cl".
        // The lengths are compared first, so e[0] and the len - 1 characters after it belong to
        // the element.
        if (len == n && e[0] == word[0] &&
            xstrcasecmp(std::string(e + 1, len - 1).c_str(), word + 1) == 0) {
            found = index;
            return true;
        }
        ++index;
        return false;
    });
    // The index counts from 0, and -1 means that the word is absent. It is kept apart from the
    // running index, which ends at the number of words when nothing matched.
    return found;
}

/* ---- Copying, appending and string slots ---- */

char *strrpl(char **slot, const char *text) {
    // Without a slot there is nothing to replace; the caller simply gets a copy of its own to
    // free.
    if (!slot) return text ? heap_copy(text) : nullptr;
    if (!text) {
        std::free(*slot);
        *slot = nullptr;
        return nullptr;
    }
    if (*slot) {
        size_t old_len = std::strlen(*slot), new_len = std::strlen(text);
        // The old block is reused when the new text fits and is at most 79 characters shorter. An
        // old length of 100 is overwritten by a text of 21, but a text of 20 gets a new block, so
        // a short text does not hold on to a large one. The lengths compared are those of the
        // strings, as the block's own size is not known.
        if (new_len <= old_len && old_len - new_len <= 79) {
            // The text may be a part of the string it replaces, so the move has to allow overlap;
            // the extra byte is the terminator.
            std::memmove(*slot, text, new_len + 1);
            return *slot;
        }
    }
    char *copy = heap_copy(text); /* before the release: text may lie inside the old string */
    // The old string goes even when the copy failed: the slot then holds null, and so does the
    // result.
    std::free(*slot);
    *slot = copy;
    return copy;
}

char *stremptyrpl(char **slot, const char *text) { return strrpl(slot, blank(text) ? nullptr : text); }

char *strrpl2(char **slot, const char *text, int escape) {
    // The rewriting happens inside the slot's own string. strbackslash never makes it longer, so
    // the slot stays valid without a new block.
    char *s = strrpl(slot, text);
    return s ? strbackslash(s, escape) : nullptr;
}

static char *append_item(char *s, int separator, std::string_view item, int reuse) {
    size_t len = s ? std::strlen(s) : 0;
    // The separator stands between items only, so an empty or null s gets none. "a" plus "bc" with
    // a comma makes 1 + 1 + 2 = 4 characters.
    bool sep = len > 0 && separator != 0;
    size_t total = len + (sep ? 1 : 0) + item.size();
    char *out;
    if (reuse && s) {
        // On success s is used up and only the result may be used; on failure s is still valid and
        // still the caller's. The item must not lie inside s, because the block may move before
        // the item is copied.
        out = static_cast<char *>(std::realloc(s, total + 1));
        if (!out) return nullptr;
    } else {
        out = static_cast<char *>(std::malloc(total + 1));
        if (!out) return nullptr;
        if (len) std::memcpy(out, s, len);
    }
    if (sep) out[len++] = char(separator);
    std::memcpy(out + len, item.data(), item.size());
    out[total] = '\0';
    return out;
}

char *strsepadd(char *s, int separator, const char *text, int reuse) {
    // A null text counts as an empty item, and the separator is still written after a string that
    // is not empty: "a" becomes "a,".
    return append_item(s, separator, text ? text : "", reuse);
}

char *strsepadd2(char *s, int separator, int open, int close, const char *text, int reuse) {
    // The item is put together in a string of its own first, so text may lie inside s even when s
    // is resized. An open or close of 0 adds nothing.
    std::string item;
    if (open) item += char(open);
    if (text) item += text;
    if (close) item += char(close);
    return append_item(s, separator, item, reuse);
}

char *xstrcpy(char *dst, size_t size, const char *src) {
    // The null test matters because deliver would take a null dst as a request for a new heap
    // string.
    if (!dst || size == 0) return dst;
    return deliver(dst, size, src ? src : "");
}

char *xstrcat(char *dst, size_t size, const char *src) {
    if (!dst || !src || size == 0) return dst;
    // The search for the end stays within size. A buffer without a terminator there is left as it
    // is, since there is no place to append at.
    size_t len = strnlen(dst, size);
    if (len >= size) return dst;
    deliver(dst + len, size - len, src);
    return dst;
}

char *strnzcpy(char *dst, const char *src, size_t n) {
    if (!dst || n == 0) return dst;
    dst[n - 1] = '\0';
    return deliver(dst, n, src ? src : "");
}

char *strnzcat(char *dst, const char *src, size_t n) {
    if (!dst || n == 0) return dst;
    // The last byte is terminated before strlen runs, so the search for the end cannot leave the
    // buffer. It also keeps len at n - 1 or less, and deliver gets at least one byte.
    dst[n - 1] = '\0';
    size_t len = std::strlen(dst);
    deliver(dst + len, n - len, src ? src : "");
    return dst;
}

char *strccat(char *s, size_t size, int c) {
    if (!s) return s;
    size_t len = strnlen(s, size);
    // There has to be room for the character and its terminator; otherwise the string stays
    // unchanged and nothing reports it.
    if (len + 1 < size) {
        s[len] = char(c);
        s[len + 1] = '\0';
    }
    return s;
}

char *strstpcpy(char *dst, size_t size, const char *src, int stop) {
    if (!src) {
        if (dst && size) dst[0] = '\0';
        return nullptr;
    }
    if (!dst || size == 0) return dst;
    // The stop character itself is not copied: "name=value" with '=' gives "name". Without one in
    // the text, or with a stop of 0, the whole text is taken.
    const char *e = src;
    while (*e && *e != char(stop)) ++e;
    return deliver(dst, size, std::string_view(src, size_t(e - src)));
}

char *strPcpy(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return dst;
    deliver(dst, size, src ? src : "");
    // The result points at the terminator just written, so a next piece can be placed there. The
    // caller then has to lower size by the distance covered.
    return dst + std::strlen(dst);
}

char *strPcat(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return dst;
    size_t len = strnlen(dst, size);
    if (len >= size) {
        // A buffer with no terminator within size is closed at its last byte, so the result is a
        // valid end of string in this case too.
        dst[size - 1] = '\0';
        return dst + size - 1;
    }
    return strPcpy(dst + len, size - len, src);
}

char *strenquote(const char *s) { return heap_copy("\"" + std::string(s ? s : "") + "\""); }

char *strnull(char *buffer, size_t size, const char *s, int quoting) {
    const char *t = s ? skip_white(s) : nullptr;
    // Leading white space is dropped for this test and from the output. Null, blank and "(null)"
    // all become the bare word NULL, which is not quoted whatever quoting says.
    if (!t || !*t || std::strcmp(t, "(null)") == 0) return deliver(buffer, size, "NULL");
    bool quote = false;
    // Text that already starts with a quote is not quoted again. With quoting 1 any other text is,
    // with 2 only text that would fall apart at a separator: "a b" gets quotes, "ab" does not.
    if (*t != '"') {
        if (quoting == 1)
            quote = true;
        else if (quoting == 2)
            quote = std::strpbrk(t, " \t\n\r\v,:;") != nullptr;
    }
    return quote ? deliver(buffer, size, "\"" + std::string(t) + "\"") : deliver(buffer, size, t);
}

const char *spaces(int n) {
    // The buffer object is never destroyed, so strings from it stay valid during static
    // destruction as well. They are shared between callers and must not be changed.
    static auto *buffer = new FillBuffer(' ');
    return fill_text(*buffer, n);
}

const char *tabs(int n) {
    static auto *buffer = new FillBuffer('\t');
    return fill_text(*buffer, n);
}

char **dup_charpp(char *const *array, int n) {
    if (!array) return nullptr;
    size_t count = n > 0 ? size_t(n) : 0;
    // Zeroed, so that null entries of the source stay null. The block has at least one entry, so a
    // null result for an empty array means short memory and not an allocation of size 0.
    auto **out = static_cast<char **>(std::calloc(count ? count : 1, sizeof(char *)));
    if (!out) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (!array[i]) continue;
        out[i] = heap_copy(array[i]);
        // The i entries before this one are released together with the table; the caller gets all
        // of the copy or none of it.
        if (!out[i]) return free_charpp(out, int(i));
    }
    return out;
}

char **free_charpp(char **array, int n) {
    if (!array) return nullptr;
    for (int i = 0; i < n; ++i) std::free(array[i]);
    std::free(array);
    // The null result lets a caller release an array and clear its pointer in one assignment, or
    // return straight from a failure as dup_charpp does.
    return nullptr;
}

void *dup_mem(const void *block, size_t size) {
    if (!block || size == 0) return nullptr;
    void *out = std::malloc(size);
    if (out) std::memcpy(out, block, size);
    return out;
}

void *crealloc(void *block, size_t new_size, size_t old_size, int fill) {
    // At least one byte is requested, so null stands for short memory alone and a resize to 0 does
    // not release the block.
    size_t alloc = new_size ? new_size : 1;
    if (!block) {
        void *out = std::malloc(alloc);
        if (out) std::memset(out, fill, new_size);
        return out;
    }
    auto *out = static_cast<unsigned char *>(std::realloc(block, alloc));
    // Only the added bytes are filled: growing from 10 to 16 sets bytes 10 to 15. old_size has to
    // come from the caller, since the block does not tell it. When realloc fails, the old block is
    // still the caller's.
    if (out && new_size > old_size) std::memset(out + old_size, fill, new_size - old_size);
    return out;
}

double *dalloc(size_t n) { return static_cast<double *>(std::calloc(n ? n : 1, sizeof(double))); }

float *falloc(size_t n) { return static_cast<float *>(std::calloc(n ? n : 1, sizeof(float))); }

void *bswap(void *a, void *b, size_t size) {
    if (!a || !b || a == b) return a;
    auto *x = static_cast<unsigned char *>(a);
    auto *y = static_cast<unsigned char *>(b);
    for (size_t i = 0; i < size; ++i) {
        unsigned char t = x[i];
        x[i] = y[i];
        y[i] = t;
    }
    return a;
}

/* ---- Trimming and in-place rewriting ---- */

char *strtrail(char *s, const char *set, int c) {
    if (!s) return s;
    const char *chars = seps_or_white(set);
    // Every trailing member is overwritten, not just the last one. With c = 0 this shortens the
    // string; with '.' it keeps its length, and "ab  " becomes "ab..".
    size_t n = std::strlen(s);
    while (n > 0 && in_set(s[n - 1], chars)) s[--n] = char(c);
    return s;
}

char *strchop(char *s) {
    if (!s) return nullptr;
    strtrail(s, kWhite, 0);
    // The result may lie past s, since leading white space is skipped and not moved away. A heap
    // string must therefore be released through s, not through the result; the same goes for
    // strip, strpack2 and strnullchop.
    return const_cast<char *>(skip_white(s));
}

char *strnullchop(char *s) {
    char *p = strchop(s);
    return (p && *p) ? p : nullptr;
}

size_t strtraillen(const char *s, const char *set) {
    if (!s) return 0;
    const char *chars = seps_or_white(set);
    size_t n = std::strlen(s);
    while (n > 0 && in_set(s[n - 1], chars)) --n;
    return n;
}

char *strip(char *s, int open, int close) {
    char *p = strchop(s);
    if (!p) return p;
    // The two ends are treated independently and lose one character at most: "((a)" with round
    // brackets becomes "(a". An open or close of 0 leaves that end alone.
    if (open && *p == char(open)) ++p;
    // Measured after the opening character is gone, so a text of one lone quote is not taken for
    // both its own opening and its own close.
    size_t n = std::strlen(p);
    if (close && n > 0 && p[n - 1] == char(close)) p[n - 1] = '\0';
    return p;
}

char *strpack2(char *s, const char *set, int c) {
    char *p = strchop(s);
    if (!p) return p;
    const char *chars = seps_or_white(set);
    char *w = p;
    // Each run of set members shrinks to one c while the text moves down in place; the write
    // position never passes the read position. The ends are trimmed of white space only, so
    // ",a,,b," with a comma as both set and c keeps its outer commas: ",a,b,".
    for (const char *r = p; *r;) {
        if (in_set(*r, chars)) {
            while (in_set(*r, chars)) ++r;
            *w++ = char(c);
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
    return p;
}

char *strpack(char *s) { return strpack2(s, kWhite, ' '); }

char *strlower(char *s) {
    for (char *p = s; p && *p; ++p) *p = to_lower(*p);
    return s;
}

char *strupper(char *s) {
    for (char *p = s; p && *p; ++p) *p = to_upper(*p);
    return s;
}

char *strtrans(char *s, const char *from, const char *to) {
    if (!s || !from || !to || !*from || !*to) return s;
    size_t nfrom = std::strlen(from), nto = std::strlen(to);
    for (char *p = s; *p; ++p) {
        if (nfrom == 1) {
            if (*p == from[0]) *p = to[0];
            continue;
        }
        const char *hit = std::strchr(from, *p);
        if (!hit) continue;
        // Characters of from beyond the length of to take the last character of to: from "abc" and
        // to "xy" turn a into x and both b and c into y. Should a character stand in from twice,
        // its first place counts.
        size_t k = size_t(hit - from);
        *p = k < nto ? to[k] : to[nto - 1];
    }
    return s;
}

char *strupperx(char *s, const char *from, const char *to) {
    // The letters are in upper case before they are looked up, so lower-case letters in from find
    // nothing.
    strupper(s);
    return (from && to) ? strtrans(s, from, to) : s;
}

char *strscore(char *s) {
    for (char *p = s; p && *p; ++p)
        if (is_white(*p)) *p = '_';
    return s;
}

char *stralpha(char *s) {
    if (!s) return s;
    char *w = s;
    for (const char *r = s; *r; ++r)
        if (is_alnum(*r)) *w++ = *r;
    *w = '\0';
    return s;
}

char *strblank(char *s, const char *pattern, int c) {
    if (!s || !pattern || !*pattern) return s;
    size_t n = std::strlen(pattern);
    for (char *p = std::strstr(s, pattern); p; p = std::strstr(p, pattern)) {
        std::memset(p, c, n);
        // The search goes on behind the part just overwritten. Starting at p again would not end
        // when the fill characters spell the pattern themselves. Matches do not overlap, and the
        // string keeps its length.
        p += n;
    }
    return s;
}

char *strwhiteword(char *s, int c, int n) {
    if (!s || n < 1 || is_white(*s)) return s;
    char *p = s;
    // The gaps between the chosen words are overwritten along with them: "ab cd ef" with '*' and n
    // = 2 becomes "***** ef". The gap is filled only after q has found that another word follows.
    for (int word = 0; *p && word < n; ++word) {
        if (word > 0) {
            char *q = p;
            while (is_white(*q)) ++q;
            if (!*q) break; /* only trailing white space is left */
            while (p < q) *p++ = char(c);
        }
        while (*p && !is_white(*p)) *p++ = char(c);
    }
    return s;
}

char *strpad(char *s, size_t size, int column, int tab_width) {
    if (!s || size == 0) return s;
    size_t len = strnlen(s, size);
    if (len >= size) {
        s[size - 1] = '\0';
        return s + size - 1;
    }
    int col = 0;
    // A tab moves to the next multiple of tab_width, so from column 3 with a width of 8 it leads
    // to 8; any other character counts as one column.
    for (size_t i = 0; i < len; ++i) col = (s[i] == '\t' && tab_width > 0) ? (col / tab_width + 1) * tab_width : col + 1;
    char *p = s + len;
    char *last = s + size - 1;
    while (col < column && p < last) {
        // A tab advances by at most tab_width, so it is used only while that much is missing and
        // cannot overshoot. From column 3 to 20 with a width of 8, tabs lead to 8 and 16, and four
        // spaces do the rest.
        if (tab_width > 0 && column - col >= tab_width) {
            *p++ = '\t';
            col = (col / tab_width + 1) * tab_width;
        } else {
            *p++ = ' ';
            ++col;
        }
    }
    *p = '\0';
    return p;
}

/* ---- Words, tokens and lists ---- */

/* The tokenizer block: the read offset, then the copy of the text. */
struct TokBlock {
    // An offset into text at which the next call goes on; it points behind the separator that was
    // replaced by a terminator.
    size_t offset;
    // The first byte of the copy; the allocation goes on behind the struct for the rest of the
    // text and its terminator.
    char text[1];
};

char *xstrtok(const char *s, const char *separators, char **state) {
    if (!state) return nullptr;
    const char *seps = seps_or_white(separators);
    // A text starts a new scan and overwrites *state without releasing what it held. A caller that
    // stops before the end has to free the state itself, as stropt does.
    if (s) {
        size_t n = std::strlen(s);
        auto *block = static_cast<TokBlock *>(std::malloc(offsetof(TokBlock, text) + n + 1));
        if (!block) {
            *state = nullptr;
            return nullptr;
        }
        block->offset = 0;
        std::memcpy(block->text, s, n + 1);
        *state = reinterpret_cast<char *>(block);
    }
    auto *block = reinterpret_cast<TokBlock *>(*state);
    if (!block) return nullptr;
    char *p = block->text + block->offset;
    while (in_set(*p, seps)) ++p;
    if (!*p) {
        // The end of the text releases the block and with it every token handed out, since the
        // tokens point into it. They have to be copied if they are needed longer.
        std::free(block);
        *state = nullptr;
        return nullptr;
    }
    char *e = p;
    while (*e && !in_set(*e, seps)) ++e;
    // The separator becomes the token's terminator and is stepped over; otherwise the next call
    // would take it for the end of the text. At the real end e stays put.
    if (*e) *e++ = '\0';
    block->offset = size_t(e - block->text);
    return p;
}

char *strword(const char *s, int n) {
    if (!s || n <= 0) return const_cast<char *>(s);
    const char *p = s;
    for (int i = 1;; ++i) {
        p = skip_white(p);
        // Words count from 1, and the result runs on to the end of the text. When there are fewer
        // than n, it points at the terminator and is not null, so callers test the character, not
        // the pointer.
        if (!*p || i == n) return const_cast<char *>(p);
        while (*p && !is_white(*p)) ++p;
    }
}

char *strskipw(const char *s) {
    if (!s) return nullptr;
    const char *p = skip_white(s);
    while (*p && !is_white(*p)) ++p;
    return const_cast<char *>(skip_white(p));
}

char *strcpyword(char *dst, size_t size, const char *s, int n, const char *separators) {
    if (!dst || !s || size == 0) return nullptr;
    const char *seps = seps_or_white(separators);
    // Without a word number the whole text is taken, with separators trimmed at both ends and
    // those in between kept.
    if (n <= 0) {
        const char *p = s;
        while (in_set(*p, seps)) ++p;
        size_t len = std::strlen(p);
        while (len > 0 && in_set(p[len - 1], seps)) --len;
        return deliver(dst, size, std::string_view(p, len));
    }
    int index = 0;
    std::string_view word;
    const char *hit = find_element(s, seps, [&](const char *e, size_t len) {
        if (++index < n) return false;
        word = std::string_view(e, len);
        return true;
    });
    if (!hit) {
        // A missing word leaves an empty string in dst and returns null, which tells it apart from
        // a copied word.
        dst[0] = '\0';
        return nullptr;
    }
    return deliver(dst, size, word);
}

char *strline(char *dst, size_t size, const char *text, const char **next) {
    if (next) *next = nullptr;
    if (!dst) return nullptr;
    if (!text) return deliver(dst, size, "");
    const char *nl = std::strchr(text, '\n');
    // next is set only when a newline was found, so null marks the last line. "a\nb" gives "a"
    // with next at "b", then "b" with null; a text that ends in a newline yields one more, empty
    // line.
    if (nl && next) *next = nl + 1;
    return deliver(dst, size, nl ? std::string_view(text, size_t(nl - text)) : std::string_view(text));
}

int strelement(const char *s, const char *separators, const char **start, const char **next, int *length,
               int *braced) {
    if (!s) return 0;
    const char *seps = seps_or_white(separators);
    const char *p = s;
    while (in_set(*p, seps)) ++p;
    const char *begin = p, *end;
    int is_braced = 0;
    // Asks strsinglebs how long the sequence is, so that an escaped brace, quote or separator does
    // not end the element. Only the length is used; the element is reported with its escapes
    // unresolved.
    auto skip_escape = [](const char *q) {
        int len = 1;
        strsinglebs(q, &len);
        return q + len;
    };
    if (*p == '{') {
        // Inner braces are counted and belong to the element: in "{a {b}} c" the element is "a
        // {b}" with length 5, and next points at c.
        int depth = 0;
        begin = ++p;
        for (;;) {
            if (!*p) return 0;
            if (*p == '\\') {
                p = skip_escape(p);
                continue;
            }
            if (*p == '{') {
                ++depth;
            } else if (*p == '}') {
                if (depth == 0) break;
                --depth;
            }
            ++p;
        }
        end = p++;
        // A closing brace or quote has to be followed by a separator or the end, so "{a}b" is
        // malformed. The failing returns come before any output is set, so the caller's variables
        // keep their old values.
        if (*p && !in_set(*p, seps)) return 0;
        is_braced = 1;
    } else if (*p == '"') {
        begin = ++p;
        for (;;) {
            if (!*p) return 0;
            if (*p == '\\') {
                p = skip_escape(p);
                continue;
            }
            if (*p == '"') break;
            ++p;
        }
        end = p++;
        if (*p && !in_set(*p, seps)) return 0;
    } else {
        while (*p && !in_set(*p, seps)) p = (*p == '\\') ? skip_escape(p) : p + 1;
        end = p;
    }
    while (in_set(*p, seps)) ++p;
    // An empty rest of the list also arrives here, as an element of length 0 with result 1. A loop
    // over a list has to test for its end itself, as strsplit does.
    if (start) *start = begin;
    if (length) *length = int(end - begin);
    if (braced) *braced = is_braced;
    if (next) *next = p;
    return 1;
}

int strsplit(const char *s, const char *separators, int *count, char ***array) {
    if (count) *count = 0;
    if (array) *array = nullptr;
    if (!s) return 1;
    const char *seps = seps_or_white(separators);
    std::vector<Element> elements;
    size_t text_bytes = 0;
    const char *p = s;
    for (;;) {
        while (in_set(*p, seps)) ++p;
        if (!*p) break;
        Element e{};
        // Nothing but the vector exists yet, so a malformed list can be refused here with count 0
        // and a null array.
        if (!strelement(p, seps, &e.start, &e.next, &e.length, &e.braced)) return 0;
        elements.push_back(e);
        // The raw length and a terminator are enough, because resolving escapes never makes an
        // element longer.
        text_bytes += size_t(e.length) + 1;
        p = e.next;
    }
    // The pointers, a closing null and all strings share one block: "a {b c}" takes three pointers
    // and 2 + 4 bytes of text. The caller releases it with one free of the array; free_charpp
    // would free the strings inside it one by one.
    size_t table = (elements.size() + 1) * sizeof(char *);
    auto *block = static_cast<char *>(std::malloc(table + text_bytes));
    if (!block) return 0;
    auto **out = reinterpret_cast<char **>(block);
    char *text = block + table;
    for (size_t i = 0; i < elements.size(); ++i) {
        const Element &e = elements[i];
        out[i] = text;
        // Text in braces is kept literally, backslashes included; quoted and bare elements have
        // their escapes resolved.
        if (e.braced) {
            std::memcpy(text, e.start, size_t(e.length));
            text[e.length] = '\0';
        } else {
            strbscopy(e.length, e.start, text);
        }
        text += std::strlen(text) + 1;
    }
    out[elements.size()] = nullptr;
    if (count) *count = int(elements.size());
    if (array) {
        *array = out;
    } else {
        std::free(block);
    }
    return 1;
}

char *strquoteword(char *dst, size_t size, const char *list, int n, const char *quotes, const char *separators) {
    if (!list) return nullptr;
    const char *q = quotes ? quotes : "\"";
    const char *seps = seps_or_white(separators);
    std::string word;
    if (n <= 0) {
        std::string_view whole(list);
        // With n of 0 or less the whole list is one word. Only its outer quotes go, the closing
        // one just when it is the very last character.
        if (!whole.empty() && in_set(whole[0], q)) {
            char close = char(counterbracket(static_cast<unsigned char>(whole[0])));
            whole.remove_prefix(1);
            if (!whole.empty() && whole.back() == close) whole.remove_suffix(1);
        }
        word = whole;
    } else {
        const char *p = list;
        bool found = false;
        for (int i = 1; i <= n; ++i) {
            while (in_set(*p, seps)) ++p;
            if (!*p) break;
            const char *begin, *end;
            if (in_set(*p, q)) {
                const char *close = matching_close(p);
                begin = p + 1;
                // An unclosed quote does not fail; the word then runs to the end of the list.
                end = close ? close : begin + std::strlen(begin);
                p = close ? close + 1 : end;
            } else {
                begin = p;
                while (*p && !in_set(*p, seps)) ++p;
                end = p;
                // A bare NULL counts as no word when it is the one asked for and nothing but
                // separators follows. Quoted, it took the other branch and stays an ordinary word.
                if (i == n) {
                    const char *rest = p;
                    while (in_set(*rest, seps)) ++rest;
                    if (!*rest && std::string_view(begin, size_t(end - begin)) == "NULL") break;
                }
            }
            if (i == n) {
                word.assign(begin, size_t(end - begin));
                found = true;
            }
        }
        if (!found) {
            if (dst && size) dst[0] = '\0';
            return nullptr;
        }
    }
    // Escapes are resolved after the word has been cut out, so an escaped quote could not end it.
    // With a null dst the result is a new heap string.
    return deliver(dst, size, unescape(word));
}

int counterbracket(int c) {
    switch (c) {
    case '(': return ')';
    case ')': return '(';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    // Other characters are their own counterpart; that is how a quotation mark comes to close
    // itself in matching_close and startquote.
    default: return c;
    }
}

char *startquote(const char *s) {
    if (blank(s)) return nullptr;
    // The text is not blank, so n is at least 1 and s[n - 1] is the last character that is not
    // white space.
    size_t n = strtraillen(s, kWhite);
    char close = s[n - 1];
    char open = char(counterbracket(static_cast<unsigned char>(close)));
    bool bracket = close == ')' || close == ']' || close == '}';
    if (!bracket && close != '"' && close != '\'') return nullptr;
    int depth = 0;
    // Walks back from the character before the close. In "f(a(b))" the ")" at 5 raises depth to 1,
    // the "(" at 3 lowers it again, and the "(" at 1 is the answer. Backslashes have no meaning
    // here.
    for (size_t i = n - 1; i-- > 0;) {
        if (bracket && s[i] == close) {
            ++depth;
        } else if (s[i] == open) {
            if (depth == 0) return const_cast<char *>(s + i);
            --depth;
        }
    }
    return nullptr;
}

char *closequote(const char *s, const char *quotes) {
    if (!s) return nullptr;
    const char *q = quotes ? quotes : "\"{";
    const char *p = skip_white(s);
    // With an opening quote the result is its closing character, or null when it is unclosed;
    // without one it is the place just after the first word.
    if (in_set(*p, q)) return const_cast<char *>(matching_close(p));
    while (*p && !in_set(*p, " \t\n\r\v,:;")) ++p;
    return const_cast<char *>(p);
}

int stropt(const char *s, int letter, int flags, char **value) {
    if (value) *value = nullptr;
    if (!s) return 0;
    char *state = nullptr;
    // Frees the token block on the early returns. It holds a reference and not a copy, because
    // xstrtok sets state to null when it has released the block itself.
    struct Release {
        char *&state;
        ~Release() { std::free(state); }
    } release{state};
    for (char *word = xstrtok(s, " \t\n\r\v,:;", &state); word; word = xstrtok(nullptr, " \t\n\r\v,:;", &state)) {
        if (std::strcmp(word, "--") == 0) return 0;
        // Plain words and a lone "-" are not options and are passed over.
        if (word[0] != '-' || !word[1]) continue;
        bool match = (flags & STROPT_EXACT) ? word[1] == char(letter) : to_lower(word[1]) == to_lower(char(letter));
        if (!match) continue;
        if (!(flags & (STROPT_VALUE | STROPT_OPTVALUE))) return 1;
        const char *v = word + 2;
        // A value may be attached to the letter or be the next word. The next word is split at
        // white space alone, so the value in "-f a,b" is "a,b" and keeps its comma.
        if (!*v) v = xstrtok(nullptr, kWhite, &state);
        // A word starting with '-' is the next option and not a value, unless a number is wanted
        // and a digit follows, as in "-5".
        if (v && v[0] == '-' && !((flags & STROPT_NUMBER) && is_digit(v[1]))) v = nullptr;
        // A missing value is fine when it is optional: the option counts as present and *value
        // stays null.
        if (!v || !*v) return (flags & STROPT_OPTVALUE) ? 1 : 0;
        if (flags & STROPT_NUMBER) {
            char *end = nullptr;
            errno = 0;
            std::strtod(v, &end);
            // The whole word has to be a number; "5x" is refused because strtod stops at the x.
            if (end == v || *skip_white(end)) return 0;
        }
        // The word lies in the token block, which goes away on return, so the caller gets a copy
        // and has to free it.
        if (value) {
            *value = heap_copy(v);
            if (!*value) return 0;
        }
        return 1;
    }
    return 0;
}

/* ---- Escapes ---- */

int strsinglebs(const char *p, int *length) {
    int len = 2, c;
    switch (p[1]) {
    // Nothing follows the escape character, so it stands for itself with length 1. A length of 2
    // would carry the caller past the terminator.
    case '\0': c = static_cast<unsigned char>(p[0]); len = 1; break;
    case 'n': c = '\n'; break;
    case 't': c = '\t'; break;
    case 'v': c = '\v'; break;
    case 'r': c = '\r'; break;
    case 'f': c = '\f'; break;
    case 'b': c = '\b'; break;
    case 'a': c = '\a'; break;
    case 'x':
        if (!is_hex(p[2])) {
            c = 'x';
            break;
        }
        // Takes as many hex digits as follow, but the mask keeps only the last two: "\x1234" gives
        // 0x34.
        c = 0;
        while (is_hex(p[len])) c = (c * 16 + hex_value(p[len++])) & 0xff;
        break;
    // A backslash at the end of a line joins it to the next: the newline and all white space after
    // it become one space.
    case '\n':
        c = ' ';
        while (is_white(p[len])) ++len;
        break;
    default:
        // Takes at most three digits as an octal number: "\101" gives 1 * 64 + 0 * 8 + 1 = 65. The
        // mask keeps the result within one byte, so "\777" gives 255.
        if (is_digit(p[1])) {
            c = 0;
            len = 1;
            while (len < 4 && is_digit(p[len])) c = c * 8 + (p[len++] - '0');
            c &= 0xff;
        } else {
            c = static_cast<unsigned char>(p[1]);
        }
    }
    if (length) *length = len;
    return c;
}

char *strbackslash(char *s, int escape) {
    if (!s || !escape) return s;
    // Each sequence gives one character and takes at least one, so w never passes r and the string
    // can be rewritten in place.
    char *w = s;
    for (const char *r = s; *r;) {
        if (*r != char(escape)) {
            *w++ = *r++;
        } else if (escape == '\'') {
            *w++ = *r++;
            // With a single quote as the escape only the doubled quote is special: "it''s" becomes
            // "it's", and a single one stays.
            if (*r == '\'') ++r;
        } else {
            // strsinglebs looks at what follows the first character and hands that character back
            // only at the end of the text, so any escape character works here, not just a
            // backslash.
            int len = 1;
            *w++ = char(strsinglebs(r, &len));
            r += len;
        }
    }
    *w = '\0';
    return s;
}

char *strbscopy(int n, const char *src, char *dst) {
    if (!dst) return dst;
    if (!src || n <= 0) {
        dst[0] = '\0';
        return dst;
    }
    // n limits the source, not the output. dst has no size of its own to check and needs room for
    // up to n characters and a terminator. The result is built apart, so dst may be src itself.
    std::string out = unescape(std::string_view(src, strnlen(src, size_t(n))));
    std::memcpy(dst, out.data(), out.size());
    dst[out.size()] = '\0';
    return dst;
}

char *stresc(char *buffer, size_t size, const char *s, size_t limit, const char *set, int escape, int keep_ends) {
    if (!s) {
        if (buffer && size) buffer[0] = '\0';
        return nullptr;
    }
    size_t len = strnlen(s, limit);
    if (!buffer) {
        // Twice the length is enough for a two-character sequence in place of every character,
        // plus the terminator. A size given with a null buffer is used as it is.
        if (size == 0) size = 2 * std::strlen(s) + 1;
        buffer = static_cast<char *>(std::malloc(size));
        if (!buffer) return nullptr;
    }
    if (size == 0) return buffer;
    const char *chars = set ? set : "\v\t\n\r\"\\";
    char esc = escape ? char(escape) : '\\';
    size_t out = 0;
    char seq[8];
    for (size_t i = 0; i < len; ++i) {
        // Stops unless two characters and the terminator still fit, so a two-character sequence is
        // never split. The price is a byte: size 6 holds "abcd" of a longer plain text. The test
        // for size below 2 comes first, as size - 2 would wrap.
        if (size < 2 || out >= size - 2) break;
        char c = s[i];
        size_t k;
        // The first and last characters can be exempted, so that quotes around the text survive
        // while those inside are escaped.
        bool ends = keep_ends && (i == 0 || i == len - 1);
        if (!ends && (c == esc || in_set(c, chars))) {
            seq[0] = esc;
            switch (c) {
            case '\t': seq[1] = 't'; k = 2; break;
            case '\n': seq[1] = 'n'; k = 2; break;
            case '\v': seq[1] = 'v'; k = 2; break;
            case '\r': seq[1] = 'r'; k = 2; break;
            default:
                // Control characters without a letter of their own are written as octal digits:
                // 0x7f becomes "\177". snprintf returns the number of digits, and the escape
                // character adds one.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    k = 1 + size_t(std::snprintf(seq + 1, sizeof seq - 1, "%o", unsigned(static_cast<unsigned char>(c))));
                else {
                    seq[1] = c;
                    k = 2;
                }
            }
        } else {
            seq[0] = c;
            k = 1;
        }
        // An octal sequence can be longer than the two characters allowed for above; one that does
        // not fit ends the output as a whole, not in the middle.
        if (out + k > size - 1) break;
        std::memcpy(buffer + out, seq, k);
        out += k;
    }
    buffer[out] = '\0';
    return buffer;
}

}  // extern "C"

int TSlazyCompare(std::string_view a, const char *b, bool lettersOnly) {
    return lettersOnly ? lazy_compare<alpha_char>(a, b) : lazy_compare<alnum_char>(a, b);
}

std::string TSlazyKey(std::string_view text, bool lettersOnly) {
    // Written into room for the whole text at once (one allocation at most), then cut.
    std::string key(text.size(), '\0');
    // Gives the form under which texts equal to TSlazyCompare have equal keys: "Mol-Weight 2"
    // becomes "molweight2", or "molweight" with lettersOnly. Both functions must keep the same
    // character classes and both stop at a terminator inside the text.
    char *out = key.data();
    for (char c : text) {
        if (!c) break;
        if (is_upper(c)) *out++ = char(c - 'A' + 'a');
        else if (is_lower(c) || (!lettersOnly && is_digit(c))) *out++ = c;
    }
    key.resize(static_cast<size_t>(out - key.data()));
    return key;
}
