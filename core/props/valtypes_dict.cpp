// Handlers of the value types made of several heap strings: string vectors (P_ZVEC, an ordered
// array of strings that may be null) and dictionaries (P_DICTIONARY, a string-keyed hash table).
#include "valtypes_common.h"
#include "props/tsvaltypes.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace kvor::values;

namespace {

constexpr const char *kArraySep = " \t\n,{}'";
// String vectors made from a count in a default text are limited to this many elements.
constexpr long kMaxDefaultElements = 1L << 20;

// Reports a rejected input through the status alone. The callers print their own error message
// first where there is one, and status may be null for callers that do not want it.
pval fail(int *status) {
    if (status) *status = 0;
    return pv_null;
}

// The counterpart of fail. A null value passed in here is still a success, which is how the input
// handlers tell an empty text from a malformed one.
pval succeed(pval v, int *status) {
    if (status) *status = 1;
    return v;
}

// Comparison functions such as strcasecmp may return any positive or negative number; this brings
// their results down to -1, 0 or 1.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

using Text = std::optional<std::string>;

/* ---- String vectors as arrays of optional texts ---- */

uint32_t zcount(const pval *vp) { return vp && vp->zv.elements ? vp->zv.size : 0; }

// Frees the elements and then the array holding them. Null slots are fine, since free ignores
// null, so a partly filled array can be passed as long as its unused slots are zero.
void free_strings(char **array, size_t n) {
    if (!array) return;
    for (size_t i = 0; i < n; i++) std::free(array[i]);
    std::free(array);
}

// A string-vector value owning copies of the texts; false after error 1.
bool make_zvec(const std::vector<Text> &items, pval *out, ErrorFuncP errf) {
    *out = pv_null;
    // An empty list gives the null value rather than an array of size 0, so "no elements" has one
    // form and zcount reads it as 0.
    if (items.empty()) return true;
    // The zeroed array serves two purposes: a missing text stays a null element without further
    // work, and free_strings can clean up after a failed copy halfway through.
    char **array = static_cast<char **>(std::calloc(items.size(), sizeof(char *)));
    if (!array) {
        TSerror(errf, 1);
        return false;
    }
    for (size_t i = 0; i < items.size(); i++) {
        if (!items[i]) continue;
        array[i] = strdup(items[i]->c_str());
        if (!array[i]) {
            free_strings(array, items.size());
            TSerror(errf, 1);
            return false;
        }
    }
    // Size and array are stored only once all copies exist, so after a failure the caller's value
    // is still null.
    out->zv.size = static_cast<uint32_t>(items.size());
    out->zv.elements = array;
    return true;
}

/* ---- Dictionary entries in visiting order: bucket by bucket, within a bucket as stored ---- */

struct Entry {
    // Both pointers are borrowed from the table. A list of entries is valid only while the table
    // is neither changed nor freed.
    const char *key;
    const char *value;
};

std::vector<Entry> entries(const HashTable *t) {
    std::vector<Entry> out;
    // The loop below takes each key slot for a char pointer. That fits only tables made with a
    // negative nbytes, such as the -1 in new_table; for other tables the list stays empty.
    if (!t || t->nbytes >= 0) return out;
    for (int i = 0; i < t->nbuckets; i++) {
        const HashBucket &b = t->buckets[i];
        for (int j = 0; j < b.nused; j++) {
            const char *key;
            // The key storage is addressed in bytes, so slot j starts at j times the pointer size.
            // The copy reads the pointer without relying on the alignment or declared type of that
            // storage.
            std::memcpy(&key, b.keys + size_t(j) * sizeof(char *), sizeof key);
            out.push_back({key, static_cast<const char *>(b.values[j])});
        }
    }
    return out;
}

long entry_count(const HashTable *t) { return t ? t->nentries : 0; }

// A new dictionary table sized for n entries.
HashTableP new_table(size_t n) {
    // Doubles the bucket count until there are at most about four entries per bucket. For n = 100
    // it goes 8, 16, 32 and stops, as 32 * 4 = 128 covers 100. The growth ends at 32768 buckets
    // however large n is.
    int buckets = 8;
    while (size_t(buckets) * 4 < n && buckets < 32768) buckets *= 2;
    // The -1 marks string keys, which entries() depends on. The entry count passed on is capped at
    // 1000000, which also keeps the conversion to int in range.
    return TScreateHashTable(buckets, -1, n > 1000000 ? 1000000 : int(n), nullptr);
}

/* ---- Text forms ---- */

// Backslash escapes of stresc's default set.
std::string escaped(const char *s) {
    // Room for every byte growing to four characters, with a few bytes over for the terminator.
    size_t size = 4 * std::strlen(s) + 3;
    std::vector<char> buf(size);
    stresc(buf.data(), size, s, SIZE_MAX, nullptr, '\\', 0);
    return buf.data();
}

std::string quoted(const char *s) { return "\"" + escaped(s) + "\""; }

// A text in double quotes with a backslash before each tab, newline, double quote and backslash.
std::string file_quoted(const char *s) {
    std::string out = "\"";
    for (const char *p = s; *p; p++) {
        if (*p == '\t' || *p == '\n' || *p == '"' || *p == '\\') out += '\\';
        out += *p;
    }
    return out + "\"";
}

// An element of a database array: in double quotes with "\" before '"' and '\'; a null element
// as two double quotes.
std::string array_element(const char *s) {
    std::string out = "\"";
    // A null is walked as an empty text, so it ends up as the two quotes alone. Commas, braces and
    // blanks need no backslash because the quotes already protect them.
    for (const char *p = s ? s : ""; *p; p++) {
        if (*p == '"' || *p == '\\') out += '\\';
        out += *p;
    }
    return out + "\"";
}

// The SQL literal of an array text, quoted as the string type quotes any text, so that the
// server reads the elements back unchanged.
int sql_array(char *buf, int buflen, const std::string &array) {
    // The value only borrows the text of the array for the call below and must not be freed; the
    // const_cast is there because the value's field is not const.
    pval v = pv_null;
    v.s = const_cast<char *>(array.c_str());
    // The buffer is sized from the whole array text, so escaping has four characters for each one
    // of the input plus a small reserve for the surrounding quotes.
    std::vector<char> out(4 * array.size() + 16);
    TSstringStringOutput(out.data(), int(out.size()), &v, FORMAT_SQL, nullptr, 0, -1);
    return put(buf, buflen, out.data());
}

// The elements of a database array text ({a,"b c",NULL}, with or without the enclosing single
// quotes of its literal): quoted elements with their backslash escapes resolved, unquoted
// elements trimmed, and NULL as a missing element. Braces, commas and blanks separate.
std::vector<Text> array_elements(const char *s) {
    std::vector<Text> out;
    std::string_view text(s);
    while (!text.empty() && strchr(kBlankSet, text.front())) text.remove_prefix(1);
    while (!text.empty() && strchr(kBlankSet, text.back())) text.remove_suffix(1);
    // The outer blanks are gone by now, so the literal's quotes are the first and last characters.
    // The length test keeps a lone quote from counting as both ends.
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') text = text.substr(1, text.size() - 2);
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // Separators are skipped one by one and leave no element behind, so {a,,b} gives two
        // elements, and nested braces flatten: {{a,b},{c}} gives a, b, c. An empty element has to
        // be written as two double quotes.
        if (c == '{' || c == '}' || c == ',' || std::strchr(kBlankSet, c)) {
            i++;
            continue;
        }
        std::string word;
        if (c == '"') {
            for (i++; i < text.size() && text[i] != '"'; i++) {
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the element. A backslash at the very end of the text has nothing to escape
                // and is kept.
                if (text[i] == '\\' && i + 1 < text.size()) i++;
                word += text[i];
            }
            // Steps over the closing quote. If the quote is missing, i is already at the end and
            // goes one past it, which still ends the outer loop.
            i++;
            out.emplace_back(std::move(word));
            continue;
        }
        while (i < text.size() && !std::strchr("{},", text[i]) && !std::strchr(kBlankSet, text[i])) word += text[i++];
        // Only an unquoted word is tested here, in any letter case. A quoted "NULL" has left
        // through the branch above and stays a text of four letters.
        if (strcasecmp(word.c_str(), "NULL") == 0) out.emplace_back(std::nullopt);
        else out.emplace_back(std::move(word));
    }
    return out;
}

