/*
 * Checks the C string helpers from kvor.h with GoogleTest, mostly by running tables of inputs and
 * expected results through one or two functions at a time. Functions that rewrite their argument
 * run on a Heap copy, usually through each(), which makes a fresh copy per case and compares the
 * returned text. S() makes null results printable and comparable. One table of list texts feeds
 * both the splitting test and the single-element test, so the two parsers are held to the same
 * values. Strings the helpers allocate belong to the test, which releases them with std::free.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"

namespace {

// Building a std::string from a null pointer is undefined, so null becomes a marker text here. A
// check made through S() therefore cannot tell a null result from the literal text "(null)".
std::string S(const char *p) { return p ? p : "(null)"; }

/* A heap copy whose end ASan guards: any read or write past the terminator is caught. */
struct Heap {
    // The block has no spare byte: "abc" gets 4 bytes, the last for the terminator that c_str()
    // guarantees. Padding here would hide small overruns.
    explicit Heap(const std::string &s) : p(static_cast<char *>(std::malloc(s.size() + 1))) {
        std::memcpy(p, s.c_str(), s.size() + 1);
    }
    ~Heap() { std::free(p); }
    // Copying is disabled because two owners of the same pointer would free it twice.
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;
    char *p;
};

/* ---- Tests and counts ---- */

