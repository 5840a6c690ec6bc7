/* Keyword lists: the codecs between the names of a ":"-separated keyword list and their numbers
 * or bit sets. Pure functions over strings; nothing is registered or cached. */
#include "objects/tsstring.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// How alternatives are numbered from their position: Plain gives 0, 1, 2, 3; Flag gives 0, 1, 2,
// 4; Centred starts below zero, so three alternatives get -1, 0, 1.
enum class Numbering { Plain, Flag, Centred };

// ':' parts alternatives, while ',' and ';' part synonyms of one alternative. The terminating NUL
// counts as an end too, which is what stops the scanning loops.
inline bool is_name_end(char c) { return c == '\0' || c == ':' || c == ',' || c == ';'; }
inline bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Whole names only, with no abbreviations; case is folded for ASCII letters alone, independent of
// the locale.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

/* Walks the names of a keyword list in order, giving each name with the number of its
 * alternative and whether it is the alternative's first name. */
class ListWalker {
public:
    // The names handed out are views into list, so the list must outlive the walker and every name
    // taken from it.
    ListWalker(const char *list, Numbering numbering, int start)
        : p_(list), numbering_(numbering), number_(start) {}

    /* Moves to the next name; false at the end of the list. */
    bool next() {
        if (started_) {
            /* step over the current name */
            p_ = name_.data() + name_.size();
            // A synonym follows: the number stays as it is and the name is no longer the first of
            // its alternative.
            if (*p_ == ',' || *p_ == ';') {
                first_ = false;
            } else {
                advance();
                first_ = true;
            }
        }
        started_ = true;
        while (*p_ == ',' || *p_ == ';') ++p_;
        // Only one ':' is stepped over, so an empty alternative still uses up a number: in "a::c"
        // the walker gives a 0, the empty name 1 and c 2.
        if (*p_ == ':') ++p_;
        while (*p_ == ',' || *p_ == ';') ++p_;
        if (*p_ == '\0') return false;
        const char *e = p_;
        while (!is_name_end(*e)) ++e;
        name_ = std::string_view(p_, size_t(e - p_));
        return true;
    }
    std::string_view name() const { return name_; }
    // Keeps the low 32 bits. In a flag list the alternative at position 32 has the value 2^31,
    // which comes out as the most negative int.
    int number() const { return int(uint32_t(uint64_t(number_))); }
    bool first() const { return first_; }

private:
    void advance() {
        if (numbering_ == Numbering::Flag)
            number_ = number_ == 0 ? 1 : (number_ << 1) & 0x1ffffffffLL;
        else
            ++number_;
    }
    const char *p_;
    Numbering numbering_;
    int64_t number_;
    std::string_view name_{};
    bool first_ = true;
    bool started_ = false;
};

Numbering numbering_of(const char *list) {
    if (list[0] == '^') return Numbering::Flag;
    if (list[0] == '@') return Numbering::Centred;
    return Numbering::Plain;
}

// Skips the prefix character, which is not part of the first name. For "@low:mid:high" the count
// is 3 and 3 / 2 is 1, so numbering starts at -1 and mid gets 0.
ListWalker walker_for(const char *list) {
    Numbering n = numbering_of(list);
    const char *body = n == Numbering::Plain ? list : list + 1;
    int start = n == Numbering::Centred ? -(count_enum_fields(list) / 2) : 0;
    return ListWalker(body, n, start);
}

/* Copies text into buffer (size bytes) or into a new heap string when buffer is null. */
char *deliver(char *buffer, size_t size, std::string_view text) {
    // The caller owns this string and must release it with free; null means the allocation failed.
    if (!buffer) {
        auto *out = static_cast<char *>(std::malloc(text.size() + 1));
        if (!out) return nullptr;
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
        return out;
    }
    // With no room even for the terminator the buffer is left untouched. Otherwise the text is cut
    // to size - 1 characters and always terminated.
    if (size == 0) return buffer;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return buffer;
}

}  // namespace