// The words of a list text (braces and double quotes group, backslashes resolved); false when
// the list is malformed.
bool list_words(const char *s, const char *seps, std::vector<std::string> &words) {
    int count = 0;
    char **array = nullptr;
    if (!strsplit(s, seps, &count, &array)) return false;
    // The words are copied before the array goes, because the single free below releases the array
    // and the loop keeps no pointer into it.
    for (int i = 0; i < count && array; i++) words.emplace_back(array[i]);
    std::free(array);
    return true;
}

// Appends s printed by a caller's format; false when the format does not suit a text.
bool formatted(const char *formatstring, const char *s, std::string &out) {
    char *data = nullptr;
    size_t size = 0;
    FILE *mem = open_memstream(&data, &size);
    if (!mem) return false;
    int r = write_formatted_string(mem, formatstring, s);
    // The stream must be closed before data and size are read, as they are only certain to be
    // current after a flush or close. The buffer then belongs to this function and is freed on
    // both outcomes.
    std::fclose(mem);
    if (r >= 0) out.append(data ? data : "", size);
    std::free(data);
    return r >= 0;
}

// FORMAT_COUNT wins when both flags are set. A count of 3 gives "3: " for it and "3 " for
// FORMAT_SIZE; with neither flag the prefix is empty.
std::string count_prefix(uint32_t format, unsigned long n) {
    if (format & FORMAT_COUNT) return strf("%lu: ", n);
    if (format & FORMAT_SIZE) return strf("%lu ", n);
    return {};
}