TEST(StringTests, BlankAndNull) {
    // The two answers are independent: the text "(null)" is both non-empty and null. Case and
    // punctuation are ignored, so "N.U.L.L" counts as null, but the whole word must match, so
    // "nul" and "NULLS" do not.
    const struct { const char *s; int nonempty, isnull; } cases[] = {
        {nullptr, 0, 1}, {"", 0, 1}, {" \t\n\r\v", 0, 1}, {"x", 1, 0}, {"  x ", 1, 0},
        {"NULL", 1, 1}, {"null", 1, 1}, {"(null)", 1, 1}, {"N.U.L.L", 1, 1}, {"nul", 1, 0},
        {"NULLS", 1, 0}, {"0", 1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(strnonempty(c.s), c.nonempty) << S(c.s);
        EXPECT_EQ(strisnull(c.s), c.isnull) << S(c.s);
        // strzap goes by blankness, not by strisnull: "NULL" must still come back as a non-null
        // pointer.
        EXPECT_EQ(strzap(c.s) == nullptr, c.nonempty == 0) << S(c.s);
    }
}

TEST(StringTests, Numbers) {
    // Each pair of columns is one function called with its second argument 0 and then 1. For
    // isinteger the 1 admits a leading minus; for isfloat it admits an exponent. "-1" is a float
    // in both modes, "." passes as a float, and a plus sign is refused even in "1e+5", although
    // "1E-5" is accepted.
    const struct { const char *s; int i, iminus, f, fexp; } cases[] = {
        {"12", 1, 1, 1, 1},      {" 12 ", 1, 1, 1, 1},   {"-1", 0, 1, 1, 1},     {"+1", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},        {"-", 0, 0, 0, 0},      {".", 0, 0, 1, 1},      {"1.5", 0, 0, 1, 1},
        {".5", 0, 0, 1, 1},      {"5.", 0, 0, 1, 1},     {"1e5", 0, 0, 0, 1},    {"1E-5", 0, 0, 0, 1},
        {"1e", 0, 0, 0, 0},      {"1e+5", 0, 0, 0, 0},   {"1.2.3", 0, 0, 0, 0},  {"12a", 0, 0, 0, 0},
        {"--1", 0, 0, 0, 0},     {"1 2", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(isinteger(c.s, 0), c.i);
        EXPECT_EQ(isinteger(c.s, 1), c.iminus);
        EXPECT_EQ(isfloat(c.s, 0), c.f);
        EXPECT_EQ(isfloat(c.s, 1), c.fexp);
    }
    EXPECT_EQ(isinteger(nullptr, 1), 0);
    EXPECT_EQ(isfloat(nullptr, 1), 0);
}

TEST(StringTests, Counts) {
    EXPECT_EQ(strccnt("a,b,,c", ','), 3);
    // The limit counts characters examined: the first three are "a,b", which hold one comma.
    EXPECT_EQ(strnccnt("a,b,,c", ',', 3), 1);
    EXPECT_EQ(strnccnt("a,", ',', 100), 1); /* stops at the terminator */
    EXPECT_EQ(strccnt(nullptr, 'a'), 0);
    EXPECT_EQ(strspccnt(" a\tb\n"), 3);
    EXPECT_EQ(strspccnt(nullptr), 0);
    EXPECT_EQ(strcntw("  one two\t three  ", nullptr), 3);
    // A run of separators counts as one, so "a::b:c" has three words and no empty one between the
    // colons.
    EXPECT_EQ(strcntw("a::b:c", ":"), 3);
    EXPECT_EQ(strcntw("", nullptr), 0);
    EXPECT_EQ(strcntw(nullptr, nullptr), 0);
    EXPECT_EQ(xstrlen(nullptr), 0u);
    EXPECT_EQ(xstrlen("abc"), 3u);
}

/* ---- Comparison and search ---- */

int sign(int v) { return (v > 0) - (v < 0); }

// Null sorts before text and equals another null. The case-sensitive column gives 1 for "abc"
// against "ABC" because 'a' (97) is greater than 'A' (65).
TEST(StringCompare, NullTolerant) {
    const char *same = "x";
    const struct { const char *a, *b; int cmp, casecmp; } cases[] = {
        {nullptr, nullptr, 0, 0}, {nullptr, "a", -1, -1}, {"a", nullptr, 1, 1}, {same, same, 0, 0},
        {"abc", "ABC", 1, 0}, {"abc", "abd", -1, -1}, {"ab", "abc", -1, -1}, {"", "", 0, 0},
    };
    for (const auto &c : cases) {
        // Only the sign of the result is compared, so the functions may return any magnitude.
        EXPECT_EQ(sign(xstrcmp(c.a, c.b)), c.cmp) << S(c.a) << " " << S(c.b);
        EXPECT_EQ(sign(xstrcasecmp(c.a, c.b)), c.casecmp) << S(c.a) << " " << S(c.b);
    }
}

TEST(StringCompare, Lazy) {
    // The lazy comparison sees letters and digits only, without case; the very lazy one drops
    // digits too. "A1" against "a2" is thus -1 by the first, since 1 < 2, and 0 by the second,
    // since only the letter a is left. Texts with nothing comparable, such as "" and "...", are
    // equal.
    const struct { const char *a, *b; int lazy, verylazy; } cases[] = {
        {"E_NAME", "ename", 0, 0}, {"A1", "a2", -1, 0}, {"a-b c", "ABC", 0, 0}, {"abc", "abd", -1, -1},
        {"ab", "abc", -1, -1}, {"(null)", "NULL", 0, 0}, {nullptr, "x", -1, -1}, {"x", nullptr, 1, 1},
        {"", "...", 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sign(strlazycmp(c.a, c.b)), c.lazy) << S(c.a) << " " << S(c.b);
        EXPECT_EQ(sign(strverylazycmp(c.a, c.b)), c.verylazy) << S(c.a) << " " << S(c.b);
        // The rest of the loop builds a std::string from a and takes its length, and neither works
        // on null. A null b still goes through the view comparisons below.
        if (!c.a) continue;
        /* the same through a view of the text, and of a longer text cut to it */
        std::string longer = std::string(c.a) + "zz";
        // The view ends where "zz" follows instead of a terminator, so a comparison that ignored
        // the view's length would read on into "zz" and change the result. The view points into
        // longer, which must outlive it.
        std::string_view cut(longer.data(), strlen(c.a));
        EXPECT_EQ(sign(TSlazyCompare(c.a, c.b)), c.lazy) << S(c.a) << " " << S(c.b);
        EXPECT_EQ(sign(TSlazyCompare(cut, c.b)), c.lazy) << S(c.a) << " " << S(c.b);
        EXPECT_EQ(sign(TSlazyCompare(cut, c.b, true)), c.verylazy) << S(c.a) << " " << S(c.b);
        /* keys are equal exactly when the texts compare equal */
        if (!c.b) continue;
        EXPECT_EQ(TSlazyKey(c.a) == TSlazyKey(c.b), c.lazy == 0) << S(c.a) << " " << S(c.b);
        EXPECT_EQ(TSlazyKey(cut, true) == TSlazyKey(c.b, true), c.verylazy == 0) << S(c.a) << " " << S(c.b);
    }
    /* a terminator inside the view ends the text, as it ends a terminated one */
    EXPECT_EQ(TSlazyCompare(std::string_view("LP\0X", 4), "LP"), 0);
    // The explicit length 4 keeps the zero byte and the X inside the view; built from the bare
    // literal, the view would already end after "LP".
    EXPECT_EQ(TSlazyKey(std::string_view("LP\0X", 4)), "lp");
}

TEST(StringSearch, LazyAndCaseInsensitive) {
    // Offsets for the checks below: E is at 4, N at 6 and f at 11. The match for "ename" steps
    // over the underscore, and the e of "The" at 2 fails because the next comparable character is
    // E, not n.
    const char *h = "The E_Name-field";
    EXPECT_EQ(strlazystr(h, "ename", 1), h + 4);
    EXPECT_EQ(strlazystr(h, "NAMEFIELD", 1), h + 6);
    const char *d = "x-1a";
    EXPECT_EQ(strlazystr(d, "1a", 1), d + 2);
    EXPECT_EQ(strlazystr(d, "xa", 0), d);     /* digits skipped too */
    EXPECT_EQ(strlazystr(d, "--", 1), d);     /* nothing comparable: first comparable position */
    EXPECT_EQ(strlazystr("--", "a", 1), nullptr);
    // The text runs out after "field", so a partial match at the end is no match.
    EXPECT_EQ(strlazystr(h, "fieldx", 1), nullptr);
    EXPECT_EQ(strlazystr(nullptr, "a", 1), nullptr);

    const char *t = "Hello World";
    EXPECT_EQ(xstrcasestr(t, "WORLD"), t + 6);
    // Unlike strstr, which returns the whole text for an empty search string, this one returns
    // null.
    EXPECT_EQ(xstrcasestr(t, ""), nullptr);
    EXPECT_EQ(xstrcasestr(t, "worlds"), nullptr);
    EXPECT_EQ(xstrcasestr(nullptr, "a"), nullptr);

    const char *r = "abcabc";
    // The last occurrence is wanted: "bc" stands at 1 and at 4.
    EXPECT_EQ(strrstr(r, "bc"), r + 4);
    EXPECT_EQ(strrstr(r, "abcabcd"), nullptr);
    EXPECT_EQ(strrstr(r, "x"), nullptr);
}

TEST(StringCompare, Suffixes) {
    EXPECT_EQ(strrcmp("file.sdf", ".sdf"), 0);
    // A first argument shorter than the suffix gives exactly -1, so the comparison must not step
    // back before the start of the text.
    EXPECT_EQ(strrcmp("sdf", "file.sdf"), -1);
    EXPECT_NE(strrcmp("file.smi", ".sdf"), 0);
    // The result is the length of the tail that holds none of the given characters: "def" is 3.
    // Without a hit, or with a null set, it is the full length.
    EXPECT_EQ(strrcspn("abc/def", "/"), 3u);
    EXPECT_EQ(strrcspn("abcdef", "/"), 6u);
    EXPECT_EQ(strrcspn("abc", nullptr), 3u);
    EXPECT_EQ(strrcspn(nullptr, "/"), 0u);
}

TEST(StringCompare, PersonalNames) {
    // Prefixes such as "von der" do not take part in the order: "von der Ahe" sorts before "Berg"
    // by its A, where the v would have put it after. "Tomlinson" equals "linson", so the match
    // need not begin at a word start.
    const struct { const char *a, *b; int cmp; } cases[] = {
        {"von Neumann", "Neumann", 0}, {"van der Waals", "Waals", 0}, {"de la Cruz", "Cruz", 0},
        {"  v. d. Berg", "Berg", 0}, {"Tomlinson", "linson", 0}, {"Adams", "Brown", -1},
        {"von der Ahe", "Berg", -1}, {nullptr, "a", -1}, {"a", nullptr, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(sign(strnamecmp(c.a, c.b)), c.cmp) << S(c.a) << " | " << S(c.b);
}

TEST(StringSearch, ListElements) {
    // Element offsets used below: beta 6, gamma 11, Beta 18.
    const char *list = "alpha beta\tgamma  Beta";
    EXPECT_EQ(strlstr(list, "beta", nullptr), list + 6);
    // An element must match as a whole, so the leading part "bet" does not find "beta".
    EXPECT_EQ(strlstr(list, "bet", nullptr), nullptr);
    EXPECT_EQ(strlstr(list, "Beta", nullptr), list + 18);
    EXPECT_EQ(strcaselstr(list, "BETA", nullptr), list + 6);
    const char *csv = "a,bb,c";
    EXPECT_EQ(strlstr(csv, "bb", ","), csv + 2);
    EXPECT_EQ(strlstr(" ", "a", nullptr), nullptr);
    EXPECT_EQ(strlstr(list, "  ", nullptr), nullptr);
    EXPECT_EQ(strlstr(nullptr, "a", nullptr), nullptr);

    // The length cuts the search word, not the list: five characters of "gamma-ray" leave "gamma".
    EXPECT_EQ(strnlstr(list, "gamma-ray", 5, nullptr), list + 11);
    // In contrast to strlstr, a word that is only the start of an element matches here.
    EXPECT_EQ(strnlstr(list, "gam", SIZE_MAX, nullptr), list + 11);
    EXPECT_EQ(strnlstr(list, "gammas", SIZE_MAX, nullptr), nullptr);

    // The index counts from zero, and -1 means not found. Only the first letter is compared with
    // case: "oNE" finds "one" but "One" does not. The default separators include comma, colon,
    // semicolon and space.
    const struct { const char *list, *word; int index; } words[] = {
        {"one,two:three;four five", "three", 2}, {"one two", "oNE", 0}, {"one two", "One", -1},
        {"one two", "tw", -1}, {"one two", "twos", -1}, {nullptr, "a", -1}, {"a", nullptr, -1},
    };
    for (const auto &c : words) EXPECT_EQ(strfword(c.list, nullptr, c.word), c.index) << S(c.list) << " " << S(c.word);
    EXPECT_EQ(strfword("a|b|c", "|", "c"), 2);
}

/* ---- Copying, appending and slots ---- */

TEST(StringSlots, ReplaceReusesOrAllocates) {
    // With no slot given, strrpl simply returns a heap copy that the caller must free.
    char *slot = strrpl(nullptr, std::string(100, 'x').c_str());
    ASSERT_NE(slot, nullptr);
    char *old = slot;
    char *r = strrpl(&slot, std::string(21, 'y').c_str());
    EXPECT_EQ(r, old);                  /* 79 shorter: buffer reused */
    EXPECT_EQ(std::string(slot), std::string(21, 'y'));
    std::free(slot);

    slot = strrpl(nullptr, std::string(100, 'x').c_str());
    // The address is not compared in this case, because the allocator could hand out the same one
    // again.
    strrpl(&slot, std::string(20, 'z').c_str()); /* 80 shorter: a new block */
    EXPECT_EQ(std::string(slot), std::string(20, 'z'));
    // A null text empties the slot and leaves it null, so there is nothing to free afterwards.
    EXPECT_EQ(strrpl(&slot, nullptr), nullptr);
    EXPECT_EQ(slot, nullptr);

    /* a text that lies inside the slot's own string */
    slot = strrpl(nullptr, "prefix-and-rest");
    // Source and target overlap: the text starts 7 bytes into the string it replaces and is 8
    // long. A plain memcpy to the front, or freeing the block first, would corrupt it.
    strrpl(&slot, slot + 7);
    EXPECT_STREQ(slot, "and-rest");
    std::string longer(300, 'q');
    slot = strrpl(&slot, longer.c_str());
    EXPECT_EQ(std::string(slot), longer);
    char *inner = slot + 100;
    strrpl(&slot, inner); /* 100 shorter: copied before the old block goes */
    EXPECT_EQ(std::string(slot), std::string(200, 'q'));
    std::free(slot);

    EXPECT_EQ(strrpl(nullptr, nullptr), nullptr);
    char *empty = nullptr;
    EXPECT_STREQ(strrpl(&empty, "new"), "new");
    std::free(empty);
}

TEST(StringSlots, EmptyReplaceAndEscapes) {
    char *slot = strrpl(nullptr, "old");
    // A blank text counts as null here, so the slot is cleared instead of being set to spaces.
    EXPECT_EQ(stremptyrpl(&slot, "  \t"), nullptr);
    EXPECT_EQ(slot, nullptr);
    EXPECT_STREQ(stremptyrpl(&slot, "x"), "x");
    // The last argument names the escape character. With a single quote a doubled quote collapses
    // to one, and with 0 the text is stored unchanged.
    EXPECT_STREQ(strrpl2(&slot, "a\\tb", '\\'), "a\tb");
    EXPECT_STREQ(strrpl2(&slot, "it''s", '\''), "it's");
    EXPECT_STREQ(strrpl2(&slot, "a\\tb", 0), "a\\tb");
    std::free(slot);
}

TEST(StringAppend, SeparatedItems) {
    // The last argument decides ownership. With 0 the input string stays valid and the result is a
    // separate block; with 1 the input is consumed and only the returned pointer may be used or
    // freed.
    char *s = strsepadd(nullptr, ' ', "a", 0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "a");
    char *t = strsepadd(s, ',', "b", 0); /* a new string; s untouched */
    EXPECT_STREQ(s, "a");
    EXPECT_STREQ(t, "a,b");
    std::free(s);
    // A null item still gets its separator, which leaves the trailing comma. The next call passes
    // separator 0 and so fills in "c" without a second one.
    t = strsepadd(t, ',', nullptr, 1);
    EXPECT_STREQ(t, "a,b,");
    t = strsepadd(t, 0, "c", 1);
    EXPECT_STREQ(t, "a,b,c");
    t = strsepadd2(t, ' ', '{', '}', "d e", 1);
    EXPECT_STREQ(t, "a,b,c {d e}");
    std::free(t);
    char *e = strsepadd(nullptr, ' ', nullptr, 1);
    EXPECT_STREQ(e, "");
    char *f = strsepadd2(e, ' ', '{', '}', "x", 1); /* nothing before: no separator */
    EXPECT_STREQ(f, "{x}");
    std::free(f);
}

TEST(StringCopy, BoundedCopiesNeverOverrun) {
    const std::string big(5000, 'w');
    // Eight bytes hold seven characters and the terminator, so the oversized copies below end
    // after seven.
    char buf[8];

    EXPECT_STREQ(xstrcpy(buf, sizeof buf, "abc"), "abc");
    EXPECT_STREQ(xstrcpy(buf, sizeof buf, nullptr), "");
    EXPECT_STREQ(xstrcpy(buf, sizeof buf, big.c_str()), "wwwwwww");
    EXPECT_EQ(xstrcpy(nullptr, 8, "abc"), nullptr);
    xstrcpy(buf, sizeof buf, "ab");
    EXPECT_STREQ(xstrcat(buf, sizeof buf, "cd"), "abcd");
    EXPECT_STREQ(xstrcat(buf, sizeof buf, nullptr), "abcd");
    EXPECT_STREQ(xstrcat(buf, sizeof buf, big.c_str()), "abcdwww");

    // A size of 1 has room for the terminator only.
    EXPECT_STREQ(strnzcpy(buf, "abc", 1), "");
    EXPECT_STREQ(strnzcpy(buf, big.c_str(), sizeof buf), "wwwwwww");
    strnzcpy(buf, "ab", sizeof buf);
    EXPECT_STREQ(strnzcat(buf, big.c_str(), sizeof buf), "abwwwww");
    // The array has no terminator, so strnzcat must bound its search for the end by the size as
    // well. It then gives up the last character to terminate the text.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_STREQ(strnzcat(unterminated, "x", sizeof unterminated), "abc");

    strnzcpy(buf, "abcdef", sizeof buf);
    EXPECT_STREQ(strccat(buf, sizeof buf, 'g'), "abcdefg");
    EXPECT_STREQ(strccat(buf, sizeof buf, 'h'), "abcdefg"); /* full */

    EXPECT_STREQ(strstpcpy(buf, sizeof buf, "key=value", '='), "key");
    EXPECT_STREQ(strstpcpy(buf, sizeof buf, big.c_str(), '='), "wwwwwww");
    // A null source returns null yet still empties the buffer, so no stale text is left behind.
    EXPECT_EQ(strstpcpy(buf, sizeof buf, nullptr, '='), nullptr);
    EXPECT_STREQ(buf, "");

    // strPcpy and strPcat return the address of the terminator instead of the start. After a cut
    // that is the last byte of the buffer, buf + 7.
    char *end = strPcpy(buf, sizeof buf, "abc");
    EXPECT_EQ(end, buf + 3);
    end = strPcat(buf, sizeof buf, "de");
    EXPECT_EQ(end, buf + 5);
    end = strPcat(buf, sizeof buf, big.c_str());
    EXPECT_EQ(end, buf + 7);
    EXPECT_STREQ(buf, "abcdeww");

    char *q = strenquote("a b");
    EXPECT_STREQ(q, "\"a b\"");
    std::free(q);
    q = strenquote(nullptr);
    EXPECT_STREQ(q, "\"\"");
    std::free(q);
}

TEST(StringCopy, NullFormatting) {
    // Quoting 0 adds no quotes, 1 adds them unless the text already begins with one, and 2 adds
    // them only where a comma, space or colon needs them. Blank and null texts become a bare NULL
    // in each of these modes. "(null) x" is not null, because more text follows.
    const struct { const char *s; int quoting; const char *out; } cases[] = {
        {nullptr, 0, "NULL"}, {"   ", 1, "NULL"}, {" (null)", 2, "NULL"}, {"(null) x", 0, "(null) x"},
        {"  plain", 0, "plain"}, {"plain", 1, "\"plain\""}, {"plain", 2, "plain"}, {"a,b", 2, "\"a,b\""},
        {"a b", 2, "\"a b\""}, {"a:b", 2, "\"a:b\""}, {"\"q\" x", 1, "\"q\" x"}, {"a;b", 0, "a;b"},
    };
    for (const auto &c : cases) {
        char buf[32];
        EXPECT_STREQ(strnull(buf, sizeof buf, c.s, c.quoting), c.out) << S(c.s) << " " << c.quoting;
    }
    char small[4];
    // Four bytes take the opening quote, two characters and the terminator; the closing quote is
    // lost in the cut.
    EXPECT_STREQ(strnull(small, sizeof small, std::string(100, 'x').c_str(), 1), "\"xx");
}

TEST(StringShared, SpacesAndTabs) {
    EXPECT_STREQ(spaces(3), "   ");
    EXPECT_STREQ(spaces(0), "");
    EXPECT_STREQ(spaces(-4), "");
    const char *small = spaces(5);
    const char *large = spaces(2000); /* the buffer grows; earlier results stay readable */
    // The first result is read only after the larger request, so a block released on growth would
    // show up here as a read of freed memory.
    EXPECT_EQ(std::string(small), std::string(5, ' '));
    EXPECT_EQ(std::string(large), std::string(2000, ' '));
    EXPECT_EQ(std::string(tabs(4)), std::string(4, '\t'));
}

TEST(StringMemory, ArraysAndBlocks) {
    char a[] = "one", b[] = "two";
    char *src[] = {a, nullptr, b};
    // The copy is deep and keeps null entries as null, so an array with gaps survives the round
    // trip.
    char **dup = dup_charpp(src, 3);
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup[0], "one");
    EXPECT_EQ(dup[1], nullptr);
    EXPECT_NE(dup[2], b);
    EXPECT_STREQ(dup[2], "two");
    // The null return allows a caller to free and clear its pointer in one assignment.
    EXPECT_EQ(free_charpp(dup, 3), nullptr);
    EXPECT_EQ(dup_charpp(nullptr, 3), nullptr);

    int data[3] = {1, 2, 3};
    auto *m = static_cast<int *>(dup_mem(data, sizeof data));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m[2], 3);
    std::free(m);
    EXPECT_EQ(dup_mem(nullptr, 4), nullptr);
    EXPECT_EQ(dup_mem(data, 0), nullptr);

    // The arguments after the pointer are the new size, the old size and the fill byte. Growing
    // from 4 to 10 fills bytes 4 to 9 only, so c[3] keeps 0xab while c[9] becomes 0.
    auto *c = static_cast<unsigned char *>(crealloc(nullptr, 4, 0, 0xab));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[3], 0xab);
    c[0] = 1;
    c = static_cast<unsigned char *>(crealloc(c, 10, 4, 0));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[3], 0xab);
    EXPECT_EQ(c[9], 0);
    std::free(c);

    double *d = dalloc(5);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d[4], 0.0);
    std::free(d);
    float *f = falloc(5);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f[4], 0.0f);
    std::free(f);

    char x[] = "abc", y[] = "xyz";
    // The count of 3 leaves both terminators where they are.
    EXPECT_EQ(bswap(x, y, 3), x);
    EXPECT_STREQ(x, "xyz");
    EXPECT_STREQ(y, "abc");
}

