/* Text helpers used throughout the core: string tests, comparisons, copying and slot replacement,
 * trimming, words and lists, escapes, keyword lists, and path, name and number helpers. */
#ifndef KVOR_TSSTRING_H
#define KVOR_TSSTRING_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Conventions.
 * - White space is blank, tab, newline, carriage return and vertical tab; it is the default
 *   separator set wherever a function takes optional separators (pass null for the default).
 * - Functions that write into a caller's buffer take the buffer's size in bytes (including the
 *   terminator); they never write more and always terminate when size > 0.
 * - Functions that return a new string or array return malloc'ed memory the caller frees. */

/* ---- Keyword lists ----
 * "a,a2:b:c" alternatives separated by ':', synonyms by ',' or ';'. A leading '^' makes a flag
 * list (0, 1, 2, 4, ...), a leading '@' a centred list (-(n/2) upwards). Names match whole and
 * without regard to case. */

/* Count of alternatives: 1 + number of ':' (a run of ':' and ',' counts once); 0 for null/empty. */
int count_enum_fields(const char *list);
/* 1 when value may stand for an alternative of list, else 0 (null list: 0). */
int num_is_in_enum(int value, const char *list);
/* Number of the alternative named word; -1 when no list, no word or no match. */
int decode_enum(const char *word, const char *list);
/* As decode_enum, else word read as an integer (strtol base 0) that num_is_in_enum accepts; else -1. */
int decode_int_enum(const char *word, const char *list);
/* Bit set of names joined by '|', blanks or tabs; a whole unsigned number is the set itself.
 * Returns 0xffffffff (-1) on failure. */
uint32_t decode_or_enum(const char *text, const char *list);
/* Number of set bits of value. */
int bitcount(uint32_t value);
/* First name of the alternative numbered value (list null: "No:Yes"), else value in decimal with
 * *error set to 1 (error may be null). Writes at most size bytes into buffer; buffer null: a new
 * heap buffer of exact size (size ignored). Returns the buffer, null when memory is short. */
char *encode_enum(char *buffer, size_t size, int value, const char *list, int *error);
/* Names of the set bits joined by '|' (list null: "no:yes"). Buffer and size as encode_enum. */
char *encode_or_enum(char *buffer, size_t size, uint32_t bits, const char *list);
/* The first name in list beginning with letter (case ignored), copied into buffer (at most size
 * bytes; buffer null: a new heap buffer of 1024 bytes). Null when none. */
char *strabbrev(char *buffer, size_t size, int letter, const char *list);

/* ---- Tests and counts ---- */

int strnonempty(const char *s);
/* s, or null when s is null, empty or white space only. */
char *strzap(const char *s);
/* 1 for null, blank, or "NULL" under strlazycmp ("null", "(null)", "N.U.L.L"). */
int strisnull(const char *s);
int isinteger(const char *s, int allow_minus);
int isfloat(const char *s, int allow_exponent);
int strccnt(const char *s, int c);
int strnccnt(const char *s, int c, size_t n);
int strspccnt(const char *s);
int strcntw(const char *s, const char *separators);
size_t xstrlen(const char *s);

/* ---- Comparison and search ---- */

/* Null orders before any string; the same pointer is equal. */
int xstrcmp(const char *a, const char *b);
int xstrcasecmp(const char *a, const char *b);
/* Compares letters and digits only, case folded. */
int strlazycmp(const char *a, const char *b);
/* Compares letters only, case folded. */
int strverylazycmp(const char *a, const char *b);
char *strlazystr(const char *haystack, const char *needle, int alphanumeric);
/* First occurrence of needle ignoring case; null for a null or empty needle.
 * (Named apart from the C library's function of similar purpose, which differs on empty needles.) */
char *xstrcasestr(const char *haystack, const char *needle);
/* Personal-name comparison for sorting, ignoring name particles ("von", "van der", ...). */
int strnamecmp(const char *a, const char *b);
char *strrstr(const char *s, const char *sub);
/* -1 when suffix is longer than s, else the comparison of the end of s with suffix. */
int strrcmp(const char *s, const char *suffix);
size_t strrcspn(const char *s, const char *set);
/* Whole element word of a separated list (case-sensitive / not), or null. */
char *strlstr(const char *list, const char *word, const char *separators);
char *strcaselstr(const char *list, const char *word, const char *separators);
/* First element beginning with the first n characters of word. */
char *strnlstr(const char *list, const char *word, size_t n, const char *separators);
/* Index of word in list (default separators white space and ",:;"), or -1. */
int strfword(const char *list, const char *separators, const char *word);

/* ---- Copying, appending and string slots ---- */