/* ---- String matching of the string-vector comparison ---- */

std::string prepared(const char *s, uint32_t flags) {
    size_t n = std::strlen(s);
    std::string out(n + 1, '\0');
    TSprepareComparisonString(out.data(), s, flags, n);
    // The preparation may shorten the text, so the string is cut at the first terminator.
    // Otherwise the leftover zero bytes would count as part of it.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// 0 when needle lies in hay by the flags (tolerant, case-insensitive or exact), else 1.
int substring(const char *hay, const char *needle, uint32_t flags) {
    const char *found;
    if (flags & CMP_LAZY) found = strlazystr(hay, needle, (flags & CMP_USENUMBERS) ? 1 : 0);
    else if (flags & CMP_NOCASE) found = xstrcasestr(hay, needle);
    else found = std::strstr(hay, needle);
    return found ? 0 : 1;
}

int compare_pair(const char *a, const char *b, uint32_t flags) {
    // The order of these tests matters. Nulls leave first, because the functions below need real
    // texts. The substring test precedes the others since it reads the tolerance and case flags
    // itself, and its result is only 0 or 1, not an ordering.
    if (flags == 0 || !a || !b) return xstrcmp(a, b);
    if (flags & CMP_SUBSTRING) return substring(a, b, flags);
    // This shortcut needs CMP_NOCASE to be the only flag. Combined with others it falls through to
    // the tolerant or the general comparison.
    if (flags == CMP_NOCASE) return strcasecmp(a, b);
    if (flags & CMP_LAZY) return strlazycmp(a, b);
    return TScomplexStringComparison(prepared(a, flags).c_str(), prepared(b, flags).c_str(), flags);
}

// Tells whether one element meets the pattern, choosing the method much as compare_pair does. The
// caller prepares the pattern once, so a long vector does not prepare it again for each element;
// only the last branch uses that prepared form.
bool matches(const char *e, const char *pattern, const std::string &prepared_pattern, uint32_t flags) {
    if (!e || !pattern || flags == 0) return xstrcmp(e, pattern) == 0;
    if (flags & CMP_SUBSTRING) return substring(e, pattern, flags) == 0;
    if (flags == CMP_NOCASE) return strcasecmp(e, pattern) == 0;
    if (flags & CMP_LAZY) return strlazycmp(e, pattern) == 0;
    // Shell patterns and regular expressions on their own are matched against the raw texts. With
    // further flags, both sides go through the preparation below.
    if (flags == CMP_SHELL || flags == CMP_REGEXP) return TScomplexStringComparison(e, pattern, flags) == 0;
    return TScomplexStringComparison(prepared(e, flags).c_str(), prepared_pattern.c_str(), flags) == 0;
}

// Entries sorted by key, then value (null first), for comparing contents.
std::vector<Entry> sorted_entries(const HashTable *t) {
    std::vector<Entry> e = entries(t);
    // Two tables with the same contents may visit them in different orders, depending on bucket
    // count and insertion. Sorting by key and then value makes the lists comparable position by
    // position.
    std::sort(e.begin(), e.end(), [](const Entry &x, const Entry &y) {
        int k = xstrcmp(x.key, y.key);
        return k ? k < 0 : xstrcmp(x.value, y.value) < 0;
    });
    return e;
}

} // namespace