/* ---- Trimming and in-place rewriting ---- */

struct InPlace {
    const char *in;
    // Null means that the function itself must return null, as strnullchop does for blank text.
    const char *out;
};

// Runs fn on a fresh heap copy of each input and compares what it returns, not the start of the
// block. The comparison happens while h is alive, because the result may point into the block that
// h frees at the end of the pass.
template <class Fn>
void each(const std::vector<InPlace> &cases, Fn fn) {
    for (const auto &c : cases) {
        Heap h(c.in);
        EXPECT_EQ(S(fn(h.p)), S(c.out)) << '"' << c.in << '"';
    }
}

TEST(StringTrim, ChopStripPack) {
    each({{"  a b  \n", "a b"}, {"", ""}, {"   ", ""}, {"x", "x"}}, [](char *s) { return strchop(s); });
    each({{"  a ", "a"}, {"  ", nullptr}, {"", nullptr}}, [](char *s) { return strnullchop(s); });
    EXPECT_EQ(strchop(nullptr), nullptr);
    // Either bracket is removed on its own, without a partner: "(a" and "a)" both give "a".
    each({{" (a b) ", "a b"}, {"(a", "a"}, {"a)", "a"}, {"(", ""}, {"", ""}},
         [](char *s) { return strip(s, '(', ')'); });
    each({{" \"q\" ", "q"}}, [](char *s) { return strip(s, '"', '"'); });
    each({{"  a  b\t\tc  ", "a b c"}, {"", ""}}, [](char *s) { return strpack(s); });
    each({{"a,,b;;,c", "a|b|c"}}, [](char *s) { return strpack2(s, ",;", '|'); });
    each({{"abc...", "abc"}, {"...", ""}}, [](char *s) { return strtrail(s, ".", 0); });
    // With a fill character the trailing run is overwritten and keeps its length; with 0, as
    // above, it is cut off.
    each({{"abc..", "abc__"}}, [](char *s) { return strtrail(s, ".", '_'); });
    EXPECT_EQ(strtraillen("abc  \t", nullptr), 3u);
    EXPECT_EQ(strtraillen("abc..", "."), 3u);
    EXPECT_EQ(strtraillen(nullptr, nullptr), 0u);
}