/* Replaces the heap string in *slot by a private copy of text; returns the new string. */
char *strrpl(char **slot, const char *text);
/* As strrpl; a blank text empties the slot. */
char *stremptyrpl(char **slot, const char *text);
/* strrpl, then strbackslash with escape on the new string. */
char *strrpl2(char **slot, const char *text, int escape);
/* Appends text to heap string s with separator between (reuse: grow s; else a new string). */
char *strsepadd(char *s, int separator, const char *text, int reuse);
/* As strsepadd, the item being open, text, close (open/close 0: left out). */
char *strsepadd2(char *s, int separator, int open, int close, const char *text, int reuse);
/* Copy / append into dst of size bytes, tolerating null src and dst; truncate to fit. Return dst. */
char *xstrcpy(char *dst, size_t size, const char *src);
char *xstrcat(char *dst, size_t size, const char *src);
/* Copy at most n-1 characters, always terminated. strnzcat: n is the size of the whole dst. */
char *strnzcpy(char *dst, const char *src, size_t n);
char *strnzcat(char *dst, const char *src, size_t n);
/* Appends one character when it fits in size bytes; returns s. */
char *strccat(char *s, size_t size, int c);
/* Copies src up to the first stop character; returns dst (null when src is null). */
char *strstpcpy(char *dst, size_t size, const char *src, int stop);
/* Copy / append returning the new end of dst. */
char *strPcpy(char *dst, size_t size, const char *src);
char *strPcat(char *dst, size_t size, const char *src);
/* A new string: s in double quotes. */
char *strenquote(const char *s);
/* Formats s for output ("NULL", plain or quoted by quoting 0/1/2) into buffer of size bytes
 * (buffer null: a new heap string); returns the buffer. */
char *strnull(char *buffer, size_t size, const char *s, int quoting);
/* n blanks / n tabs in a shared buffer; do not change. Earlier results stay valid. */
const char *spaces(int n);
const char *tabs(int n);
char **dup_charpp(char *const *array, int n);
char **free_charpp(char **array, int n);
void *dup_mem(const void *block, size_t size);
void *crealloc(void *block, size_t new_size, size_t old_size, int fill);
double *dalloc(size_t n);
float *falloc(size_t n);
void *bswap(void *a, void *b, size_t size);

/* ---- Trimming and in-place rewriting ---- */

char *strtrail(char *s, const char *set, int c);
char *strchop(char *s);
char *strnullchop(char *s);
size_t strtraillen(const char *s, const char *set);
char *strip(char *s, int open, int close);
char *strpack(char *s);
char *strpack2(char *s, const char *set, int c);
char *strlower(char *s);
char *strupper(char *s);
char *strtrans(char *s, const char *from, const char *to);
char *strupperx(char *s, const char *from, const char *to);
char *strscore(char *s);
char *stralpha(char *s);
char *strblank(char *s, const char *pattern, int c);
char *strwhiteword(char *s, int c, int n);
/* Pads s (buffer of size bytes) up to column; returns the new end. */
char *strpad(char *s, size_t size, int column, int tab_width);

/* ---- Words, tokens and lists ---- */

/* Re-entrant tokenizer over a private copy held in *state (released at the end). */
char *xstrtok(const char *s, const char *separators, char **state);
char *strword(const char *s, int n);
char *strskipw(const char *s);
char *strcpyword(char *dst, size_t size, const char *s, int n, const char *separators);
/* Copies the first line of text into dst; *next gets the start of the next line, or null. */
char *strline(char *dst, size_t size, const char *text, const char **next);
/* One element of a brace/quote list; 1 on success, 0 on a malformed element. */
int strelement(const char *s, const char *separators, const char **start, const char **next,
               int *length, int *braced);
/* Splits a list; *array (null-terminated) and its texts are one heap block. 1, or 0 when malformed. */
int strsplit(const char *s, const char *separators, int *count, char ***array);
/* The n-th quoted word of list into dst (size bytes; dst null: a new heap string). */
char *strquoteword(char *dst, size_t size, const char *list, int n, const char *quotes,
                   const char *separators);
int counterbracket(int c);
char *startquote(const char *s);
char *closequote(const char *s, const char *quotes);
/* Option flags of stropt. */
#define STROPT_EXACT    1
#define STROPT_VALUE    2
#define STROPT_OPTVALUE 4
#define STROPT_NUMBER   8
int stropt(const char *s, int letter, int flags, char **value);

/* ---- Escapes ---- */

/* Decodes the sequence after the escape character at p; *length gets the characters consumed. */
int strsinglebs(const char *p, int *length);
char *strbackslash(char *s, int escape);
/* Copies n characters of src into dst resolving backslashes; dst needs n+1 bytes. Returns dst. */
char *strbscopy(int n, const char *src, char *dst);
char *stresc(char *buffer, size_t size, const char *s, size_t limit, const char *set, int escape,
             int keep_ends);

/* ---- Paths and file names ---- */