/* ---------------------------------------------------------------- string vectors */

extern "C" int32_t TSzvecComparison(pval *vp1, pval *vp2, uint32_t flags) {
    uint32_t n1 = zcount(vp1), n2 = zcount(vp2);
    // CMP_ANYELEMENT applies only when both vectors have elements. If one is empty, the counts
    // differ and decide; if both are, the result is 0. So compare_pair never sees that flag.
    if (!(flags & CMP_ANYELEMENT) || !n1 || !n2) {
        // The count is compared before any content: a vector of two elements sorts before one of
        // three, whatever the texts are.
        if (n1 != n2) return n1 < n2 ? -1 : 1;
        for (uint32_t i = 0; i < n1; i++) {
            int r = compare_pair(vp1->zv.elements[i], vp2->zv.elements[i], flags);
            if (r) return sign(r);
        }
        return 0;
    }
    // In this mode only the first element of the second vector counts, as the pattern. The result
    // is 0 when some element of the first vector matches and 1 otherwise, so it does not serve as
    // a sort order.
    uint32_t f = flags & ~uint32_t(CMP_ANYELEMENT);
    const char *pattern = vp2->zv.elements[0];
    std::string prepared_pattern = pattern && f ? prepared(pattern, f) : std::string();
    for (uint32_t i = 0; i < n1; i++)
        if (matches(vp1->zv.elements[i], pattern, prepared_pattern, f)) return 0;
    return 1;
}

// Goes through a list of optional texts so that null elements stay null and make_zvec does the
// cleanup on failure. An empty vector is copied as the null value.
extern "C" pval TSzvecDuplication(pval *vp, ErrorFuncP errfunc) {
    pval out = pv_null;
    uint32_t n = zcount(vp);
    if (!n) return out;
    std::vector<Text> items;
    for (uint32_t i = 0; i < n; i++)
        items.push_back(vp->zv.elements[i] ? Text(vp->zv.elements[i]) : std::nullopt);
    if (!make_zvec(items, &out, errfunc)) return pv_null;
    return out;
}

// With fieldidx -1 the whole vector goes and the value becomes null. With a valid index only that
// element is freed and set to null, while the size stays, so the other indexes keep their meaning.
// Other indexes change nothing.
extern "C" int TSzvecFree(pval *vp, int fieldidx) {
    if (!vp || !vp->zv.elements) return 1;
    if (fieldidx == -1) {
        free_strings(vp->zv.elements, vp->zv.size);
        *vp = pv_null;
    } else if (fieldidx >= 0 && uint32_t(fieldidx) < vp->zv.size) {
        std::free(vp->zv.elements[fieldidx]);
        vp->zv.elements[fieldidx] = nullptr;
    }
    return 1;
}

// "count:text": count elements, each the text behind the first ":" (null when there is none).
extern "C" pval TSzvecDefault(const char *s, struct pstatic *, ErrorFuncP errfunc, int *status) {
    if (!strnonempty(s)) return succeed(pv_null, status);
    char *end = nullptr;
    // For "3:abc" strtol stops at the colon with 3, giving three copies of abc. "2" gives two null
    // elements, "2:" two empty texts. A text without a leading number, or a count below 1, gives
    // the null value and counts as success.
    long count = std::strtol(s, &end, 10);
    if (end == s || count < 1) return succeed(pv_null, status);
    // Checked before the list is built, so that a short default text cannot ask for a huge
    // allocation.
    if (count > kMaxDefaultElements) {
        report_input_error(errfunc, 130, s);
        return fail(status);
    }
    const char *colon = std::strchr(s, ':');
    std::vector<Text> items(size_t(count), colon ? Text(colon + 1) : std::nullopt);
    pval out;
    if (!make_zvec(items, &out, errfunc)) return fail(status);
    return succeed(out, status);
}

extern "C" pval TSzvecStringInput(const char *s, const char *, struct pstatic *, int, ErrorFuncP errfunc,
                                  int *status) {
    if (!s) return fail(status);
    std::vector<std::string> words;
    if (!list_words(skip(s, kBlankSet), kBlankSet, words)) {
        report_input_error(errfunc, 130, s);
        return fail(status);
    }
    // Each word becomes a text, so this input path creates no null elements. A list without words
    // ends as the null value with status 1.
    std::vector<Text> items(words.begin(), words.end());
    pval out;
    if (!make_zvec(items, &out, errfunc)) return fail(status);
    return succeed(out, status);
}