TEST(StringTrim, Rewrites) {
    each({{"MiXeD 1", "mixed 1"}, {"", ""}}, [](char *s) { return strlower(s); });
    each({{"MiXeD 1", "MIXED 1"}}, [](char *s) { return strupper(s); });
    EXPECT_EQ(strlower(nullptr), nullptr);
    each({{"a-b-c", "a+b+c"}}, [](char *s) { return strtrans(s, "-", "+x"); });
    // When the target set is shorter, its last character stands for the rest: c and d both become
    // z.
    each({{"abcd", "xyzz"}}, [](char *s) { return strtrans(s, "abcd", "xyz"); });
    each({{"abc", "abc"}}, [](char *s) { return strtrans(s, "a", ""); }); /* nothing to map to */
    each({{"abc", "abc"}}, [](char *s) { return strtrans(s, nullptr, "x"); });
    each({{"a-b", "A_B"}}, [](char *s) { return strupperx(s, "-", "_"); });
    each({{"a-b", "A-B"}}, [](char *s) { return strupperx(s, nullptr, nullptr); });
    each({{"a b\tc\n", "a_b_c_"}}, [](char *s) { return strscore(s); });
    each({{"a-1 b_2!", "a1b2"}, {"", ""}}, [](char *s) { return stralpha(s); });
    // Only complete matches are overwritten, so the two characters after the second "abc" stay.
    each({{"abcabcab", "xxxxxxab"}}, [](char *s) { return strblank(s, "abc", 'x'); });
    each({{"aaa", "xxa"}}, [](char *s) { return strblank(s, "aa", 'x'); }); /* not overlapping */
    each({{"abc", "abc"}}, [](char *s) { return strblank(s, "", 'x'); });
    // The blank between two whitened words is overwritten too: 3 + 1 + 3 gives seven marks. The
    // blanks after the last of them are kept, also when the count exceeds the number of words.
    each({{"one two  three four", "#######  three four"}}, [](char *s) { return strwhiteword(s, '#', 2); });
    each({{"one two ", "####### "}}, [](char *s) { return strwhiteword(s, '#', 5); });
    each({{" one two", " one two"}}, [](char *s) { return strwhiteword(s, '#', 1); });
    each({{"one", "one"}}, [](char *s) { return strwhiteword(s, '#', 0); });
}