extern "C" {

// Counts alternatives, not names: synonyms add nothing, and separators directly after a ':' are
// swallowed with it. A null or empty list has 0.
int count_enum_fields(const char *list) {
    if (!list || !*list) return 0;
    int count = 1;
    for (const char *p = list; *p; ++p) {
        if (*p != ':') continue;
        ++count;
        while (p[1] == ':' || p[1] == ',') ++p;
    }
    return count;
}

int num_is_in_enum(int value, const char *list) {
    if (!list) return 0;
    int n = count_enum_fields(list);
    switch (numbering_of(list)) {
    case Numbering::Flag:
        if (value == 0) return 1;
        if (value < 0 || n < 1) return 0;
        // From 32 alternatives on, every non-negative int is a possible set; returning here also
        // keeps the shift below from reaching the sign bit.
        if (n - 1 >= 31) return 1;
        // Combinations are accepted, not just single flags: with 4 alternatives there are 3 bits,
        // so 0 to 7 pass.
        return value < (1 << (n - 1)) ? 1 : 0;
    case Numbering::Centred:
        return (value >= -(n / 2) && value <= n / 2) ? 1 : 0;
    case Numbering::Plain:
        break;
    }
    return (value >= 0 && value < n) ? 1 : 0;
}

int decode_enum(const char *word, const char *list) {
    if (!list || !word || !*word) return -1;
    std::string_view w(word);
    ListWalker walk = walker_for(list);
    while (walk.next())
        if (same_name(walk.name(), w)) return walk.number();
    return -1;
}

int decode_int_enum(const char *word, const char *list) {
    int r = decode_enum(word, list);
    // In a centred list -1 can be a genuine match. It falls through to the number parse, where a
    // word that does not start with a number ends as -1 all the same.
    if (r != -1 || !word) return r;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would otherwise reject
    // a good number.
    errno = 0;
    // Base 0 also takes hexadecimal and octal: "0x10" is 16 and "010" is 8.
    long v = std::strtol(word, &end, 0);
    if (end == word || errno == ERANGE || v < INT_MIN || v > INT_MAX) return -1;
    return num_is_in_enum(int(v), list) ? int(v) : -1;
}

uint32_t decode_or_enum(const char *text, const char *list) {
    constexpr uint32_t fail = 0xffffffffu;
    if (!list || !text) return fail;
    // Without the '^' the names decode to positions instead of flag values, and the bit is made
    // from the position further down. With "^none:a:b:c", "a|c" gives positions 1 and 3, hence
    // bits 0 and 2, which is 5.
    if (*list == '^') ++list;
    const char *p = text;
    while (is_white(*p)) ++p;
    if (!*p) return 0;

    /* a text that is one whole unsigned number is the bit set itself */
    const char *q = p;
    uint64_t v = 0;
    bool overflow = false;
    while (*q >= '0' && *q <= '9') {
        v = v * 10 + uint64_t(*q - '0');
        // The flag is sticky because a long run of digits can wrap v back to a small value.
        if (v > 0xffffffffu) overflow = true;
        ++q;
    }
    if (q != p) {
        const char *r = q;
        while (is_white(*r)) ++r;
        // Only a lone number is the set itself. Followed by more items, a number is a position:
        // "3" sets bits 0 and 1, but "3|1" sets bits 2 and 0.
        if (!*r) return overflow ? fail : uint32_t(v);
    }

    uint32_t bits = 0;
    std::string item;
    while (*p) {
        if (*p == '|' || *p == ' ' || *p == '\t') {
            ++p;
            continue;
        }
        const char *e = p;
        while (*e && *e != '|' && *e != ' ' && *e != '\t') ++e;
        item.assign(p, size_t(e - p));
        p = e;
        int k = decode_int_enum(item.c_str(), list);
        // One unknown item fails the whole text. Position 32 is the last that has a bit; position
        // 0 is valid but adds none, as it names the empty set.
        if (k < 0 || k > 32) return fail;
        if (k > 0) bits |= 1u << (k - 1);
    }
    return bits;
}

int bitcount(uint32_t value) { return std::popcount(value); }

// Gives the first name of the value's alternative. If there is none, the value is written as a
// number and *error, when given, is set to 1. With a null buffer the result is a heap string for
// the caller to free.
char *encode_enum(char *buffer, size_t size, int value, const char *list, int *error) {
    if (!list) list = "No:Yes";
    if (error) *error = 0;
    Numbering numbering = numbering_of(list);
    auto as_number = [&](long long n) {
        if (error) *error = 1;
        return deliver(buffer, size, std::to_string(n));
    };
    // A set of several flags has no single name, so it goes out as a number; encode_or_enum is the
    // one that joins names.
    if (numbering == Numbering::Flag &&
        (!num_is_in_enum(value, list) || std::popcount(uint32_t(value)) > 1))
        return as_number(value);
    ListWalker walk = walker_for(list);
    while (walk.next()) {
        if (walk.first() && walk.number() == value) return deliver(buffer, size, walk.name());
    }
    // An unnamed value is written shifted by half the count: with three alternatives 5 becomes
    // "6". The sum is done in long long so that it cannot overflow int.
    if (numbering == Numbering::Centred)
        return as_number(static_cast<long long>(value) + count_enum_fields(list) / 2);
    return as_number(value);
}

char *encode_or_enum(char *buffer, size_t size, uint32_t bits, const char *list) {
    // Without a list the set is a plain truth value: any set bit reads "yes".
    if (!list) return deliver(buffer, size, bits ? std::string_view("yes") : std::string_view("no"));
    if (*list == '^') ++list;
    // The empty set reads as the name at position 0, and a list with one alternative has no other
    // name to offer.
    if (bits == 0 || count_enum_fields(list) == 1) {
        const char *e = list;
        while (!is_name_end(*e)) ++e;
        return deliver(buffer, size, std::string_view(list, size_t(e - list)));
    }
    /* first names by position; position i+1 names bit i (an empty alternative names it too) */
    std::string_view names[33];
    // Position 0 stands for the empty set and positions 1 to 32 for the bits, hence 33 entries.
    bool present[33] = {};
    // Plain numbering makes number() the position, which serves as the array index. With
    // "none:a:b:c", bits 5 picks positions 1 and 3 and gives "a|c".
    ListWalker walk(list, Numbering::Plain, 0);
    while (walk.next()) {
        int k = walk.number();
        if (k > 32) break;
        if (walk.first() && k >= 0 && !present[k]) {
            names[k] = walk.name();
            present[k] = true;
        }
    }
    std::string out;
    for (int i = 0; i < 32; ++i) {
        if (!(bits & (1u << i))) continue;
        if (!out.empty()) out += '|';
        if (present[i + 1])
            out += names[i + 1];
        else
            out += std::to_string(i);
    }
    return deliver(buffer, size, out);
}

// Returns the full text of the first name starting with letter, in either case; synonyms are
// candidates too. Null when nothing matches.
char *strabbrev(char *buffer, size_t size, int letter, const char *list) {
    if (!list || !*list) return nullptr;
    const char *p = list;
    if (*p == '^' || *p == '@') ++p;
    char want = lower(char(letter));
    while (*p) {
        while (*p == ':' || *p == ',') ++p;
        if (!*p) break;
        const char *e = p;
        while (*e && *e != ':' && *e != ',') ++e;
        if (lower(*p) == want) {
            if (!buffer) {
                // Allocated only once a name has matched, so a failed search leaves nothing to
                // free. The caller frees the block, and a name is cut at 1023 characters.
                buffer = static_cast<char *>(std::malloc(1024));
                if (!buffer) return nullptr;
                size = 1024;
            }
            return deliver(buffer, size, std::string_view(p, size_t(e - p)));
        }
        p = e;
    }
    return nullptr;
}

}  // extern "C"