extern "C" int TSzvecStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int,
                                  int fieldidx) {
    uint32_t n = zcount(vp);
    // This branch comes before the test for a null value, so a null vector is written as the empty
    // array {}. It always writes the whole vector and ignores fieldidx.
    if (format & FORMAT_SQL) {
        std::string array = "{";
        for (uint32_t i = 0; i < n; i++) {
            if (i) array += ',';
            array += array_element(vp->zv.elements[i]);
        }
        return sql_array(buf, buflen, array + "}");
    }
    if (!vp) return put(buf, buflen, "");
    if (fieldidx != -1) {
        // An index outside the vector still leaves an empty text in the buffer but returns 0. A
        // null element inside the vector also prints as empty, but returns what put returns.
        if (fieldidx < 0 || uint32_t(fieldidx) >= n) {
            put(buf, buflen, "");
            return 0;
        }
        const char *e = vp->zv.elements[fieldidx];
        return put(buf, buflen, e ? e : "");
    }
    // With braces and FORMAT_COUNT, a vector of a and null comes out as { 2: "a" NULL }, or with
    // two double quotes in place of NULL under FORMAT_NONULL.
    std::string out = (format & FORMAT_BRACES) ? "{ " : "";
    out += count_prefix(format, n);
    for (uint32_t i = 0; i < n; i++) {
        if (i) out += ' ';
        const char *e = vp->zv.elements[i];
        if (e) out += quoted(e);
        else out += (format & FORMAT_NONULL) ? "\"\"" : "NULL";
    }
    if (format & FORMAT_BRACES) out += " }";
    return put(buf, buflen, out);
}

extern "C" int TSzvecFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int, int *nlcnt,
                                int indent, int fieldidx, const char *formatstring) {
    uint32_t n = zcount(vp);
    if (!n) return 0;
    if (fieldidx != -1 && (fieldidx < 0 || uint32_t(fieldidx) >= n)) return 0;
    // A caller's format string turns the braces off, since the caller then decides the look of the
    // output.
    bool braces = (format & FORMAT_BRACES) && !formatstring;
    bool multiline = format & FORMAT_MULTILINE;
    std::string out;
    if (braces) {
        out += '{';
        if (multiline) out += '\n' + std::string(size_t(indent > 0 ? indent : 0), '\t');
        else out += ' ';
    }
    out += count_prefix(format, n);
    // The range is half open: fieldidx 2 gives first 2 and last 3, and -1 gives the whole vector.
    // FORMAT_FIRSTONLY then cuts it to one element. The count prefix above still tells the full
    // size.
    uint32_t first = fieldidx == -1 ? 0 : uint32_t(fieldidx), last = fieldidx == -1 ? n : first + 1;
    if (format & FORMAT_FIRSTONLY) last = first + 1;
    for (uint32_t i = first; i < last; i++) {
        if (i > first) {
            if (multiline) {
                out += '\n';
                if (nlcnt) (*nlcnt)++;
                out += std::string(size_t(indent > 1 ? indent - 1 : 0), '\t');
            } else {
                out += ' ';
            }
        }
        const char *e = vp->zv.elements[i];
        // Nulls are handled before the format string, which therefore only ever gets real texts.
        // Under FORMAT_NONULL a null shows as two quotes if quoting is on and as nothing at all if
        // it is off.
        if (!e) {
            if (!(format & FORMAT_NONULL)) out += "NULL";
            else if (format & FORMAT_QUOTE) out += "\"\"";
        } else if (formatstring) {
            // The text is collected in memory and written at the end, so a format that does not
            // suit leaves the file untouched.
            if (!formatted(formatstring, e, out)) return -1;
        } else if (format & FORMAT_QUOTE) {
            out += file_quoted(e);
        } else {
            out += e;
        }
    }
    if (braces) {
        if (multiline) out += '\n' + std::string(size_t(indent > 1 ? indent - 1 : 0), '\t');
        out += '}';
    }
    return write_text(fp, out);
}