TEST(StringTrim, Pad) {
    char buf[64] = "abc";
    // The third argument is the column to reach and the fourth the tab width, where 0 means spaces
    // only.
    char *end = strpad(buf, sizeof buf, 10, 0);
    EXPECT_STREQ(buf, "abc       ");
    EXPECT_EQ(end, buf + 10);
    std::strcpy(buf, "abc");
    // Tabs carry the text from column 3 to 8 and to 16; a third would overshoot 20, so four spaces
    // do the rest.
    strpad(buf, sizeof buf, 20, 8);
    EXPECT_STREQ(buf, "abc\t\t    ");
    std::strcpy(buf, "\tx");
    strpad(buf, sizeof buf, 12, 8); /* the tab already reaches column 8 */
    EXPECT_STREQ(buf, "\tx   ");
    std::strcpy(buf, "abcdef");
    strpad(buf, sizeof buf, 3, 0);
    EXPECT_STREQ(buf, "abcdef");
    char small[6] = "ab";
    // Padding stops at five characters to leave room for the terminator, and the returned pointer
    // is that terminator.
    end = strpad(small, sizeof small, 100, 0);
    EXPECT_STREQ(small, "ab   ");
    EXPECT_EQ(end, small + 5);
}

/* ---- Words, tokens and lists ---- */

TEST(StringWords, Tokenizer) {
    char *state = nullptr;
    std::vector<std::string> got;
    const char *text = "  a,b  c;;d ";
    // The first call passes the text and later ones pass null. The separators may change between
    // calls: the third token onwards is split at space and semicolon. The text is a literal, so
    // the tokenizer must work on its own copy, which is reached through state.
    for (char *t = xstrtok(text, " ,", &state); t; t = xstrtok(nullptr, got.size() < 2 ? " ," : " ;", &state))
        got.emplace_back(t);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d"}));
    // Reaching the end resets state to null, so a finished loop has nothing to free.
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(xstrtok("", nullptr, &state), nullptr);
    EXPECT_EQ(state, nullptr);
    /* a caller that stops early releases the block itself */
    EXPECT_STREQ(xstrtok("x y", nullptr, &state), "x");
    EXPECT_NE(state, nullptr);
    std::free(state);
}