char *suffix(const char *name);
char *delsuffix(char *name);
char *newsuffix(char *dst, size_t size, const char *src, const char *new_suffix);
char *strdirname(char *path);
char *strback(char *path);
char *strbasename(const char *path);
int fnamefragcheck(const char *path, const char *name);
/* Appends "/" when it fits in size bytes and dir does not end with one; an empty dir stays empty. */
char *addpathsep(char *dir, size_t size);
char *strnolocal(const char *path);
const char *get_homedir(void);
char *strresolve(char *out, size_t size, const char *path);
char *strmultiresolve(char *out, size_t size, const char *list);
/* Absolute path of name in dir into out (size bytes; out null: a new buffer of 1025 bytes). */
char *strpathcat(char *out, size_t size, const char *dir, const char *name);
int TSfileNameIsFullPath(const char *name);
int TSlooksLikePipe(const char *name);
int TSlooksLikeMagicFile(const char *name);
int TSlooksLikeUrl(const char *name);

/* ---- User names ---- */

const char *full_username(const char *login);
int user_initials(const char *login, char *first, char *second);

/* ---- Numbers and words ---- */

int strsint(const char *s, int offset, int width, int *value);
int struint(const char *s, int offset, int width, unsigned int *value);
char *strfloat(char *buffer, size_t size, double number, int decimals, int drop_zero);
int strdecoderange(const char *text, int max, int *low, int *high);
int atob(const char *text);
int TSdecodeHexValue(int c);

/* ---- Time, hashing, signals, tables ---- */

char *strnowtime(char *buffer, size_t size, const char *format);
char *pg_current_time(char *buffer, size_t size);
char *pg_clock_time(char *buffer, size_t size, time_t t);
uint32_t strhash(const char *s, int fold_case, int n);
char *soundex(char *buffer, size_t size, const char *text, int vowel_code, int keep_letter);
const char *signame(int number);
char *url_unescape(char *text, int drop_cr, int count, const char *const *fields);
/* Row lookups in tables of stride-byte rows ended by a row whose first 4-byte word is 0.
 * scantable_string compares the string pointer (const char *) held at offset in each row. */
void *scantable_string(const void *table, int offset, int stride, const char *key,
                       int case_sensitive);
void *scantable_int(const void *table, int offset, int stride, int32_t key);
void *scantable_float(const void *table, int offset, int stride, float key);

#ifdef __cplusplus
}

#include <string.h>
#include <string>
#include <vector>

#include <string_view>

/* The number in the columns [offset, offset + width) of a line, as struint (strsint with sign)
 * reads it: blanks anywhere in the field are passed over, a '-' before the first digit makes it
 * negative (with sign), the line's end ends the field, and a line ending before offset reads 0.
 * False at any other character. The value is kept to 32 bits as it is read. */
inline bool TSreadColumn(std::string_view s, size_t offset, int width, bool sign, long long *value) {
    if (width <= 0) return false;
    if (offset > s.size()) {
        *value = 0;
        return true;
    }
    const size_t end = offset + static_cast<size_t>(width) < s.size() ? offset + static_cast<size_t>(width) : s.size();
    bool negative = false, digits = false;
    unsigned long long v = 0;
    for (size_t i = offset; i < end; ++i) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v') continue;
        if (sign && c == '-' && !digits) {
            negative = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            v = v * 10 + static_cast<unsigned>(c - '0');
            if (v > 0xffffffffull) v &= 0xffffffffull;
        } else {
            return false;
        }
    }
    *value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
}
/* struint and strsint of a line given by its view (which holds no terminator). */
inline bool TScolumnUint(std::string_view s, size_t offset, int width, unsigned *value) {
    long long v = 0;
    if (!TSreadColumn(s, offset, width, false, &v)) return false;
    *value = static_cast<unsigned>(v);
    return true;
}
inline bool TScolumnSint(std::string_view s, size_t offset, int width, int *value) {
    long long v = 0;
    if (!TSreadColumn(s, offset, width, true, &v)) return false;
    *value = static_cast<int>(static_cast<uint32_t>(v));
    return true;
}

/* strlazycmp (strverylazycmp with lettersOnly) of a text given by its view, which ends at its
 * length or at a terminator inside it. */
int TSlazyCompare(std::string_view a, const char *b, bool lettersOnly = false);
/* What strlazycmp (strverylazycmp with lettersOnly) looks at in a text: its letters and digits (letters
 * only), lower case, up to a terminator. Two texts compare equal exactly when their keys are equal,
 * so that one name can be matched against many by keys made once. */
std::string TSlazyKey(std::string_view text, bool lettersOnly = false);

/* The words of a text, separated by any run of the separator characters (white space unless
 * given). */
inline std::vector<std::string> TSsplitWords(std::string_view text, std::string_view seps = " \t\n\r\v\f") {
    std::vector<std::string> out;
    for (size_t i = text.find_first_not_of(seps); i != std::string_view::npos; i = text.find_first_not_of(seps, i)) {
        const size_t e = std::min(text.find_first_of(seps, i), text.size());
        out.emplace_back(text.substr(i, e - i));
        i = e;
    }
    return out;
}

/* The names of a procedure or file list: words separated by blanks, tabs, line ends, commas,
 * colons or semicolons. */
inline std::vector<std::string> TSsplitNameList(const char *list) { return TSsplitWords(list ? list : "", " \t\n\r\v,:;"); }
#endif

#endif