extern "C" int TSzvecDatabaseInput(pval *vp, const char *s, pval *) {
    *vp = pv_null;
    // Null or empty input is a success with a null value, and so is {}, which yields no elements.
    // With no error function to pass on, an allocation failure shows only in the result 0.
    if (!strnonempty(s)) return 1;
    return make_zvec(array_elements(s), vp, nullptr) ? 1 : 0;
}

/* ---------------------------------------------------------------- dictionaries */

// Null sorts after any dictionary; more entries sort first; equal counts compare the entries
// ordered by key and value.
extern "C" int32_t TSdictionaryComparison(pval *vp1, pval *vp2, uint32_t) {
    const HashTable *a = vp1 ? vp1->di.table : nullptr, *b = vp2 ? vp2->di.table : nullptr;
    // Covers two null values as well as two values sharing one table, and spares the sorting
    // below.
    if (a == b) return 0;
    if (!a) return 1;
    if (!b) return -1;
    if (a->nentries != b->nentries) return b->nentries > a->nentries ? 1 : -1;
    std::vector<Entry> x = sorted_entries(a), y = sorted_entries(b);
    for (size_t i = 0; i < x.size() && i < y.size(); i++) {
        int k = xstrcmp(x[i].key, y[i].key);
        if (k) return sign(k);
        int v = xstrcmp(x[i].value, y[i].value);
        if (v) return sign(v);
    }
    return 0;
}

// Builds a new table with the bucket count, key kind and hash function of the source and adds the
// entries one by one. If the table cannot be made or an entry cannot be added, the result is the
// null value, with no message, as the error function is not used.
extern "C" pval TSdictionaryDuplication(pval *vp, ErrorFuncP) {
    pval out = pv_null;
    const HashTable *t = vp ? vp->di.table : nullptr;
    if (!t) return out;
    HashTableP copy = TScreateHashTable(t->nbuckets, t->nbytes, int(std::min<long>(t->nentries, 1000000)),
                                        t->hashfunc);
    if (!copy) return out;
    copy->valueisalloc = 1;
    for (const Entry &e : entries(t)) {
        int pos;
        TShashTableFind(copy, e.key, nullptr, &pos);
        // A negative position means the key is not in the copy yet. Should the source hold a key
        // twice, the entry visited first is kept.
        if (pos < 0 && !TShashTableAddNewString(copy, e.key, e.value)) {
            TSfreeHashTable(copy);
            return out;
        }
    }
    out.di.table = copy;
    return out;
}

extern "C" int TSdictionaryFree(pval *vp, int fieldidx) {
    // A dictionary is freed only as a whole; a call for a single field does nothing and still
    // returns 1.
    if (vp && fieldidx == -1) {
        TSfreeHashTable(vp->di.table);
        *vp = pv_null;
    }
    return 1;
}

extern "C" pval TSdictionaryDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status) {
    if (!strnonempty(s)) return succeed(pv_null, status);
    return TSdictionaryStringInput(s, nullptr, ps, -1, errfunc, status);
}

// Words in pairs, key then value; a repeated key keeps its last value.
extern "C" pval TSdictionaryStringInput(const char *s, const char *, struct pstatic *, int,
                                        ErrorFuncP errfunc, int *status) {
    if (!strnonempty(s)) return succeed(pv_null, status);
    std::vector<std::string> words;
    // The words must pair up, so an odd number is refused like a malformed list. "a 1 b" fails,
    // while "a 1 b 2 a 3" gives a = 3 and b = 2.
    if (!list_words(s, kFieldSepSet, words) || words.size() % 2) {
        report_input_error(errfunc, 183, s);
        return fail(status);
    }
    if (words.empty()) return succeed(pv_null, status);
    // The number of pairs is an upper bound for the size, since repeated keys share one entry.
    HashTableP t = new_table(words.size() / 2);
    if (!t) {
        TSerror(errfunc, 1);
        return fail(status);
    }
    t->valueisalloc = 1;
    for (size_t i = 0; i < words.size(); i += 2) {
        if (!TShashTableReplaceString(t, words[i].c_str(), words[i + 1].c_str())) {
            // The half-filled table is not yet part of any value, so it has to be released here.
            TSfreeHashTable(t);
            TSerror(errfunc, 1);
            return fail(status);
        }
    }
    pval out = pv_null;
    out.di.table = t;
    return succeed(out, status);
}