TEST(StringWords, WordPointers) {
    const char *s = "  one two\tthree ";
    // Words count from 1, and 0 gives the string itself with its leading blanks. An index past the
    // last word gives the terminator, not null.
    EXPECT_EQ(strword(s, 0), s);
    EXPECT_EQ(strword(s, 1), s + 2);
    EXPECT_EQ(strword(s, 3), s + 10);
    EXPECT_EQ(strword(s, 4), s + std::strlen(s));
    EXPECT_EQ(strskipw(s), s + 6);
    const char *one = "one";
    EXPECT_EQ(strskipw(one), one + 3);
}

TEST(StringWords, CopyWordAndLine) {
    char buf[8];
    EXPECT_STREQ(strcpyword(buf, sizeof buf, "  one two ", 2, nullptr), "two");
    EXPECT_EQ(strcpyword(buf, sizeof buf, "one two", 3, nullptr), nullptr);
    EXPECT_STREQ(strcpyword(buf, sizeof buf, "a:b::c", 3, ":"), "c");
    // Word 0 is the rest of the line without its leading blanks, here cut to seven characters.
    EXPECT_STREQ(strcpyword(buf, sizeof buf, "  all of it  ", 0, nullptr), "all of ");
    EXPECT_STREQ(strcpyword(buf, sizeof buf, "x averyverylongword", 2, nullptr), "averyve");
    EXPECT_EQ(strcpyword(nullptr, 8, "a", 1, nullptr), nullptr);
    EXPECT_EQ(strcpyword(buf, sizeof buf, nullptr, 1, nullptr), nullptr);

    const char *text = "first\nsecond";
    const char *next = nullptr;
    EXPECT_STREQ(strline(buf, sizeof buf, text, &next), "first");
    EXPECT_EQ(next, text + 6);
    // next is both the text to read and the place for the following position. The last line sets
    // it to null, which ends a reading loop.
    EXPECT_STREQ(strline(buf, sizeof buf, next, &next), "second");
    EXPECT_EQ(next, nullptr);
    EXPECT_STREQ(strline(buf, sizeof buf, "a line longer than eight\nx", &next), "a line ");
    EXPECT_EQ(strline(nullptr, 8, "x", &next), nullptr);
}

/* Lists as the scripting language reads them: expected values obtained from tclsh8.6. */
struct ListCase {
    const char *text;
    int count; /* -1: malformed */
    std::vector<std::string> elements;
};

const std::vector<ListCase> &list_cases() {
    // Built on the first call and then shared, so callers can hold references to it. Text in
    // braces is kept literally, while quoted and bare elements have their backslashes resolved.
    // Quotes and braces only count at the start of an element, so "a{b c}" is two elements. A
    // backslash, newline and the blanks behind it become one space that does not separate, which
    // makes "a\\\012   b" the single element "a b".
    static const std::vector<ListCase> cases = {
        {"{x {y} \\n z} \"q \\\" r\" plain", 3, {"x {y} \\n z", "q \" r", "plain"}},
        {"a  b\011c\012 d", 4, {"a", "b", "c", "d"}},
        {"a\\ b c", 2, {"a b", "c"}},
        {"{}", 1, {""}},
        {"\"\"", 1, {""}},
        {"{a}b", -1, {}},
        {"\"a\"b", -1, {}},
        {"{a", -1, {}},
        {"\"a", -1, {}},
        {"a{b c}", 2, {"a{b", "c}"}},
        {"a\"b c\"", 2, {"a\"b", "c\""}},
        {"{a\\}b}", 1, {"a\\}b"}},
        {"\\{a", 1, {"{a"}},
        {"  ", 0, {}},
        {"", 0, {}},
        {"a\\\012   b", 1, {"a b"}},
        {"{a {b {c}} d}", 1, {"a {b {c}} d"}},
        {"\"a{b\"", 1, {"a{b"}},
        {"x\\101y", 1, {"xAy"}},
        {"a\\tb", 1, {"a\011b"}},
        {"{\\n}", 1, {"\\n"}},
        {"abc\\", 1, {"abc\\"}},
        {"{a} {b}  ", 2, {"a", "b"}},
        {"\"a\\\"b\" {c\\{}", 2, {"a\"b", "c\\{"}},
        {"{a b}}", -1, {}},
        {"\"x y\"\"z\"", -1, {}},
    };
    return cases;
}

TEST(StringLists, SplitMatchesScriptingLanguage) {
    for (const auto &c : list_cases()) {
        SCOPED_TRACE(c.text);
        Heap h(c.text);
        // The start value of -7 is not a valid count, so a call that fails to store one is
        // noticed.
        int count = -7;
        char **array = nullptr;
        int ok = strsplit(h.p, nullptr, &count, &array);
        if (c.count < 0) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(array, nullptr);
            continue;
        }
        ASSERT_EQ(ok, 1);
        ASSERT_EQ(count, c.count);
        ASSERT_NE(array, nullptr);
        for (int i = 0; i < count; ++i) EXPECT_EQ(std::string(array[i]), c.elements[size_t(i)]) << i;
        // A null pointer follows the last element, as in argv, so the array can also be walked
        // without the count.
        EXPECT_EQ(array[count], nullptr);
        std::free(array); /* one block */
    }
    int count = 5;
    // The address only serves as a non-null start value and is not read through; the check below
    // proves that strsplit overwrites it.
    char **array = reinterpret_cast<char **>(&count);
    // A null list is a valid empty one but yields no array, whereas the empty text in the table
    // must yield an array holding just the closing null.
    EXPECT_EQ(strsplit(nullptr, nullptr, &count, &array), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(array, nullptr);
}

TEST(StringLists, ElementMatchesFirstElement) {
    for (const auto &c : list_cases()) {
        SCOPED_TRACE(c.text);
        Heap h(c.text);
        const char *start = nullptr, *next = nullptr;
        int length = -1, braced = -1;
        int ok = strelement(h.p, nullptr, &start, &next, &length, &braced);
        if (c.count < 0) {
            EXPECT_EQ(ok, 0); /* each malformed case here is malformed in its first element */
            continue;
        }
        if (c.count == 0) continue;
        ASSERT_EQ(ok, 1);
        // The element is not terminated: start points into the list and length marks its end.
        std::string raw(start, size_t(length));
        // A braced element is final as it stands. Others still contain their backslash sequences
        // and must go through strbscopy; resolving never lengthens the text, so the raw size plus
        // a terminator is enough.
        if (braced) {
            EXPECT_EQ(raw, c.elements[0]);
        } else {
            std::vector<char> out(raw.size() + 1);
            strbscopy(length, start, out.data());
            EXPECT_EQ(std::string(out.data()), c.elements[0]);
        }
        /* next is past the element and the separators behind it */
        EXPECT_TRUE(*next == '\0' || !std::strchr(" \t\n\r\v", *next));
    }
    const char *s = "{a b}  c";
    const char *start, *next;
    int length, braced;
    ASSERT_EQ(strelement(s, nullptr, &start, &next, &length, &braced), 1);
    EXPECT_EQ(start, s + 1);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(braced, 1);
    EXPECT_EQ(next, s + 7);
    EXPECT_EQ(strelement("{a b}}", nullptr, &start, &next, &length, &braced), 0);
    ASSERT_EQ(strelement("a:b", ":", &start, &next, &length, &braced), 1);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(braced, 0);
}