extern "C" int TSdictionaryStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int,
                                        int fieldidx) {
    const HashTable *t = vp ? vp->di.table : nullptr;
    std::vector<Entry> list = entries(t);
    // Keys and values alternate in one flat array, the form TSdictionaryDatabaseInput reads. As
    // with vectors, a null dictionary gives {}.
    if (format & FORMAT_SQL) {
        std::string array = "{";
        for (size_t i = 0; i < list.size(); i++) {
            if (i) array += ',';
            array += array_element(list[i].key) + "," + array_element(list[i].value);
        }
        return sql_array(buf, buflen, array + "}");
    }
    if (!vp) return put(buf, buflen, "");
    if (fieldidx != -1) {
        // The index is a position in the visiting order of the table and selects a value, not a
        // key. The order depends on the buckets, so adding entries can change which value an index
        // stands for.
        if (fieldidx < 0 || size_t(fieldidx) >= list.size()) {
            put(buf, buflen, "");
            return 0;
        }
        const char *v = list[size_t(fieldidx)].value;
        return put(buf, buflen, v ? v : "");
    }
    std::string out = (format & FORMAT_BRACES) ? "{ " : "";
    out += count_prefix(format, (unsigned long)entry_count(t));
    for (const Entry &e : list) {
        if (e.key) out += quoted(e.key) + " ";
        else out += (format & FORMAT_NONULL) ? "\"\" " : "NULL ";
        // Each value brings its own trailing blank, so with braces the closing part follows two
        // blanks: { "a" "1"  }. FORMAT_NONULL affects null keys here but not null values.
        out += e.value ? quoted(e.value) + " " : "NULL ";
    }
    if (format & FORMAT_BRACES) out += " }";
    return put(buf, buflen, out);
}

extern "C" int TSdictionaryFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int, int *nlcnt,
                                      int indent, int, const char *) {
    const HashTable *t = vp ? vp->di.table : nullptr;
    if (!t) return 0;
    bool multiline = format & FORMAT_MULTILINE;
    std::string out = (format & FORMAT_BRACES) ? "{ " : "";
    out += count_prefix(format, (unsigned long)t->nentries);
    // The same separator stands between a key and its value and between pairs, so in multiline
    // output each gets its own line. Two pairs add three newlines to nlcnt, and an indent of 3
    // puts two tabs after each.
    auto separator = [&]() {
        if (multiline) {
            out += '\n';
            if (nlcnt) (*nlcnt)++;
            out += std::string(size_t(indent > 1 ? indent - 1 : 0), '\t');
        } else {
            out += ' ';
        }
    };
    auto text = [&](const char *s, bool key) {
        if (!s) {
            if (!(format & FORMAT_NONULL)) out += "NULL";
            else if (key || (format & FORMAT_QUOTE)) out += "\"\"";
        } else if (format & FORMAT_QUOTE) {
            out += file_quoted(s);
        } else {
            out += s;
        }
    };
    bool first = true;
    for (const Entry &e : entries(t)) {
        if (!first) separator();
        first = false;
        text(e.key, true);
        separator();
        text(e.value, false);
    }
    if (format & FORMAT_BRACES) out += " }";
    return write_text(fp, out);
}

// The array text of the database: keys and values alternating.
extern "C" int TSdictionaryDatabaseInput(pval *vp, const char *s, pval *) {
    *vp = pv_null;
    if (!strnonempty(s)) return 1;
    std::vector<Text> words = array_elements(s);
    // Keys and values can only be told apart by position, so an odd number of elements is refused.
    // The value was set to null above and stays so.
    if (words.size() % 2) return 0;
    if (words.empty()) return 1;
    HashTableP t = new_table(words.size() / 2);
    if (!t) return 0;
    t->valueisalloc = 1;
    for (size_t i = 0; i < words.size(); i += 2) {
        // A missing element is passed on as a null pointer, so {a,1,b,NULL} stores b with a null
        // value. The pointers refer to the list of words, which outlives the loop.
        const char *key = words[i] ? words[i]->c_str() : nullptr;
        const char *value = words[i + 1] ? words[i + 1]->c_str() : nullptr;
        if (!TShashTableReplaceString(t, key, value)) {
            TSfreeHashTable(t);
            return 0;
        }
    }
    // The table is handed over only when every pair is in, so a failure on the way leaves the
    // caller with a null value and not a partial dictionary.
    vp->di.table = t;
    return 1;
}