TEST(StringLists, QuoteWordMatchesIndexing) {
    /* expected values from lindex in tclsh8.6 */
    const struct { const char *list; int n; const char *word; } cases[] = {
        {"a {b c} \"d e\" f", 1, "a"},
        {"a {b c} \"d e\" f", 2, "b c"},
        {"a {b c} \"d e\" f", 3, "d e"},
        {"a {b c} \"d e\" f", 4, "f"},
        {"{a {b c} d} e", 1, "a {b c} d"},
        {"x \"p\\\"q\" y", 2, "p\"q"},
        {"  lead  trail  ", 2, "trail"},
        {"{nested {deep {deeper}}}", 1, "nested {deep {deeper}}"},
        {"\"\" b", 1, ""},
        {"\"a\\tb\"", 1, "a\011b"},
    };
    for (const auto &c : cases) {
        Heap h(c.list);
        // A null buffer with size 0 makes the function allocate the result, which the caller then
        // frees.
        char *w = strquoteword(nullptr, 0, h.p, c.n, "\"{", nullptr);
        ASSERT_NE(w, nullptr) << c.list;
        EXPECT_STREQ(w, c.word) << c.list << " " << c.n;
        std::free(w);
    }
}

TEST(StringLists, QuoteWordRules) {
    char buf[16];
    EXPECT_STREQ(strquoteword(buf, sizeof buf, "a \"b c\" d", 2, nullptr, nullptr), "b c");
    // Nested brackets are counted, so the word ends at the outer one, and only the outer pair is
    // removed.
    EXPECT_STREQ(strquoteword(buf, sizeof buf, "a (b (c) d) e", 2, "(", nullptr), "b (c) d");
    // An escaped bracket does not close the group and loses its backslash in the result.
    EXPECT_STREQ(strquoteword(buf, sizeof buf, "a (b \\) c) e", 2, "(", nullptr), "b ) c");
    // A bare NULL gives a null pointer only as the last word. Between other words, or in quotes,
    // it is ordinary text, as the next two checks show.
    EXPECT_EQ(strquoteword(buf, sizeof buf, "a b NULL", 3, nullptr, nullptr), nullptr);
    EXPECT_STREQ(strquoteword(buf, sizeof buf, "a NULL b", 2, nullptr, nullptr), "NULL");
    EXPECT_STREQ(strquoteword(buf, sizeof buf, "a \"NULL\"", 2, nullptr, nullptr), "NULL");
    EXPECT_EQ(strquoteword(buf, sizeof buf, "a b", 3, nullptr, nullptr), nullptr);
    EXPECT_STREQ(strquoteword(buf, sizeof buf, "\"whole list\"", 0, nullptr, nullptr), "whole list");
    EXPECT_STREQ(strquoteword(buf, sizeof buf, "plain list", 0, nullptr, nullptr), "plain list");
    EXPECT_STREQ(strquoteword(buf, sizeof buf, "a:b:c", 2, nullptr, ":"), "b");
    // An unclosed quote is tolerated here and runs to the end of the text, while strelement
    // rejects it.
    EXPECT_STREQ(strquoteword(buf, sizeof buf, "a \"unclosed", 2, nullptr, nullptr), "unclosed");
    EXPECT_STREQ(strquoteword(buf, sizeof buf, std::string(100, 'z').c_str(), 1, nullptr, nullptr),
                 std::string(15, 'z').c_str());
    EXPECT_EQ(strquoteword(buf, sizeof buf, nullptr, 1, nullptr, nullptr), nullptr);
}

TEST(StringLists, Brackets) {
    const std::pair<int, int> pairs[] = {{'(', ')'}, {')', '('}, {'[', ']'}, {']', '['}, {'{', '}'}, {'}', '{'}, {'"', '"'}, {'x', 'x'}};
    for (auto [c, m] : pairs) EXPECT_EQ(counterbracket(c), m);

    // startquote works from the end: it skips the trailing blank, takes the bracket at 8 as the
    // closing one and returns its partner at 1, passing over the inner pair at 5 and 7.
    const char *s = "f(a, (b)) ";
    EXPECT_EQ(startquote(s), s + 1);
    const char *q = "say \"hi\"";
    EXPECT_EQ(startquote(q), q + 4);
    EXPECT_EQ(startquote("no (match"), nullptr);
    EXPECT_EQ(startquote("abc)"), nullptr);
    EXPECT_EQ(startquote("plain"), nullptr);
    EXPECT_EQ(startquote("  "), nullptr);
    EXPECT_EQ(startquote(nullptr), nullptr);

    // The inner pair at 5 and 7 is skipped, so the brace at 2 is closed by the one at 10.
    const char *c1 = "  {a {b} c} d";
    EXPECT_EQ(closequote(c1, nullptr), c1 + 10);
    const char *c2 = "\"a \\\" b\" c";
    EXPECT_EQ(closequote(c2, nullptr), c2 + 7);
    EXPECT_EQ(closequote("{unclosed", nullptr), nullptr);
    EXPECT_EQ(closequote("\"ends with backslash\\", nullptr), nullptr);
    // For an unquoted word the result is the position just behind it, which is the comma here and
    // the terminator in the next case.
    const char *c3 = " word,next";
    EXPECT_EQ(closequote(c3, nullptr), c3 + 5);
    const char *c4 = "word";
    EXPECT_EQ(closequote(c4, nullptr), c4 + 4);
}

TEST(StringOptions, OptionLookup) {
    // The lookup stops at "--". A value that starts with a dash is refused by STROPT_VALUE, so "-b
    // -3" fails, unless STROPT_NUMBER is set and it is a number. STROPT_OPTVALUE reports the
    // option as found even without a value. A value may be attached, as in "-b7", and case is
    // ignored unless STROPT_EXACT is given.
    const struct { const char *s; int letter, flags, result; const char *value; } cases[] = {
        {"-a -b 5", 'b', STROPT_VALUE, 1, "5"},
        {"-a -- -b 5", 'b', STROPT_VALUE, 0, nullptr},
        {"-a -b x", 'b', STROPT_VALUE | STROPT_NUMBER, 0, nullptr},
        {"-b -3.5", 'b', STROPT_VALUE | STROPT_NUMBER, 1, "-3.5"},
        {"-b -3", 'b', STROPT_VALUE, 0, nullptr},
        {"-b -3", 'b', STROPT_OPTVALUE, 1, nullptr},
        {"-b", 'b', STROPT_VALUE, 0, nullptr},
        {"-b", 'b', STROPT_OPTVALUE, 1, nullptr},
        {"-b7", 'b', STROPT_VALUE, 1, "7"},
        {"-B", 'b', 0, 1, nullptr},
        {"-B", 'b', STROPT_EXACT, 0, nullptr},
        {"x,-a:-c;-d", 'd', 0, 1, nullptr},
        {"a b", 'a', 0, 0, nullptr},
        {"- -", 'a', 0, 0, nullptr},
        {"", 'a', 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s);
        // The invalid start address proves that stropt stores a value even when it returns 0; S()
        // would otherwise read through it.
        char *value = reinterpret_cast<char *>(1);
        EXPECT_EQ(stropt(c.s, c.letter, c.flags, &value), c.result);
        EXPECT_EQ(S(value), S(c.value));
        std::free(value);
    }
    EXPECT_EQ(stropt("-a", 'a', 0, nullptr), 1);
    EXPECT_EQ(stropt(nullptr, 'a', 0, nullptr), 0);
}

/* ---- Escapes ---- */

TEST(StringEscapes, SingleSequences) {
    // len is the number of bytes consumed, backslash included. Hex takes all the digits but keeps
    // the low byte, so "\\x1234" uses 6 bytes and gives 0x34. Octal takes at most three digits and
    // lets 9 pass as one: "\\19" is 1 * 8 + 9 = 17. A lone backslash stands for itself.
    const struct { const char *p; int c, len; } cases[] = {
        {"\\n", '\n', 2}, {"\\t", '\t', 2}, {"\\v", '\v', 2}, {"\\r", '\r', 2}, {"\\f", '\f', 2},
        {"\\b", '\b', 2}, {"\\a", '\a', 2}, {"\\x41z", 'A', 4}, {"\\x1234", 0x34, 6}, {"\\xg", 'x', 2},
        {"\\101", 'A', 4}, {"\\0", 0, 2}, {"\\19", 1 * 8 + 9, 3}, {"\\1234", 0123, 4},
        {"\\\n \t x", ' ', 5}, {"\\", '\\', 1}, {"\\q", 'q', 2}, {"\\\\", '\\', 2},
    };
    for (const auto &c : cases) {
        Heap h(c.p);
        int len = -1;
        EXPECT_EQ(strsinglebs(h.p, &len), c.c) << c.p;
        EXPECT_EQ(len, c.len) << c.p;
    }
}

TEST(StringEscapes, ResolveInPlaceAndCopy) {
    // The second argument selects the character that introduces a sequence; 0 turns the rewriting
    // off. A backslash at the very end has nothing to escape and stays.
    each({{"a\\tb\\\\c\\", "a\tb\\c\\"}, {"", ""}, {"\\x41\\102", "AB"}}, [](char *s) { return strbackslash(s, '\\'); });
    each({{"it''s ''", "it's '"}}, [](char *s) { return strbackslash(s, '\''); });
    each({{"a%tb", "a\tb"}}, [](char *s) { return strbackslash(s, '%'); });
    each({{"a\\tb", "a\\tb"}}, [](char *s) { return strbackslash(s, 0); });

    char out[16];
    // The count refers to source bytes: a, the backslash, t and b make 4, which shrink to three
    // characters.
    EXPECT_STREQ(strbscopy(4, "a\\tbcdef", out), "a\tb");
    EXPECT_STREQ(strbscopy(2, "a\\x41", out), "a\\"); /* a sequence cut by n stays within n */
    EXPECT_STREQ(strbscopy(100, "ab", out), "ab");   /* stops at the terminator */
    EXPECT_STREQ(strbscopy(0, "ab", out), "");
}

TEST(StringEscapes, EscapeForOutput) {
    char buf[64];
    EXPECT_STREQ(stresc(buf, sizeof buf, "a\tb\"c\\d\n", SIZE_MAX, nullptr, 0, 0), "a\\tb\\\"c\\\\d\\n");
    // With the last argument set, the quotes that enclose the whole text stay bare and only those
    // inside are escaped.
    EXPECT_STREQ(stresc(buf, sizeof buf, "\"in \"quote\"\"", SIZE_MAX, nullptr, 0, 1), "\"in \\\"quote\\\"\"");
    // The fifth argument lists extra characters to escape. A control character from it is written
    // in octal, and with % as the escape character a percent sign is doubled.
    EXPECT_STREQ(stresc(buf, sizeof buf, "a\001b", SIZE_MAX, "\001", 0, 0), "a\\1b");
    EXPECT_STREQ(stresc(buf, sizeof buf, "50%", SIZE_MAX, "%", '%', 0), "50%%");
    EXPECT_STREQ(stresc(buf, sizeof buf, "abcdef", 3, nullptr, 0, 0), "abc");
    /* output with its terminator never exceeds size; a sequence that does not fit is left out */
    char small[5];
    // Three characters come out although a fourth would fit. These three results agree with a rule
    // that wants room for a two-byte sequence and the terminator before each step: after "ab"
    // three bytes are left, enough for the escaped quote, but after "abc" only two.
    EXPECT_STREQ(stresc(small, sizeof small, "abcdefgh", SIZE_MAX, nullptr, 0, 0), "abc");
    EXPECT_STREQ(stresc(small, sizeof small, "ab\"cd", SIZE_MAX, nullptr, 0, 0), "ab\\\"");
    EXPECT_STREQ(stresc(small, sizeof small, "a\"b", SIZE_MAX, nullptr, 0, 0), "a\\\"");
    char *heap = stresc(nullptr, 0, "\"\"\"", SIZE_MAX, nullptr, 0, 0);
    ASSERT_NE(heap, nullptr);
    EXPECT_STREQ(heap, "\\\"\\\"\\\""); /* 7 bytes: twice the length plus one */
    std::free(heap);
    // The old content shows that a null source empties the buffer as well as returning null.
    std::strcpy(buf, "old");
    EXPECT_EQ(stresc(buf, sizeof buf, nullptr, SIZE_MAX, nullptr, 0, 0), nullptr);
    EXPECT_STREQ(buf, "");
}

}  // namespace
