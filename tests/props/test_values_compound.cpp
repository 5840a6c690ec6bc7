// Compound values (records of typed fields, every field through its own type's handlers) and
// embedded structures (an ensemble owned by the value): text and file forms, comparison, copies
// that own their memory, defaults, and release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "props/propinternal.h"
#include "props/values_test_util.h"

using namespace valtest;

namespace {

struct Registry : ::testing::Environment {
    void SetUp() override {
        ASSERT_EQ(TSinitPropDatabase(&globcontrol.prop_db, propdata), 1);
        TSinitPropAliasList(&globcontrol.alias);
    }
};
const auto *const registry_env = ::testing::AddGlobalTestEnvironment(new Registry);

// A compound definition of the ensemble class laid out by structure.
PropStaticP compound(const char *name, const char *structure) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    ps->pvtype = P_COMPOUND;
    strrpl(&ps->structure, structure);
    EXPECT_EQ(TSscanPropDefinitionCompoundStructure(ps, nullptr), 1);
    return ps;
}

PropStaticP origin() { return compound("E_CT_ORIGIN", "NAME:string FREC:int LREC:int LINE:int FORMAT:string"); }
PropStaticP pair() { return compound("E_CT_PAIR", "NAME:string FREC:int"); }

// A value read from text, which must succeed.
pval read(PropStaticP ps, const char *s, const char *elist = nullptr) {
    int status = 0;
    pval v = parse(P_COMPOUND, s, &status, ps, elist);
    EXPECT_EQ(status, 1) << s;
    return v;
}

// Owns a compound value for the length of a test.
struct Held {
    pval v;
    explicit Held(pval value) : v(value) {}
    ~Held() { release(P_COMPOUND, &v); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
};

TEST(CompoundText, PositionalAndNamedFormsGiveTheSameValue) {
    PropStaticP ps = pair();
    Held positional(read(ps, "\"my file\" 12"));
    ASSERT_NE(positional.v.c.fields, nullptr);
    EXPECT_EQ(positional.v.c.info, ps);
    EXPECT_STREQ(positional.v.c.fields[0].s, "my file");
    EXPECT_EQ(positional.v.c.fields[1].l, 12);
    // Names in any case and order; an unknown name is skipped with its text.
    for (const char *s : {"<<NAME>> \"my file\" <<FREC>> 12", "<<frec>> 12 <<Name>> \"my file\"",
                          "<<FREC>> 12 <<BOGUS>> 99 <<name>> \"my file\""}) {
        SCOPED_TRACE(s);
        Held named(read(ps, s));
        EXPECT_EQ(TSvalueCompare(P_COMPOUND, &positional.v, &named.v, 0, "test", nullptr, nullptr), 0);
        EXPECT_STREQ(named.v.c.fields[0].s, "my file");
        EXPECT_EQ(named.v.c.fields[1].l, 12);
    }
    // Words beyond the fields are ignored; fields beyond the words stay null.
    Held longer(read(ps, "a 1 extra words"));
    EXPECT_STREQ(longer.v.c.fields[0].s, "a");
    Held shorter(read(ps, ", ;a"));
    EXPECT_STREQ(shorter.v.c.fields[0].s, "a");
    EXPECT_EQ(shorter.v.c.fields[1].l, 0);
}

TEST(CompoundText, OutputReadsBack) {
    PropStaticP ps = origin();
    Held v(read(ps, "\"dir/my file.rvl\" 3 7 120 rvl"));
    EXPECT_EQ(text(P_COMPOUND, &v.v, FORMAT_BRACES), "{ \"dir/my file.rvl\" 3 7 120 \"rvl\"}");
    std::string plain = text(P_COMPOUND, &v.v, 0);
    EXPECT_EQ(plain, "\"dir/my file.rvl\" 3 7 120 \"rvl\"");
    Held back(read(ps, plain.c_str()));
    EXPECT_EQ(TSvalueCompare(P_COMPOUND, &v.v, &back.v, 0, "test", nullptr, nullptr), 0);
    EXPECT_STREQ(back.v.c.fields[4].s, "rvl");
    // One field with the flags as given.
    EXPECT_EQ(text(P_COMPOUND, &v.v, 0, nullptr, 0, 0), "dir/my file.rvl");
    int r = -1;
    EXPECT_EQ(text(P_COMPOUND, &v.v, 0, nullptr, 0, 5, &r), "");
    EXPECT_EQ(r, 0);
    // Output that does not fit fails.
    char small[8];
    EXPECT_EQ(TSvalueToString(P_COMPOUND, small, sizeof small, &v.v, 0, nullptr, 0, -1, "test", nullptr), 0);
}

TEST(CompoundText, EmptyAndMissingValues) {
    PropStaticP ps = pair();
    pval empty = pv_null;
    EXPECT_EQ(text(P_COMPOUND, &empty, FORMAT_BRACES), "{}");
    EXPECT_EQ(text(P_COMPOUND, &empty, 0), "");
    EXPECT_EQ(text(P_COMPOUND, nullptr, FORMAT_BRACES), "");
    int r = -1;
    EXPECT_EQ(file_text(P_COMPOUND, &empty, FORMAT_BRACES, &r), "{ }");
    EXPECT_EQ(r, 3);
    EXPECT_EQ(file_text(P_COMPOUND, &empty, 0, &r), "");
    EXPECT_EQ(r, 0);
    // A text without words is the null value.
    int status = 0;
    pval v = parse(P_COMPOUND, " ,; ", &status, ps);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(std::memcmp(&v, &pv_null, sizeof v), 0);
}

TEST(CompoundText, InputErrors) {
    PropStaticP ps = pair();
    int status = 1;
    pval v = TSvalueFromString(P_COMPOUND, nullptr, nullptr, ps, -1, "test", nullptr, &status);
    EXPECT_EQ(status, 0);
    {
        Sink sink;
        status = 1;
        v = parse(P_COMPOUND, "\"unterminated 12", &status, ps, nullptr, &sink);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(sink.last(), 131);
    }
    {
        // A field that fails fails the whole value (and leaks nothing).
        Sink sink;
        status = 1;
        v = parse(P_COMPOUND, "name notanumber", &status, ps, nullptr, &sink);
        EXPECT_EQ(status, 0);
        EXPECT_NE(sink.last(), 0);
        EXPECT_EQ(std::memcmp(&v, &pv_null, sizeof v), 0);
    }
    // One field: the whole rest of the text is that field's own value.
    status = 0;
    v = TSvalueFromString(P_COMPOUND, "  42", nullptr, ps, 1, "test", nullptr, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(v.l, 42);
    v = TSvalueFromString(P_COMPOUND, "a b c", nullptr, ps, 0, "test", nullptr, &status);
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(v.s, "a b c");
    release(P_STRING, &v);
    for (int idx : {2, -2}) {
        status = 1;
        TSvalueFromString(P_COMPOUND, "1", nullptr, ps, idx, "test", nullptr, &status);
        EXPECT_EQ(status, 0) << idx;
    }
}

TEST(CompoundText, EachFieldHasItsOwnEnumerationList) {
    PropStaticP ps = compound("E_CT_KINDS", "KIND:int FLAG:int NOTE:string");
    const char *elist = "none:one:two No:Yes";
    Held v(read(ps, "two yes free", elist));
    EXPECT_EQ(v.v.c.fields[0].l, 2);
    EXPECT_EQ(v.v.c.fields[1].l, 1);
    EXPECT_EQ(text(P_COMPOUND, &v.v, FORMAT_ENUM, elist), "two Yes \"free\"");
    int status = 1;
    parse(P_COMPOUND, "three", &status, ps, elist);
    EXPECT_EQ(status, 0);
}

TEST(CompoundFile, FieldsFollowTheirNames) {
    PropStaticP ps = pair();
    Held v(read(ps, "\"my file\" 12"));
    int r = -1;
    std::string out = file_text(P_COMPOUND, &v.v, 0, &r);
    EXPECT_EQ(out, "{ <<NAME>>\tmy file <<FREC>>\t12 }");
    EXPECT_EQ(r, static_cast<int>(out.size()));
    out = file_text(P_COMPOUND, &v.v, FORMAT_QUOTE, &r);
    EXPECT_EQ(out, "{ <<NAME>>\t\"my file\" <<FREC>>\t12 }");
    EXPECT_EQ(r, static_cast<int>(out.size()));
    int lines = 0;
    out = file_text(P_COMPOUND, &v.v, FORMAT_MULTILINE | FORMAT_QUOTE, &r, nullptr, -1, &lines, 3);
    EXPECT_EQ(out, "{ <<NAME>>\t\"my file\"\n\t\t<<FREC>>\t12 }");
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(r, static_cast<int>(out.size()));
    out = file_text(P_COMPOUND, &v.v, FORMAT_MULTILINE, &r, nullptr, 1);
    EXPECT_EQ(out, "{ <<FREC>>\t12 }");
}

TEST(CompoundCompare, FirstDifferingFieldDecides) {
    PropStaticP ps = pair();
    Held a(read(ps, "abc 5")), b(read(ps, "abd 1")), c(read(ps, "abc 6"));
    EXPECT_LT(TSvalueCompare(P_COMPOUND, &a.v, &b.v, 0, "test", nullptr, nullptr), 0);
    EXPECT_GT(TSvalueCompare(P_COMPOUND, &b.v, &a.v, 0, "test", nullptr, nullptr), 0);
    EXPECT_LT(TSvalueCompare(P_COMPOUND, &a.v, &c.v, 0, "test", nullptr, nullptr), 0);
    // Fields of different types are skipped; fields only one layout has are not compared.
    PropStaticP other = compound("E_CT_OTHER", "NAME:double FREC:int EXTRA:string");
    Held d(read(other, "99 5 zzz"));
    EXPECT_EQ(TSvalueCompare(P_COMPOUND, &a.v, &d.v, 0, "test", nullptr, nullptr), 0);
    // An empty value sorts before any other.
    pval empty = pv_null;
    EXPECT_LT(TSvalueCompare(P_COMPOUND, &empty, &a.v, 0, "test", nullptr, nullptr), 0);
    EXPECT_EQ(TSvalueCompare(P_COMPOUND, &empty, &empty, 0, "test", nullptr, nullptr), 0);
}

TEST(CompoundMemory, CopiesAreIndependentAndFieldsFreeAlone) {
    PropStaticP ps = compound("E_CT_MIXED", "NAME:string IDS:intvector TAGS:stringvector");
    pval v = read(ps, "\"a name\" {1 2 3} {x y}");
    pval copy = pv_null;
    ASSERT_EQ(TSvalueDuplicate(P_COMPOUND, &copy, &v, "test", nullptr), 1);
    EXPECT_EQ(copy.c.info, ps);
    EXPECT_NE(copy.c.fields, v.c.fields);
    EXPECT_NE(copy.c.fields[0].s, v.c.fields[0].s);
    EXPECT_NE(copy.c.fields[1].iv.elements, v.c.fields[1].iv.elements);
    EXPECT_EQ(TSvalueCompare(P_COMPOUND, &v, &copy, 0, "test", nullptr, nullptr), 0);
    // Freeing one field leaves the others readable.
    ASSERT_EQ(TSvalueFree(P_COMPOUND, &v, 0, "test", nullptr), 1);
    EXPECT_EQ(v.c.fields[0].s, nullptr);
    ASSERT_EQ(v.c.fields[1].iv.size, 3u);
    EXPECT_EQ(v.c.fields[1].iv.elements[2], 3);
    EXPECT_STREQ(copy.c.fields[0].s, "a name");
    release(P_COMPOUND, &v);
    EXPECT_EQ(std::memcmp(&v, &pv_null, sizeof v), 0);
    EXPECT_STREQ(copy.c.fields[2].zv.elements[1], "y");
    release(P_COMPOUND, &copy);
    // An empty value copies as the null value.
    pval empty = pv_null, dup = pv_null;
    empty.c.info = ps;
    EXPECT_EQ(TSvalueDuplicate(P_COMPOUND, &dup, &empty, "test", nullptr), 1);
    EXPECT_EQ(std::memcmp(&dup, &pv_null, sizeof dup), 0);
}

TEST(CompoundDefault, WordsAreFieldDefaults) {
    PropStaticP ps = pair();
    int status = 0;
    Held v(TSvalueDefault(P_COMPOUND, "name,7", ps, "test", nullptr, &status));
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(v.v.c.fields[0].s, "name");
    EXPECT_EQ(v.v.c.fields[1].l, 7);
    Held blank(TSvalueDefault(P_COMPOUND, "  ", ps, "test", nullptr, &status));
    EXPECT_EQ(status, 1);
    ASSERT_NE(blank.v.c.fields, nullptr);
    EXPECT_EQ(blank.v.c.fields[0].s, nullptr);
    EXPECT_EQ(blank.v.c.fields[1].l, 0);
    Held extra(TSvalueDefault(P_COMPOUND, "a;1;more;words", ps, "test", nullptr, &status));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(extra.v.c.fields[1].l, 1);
    for (const char *bad : {"a {unbalanced", "a notanumber"}) {
        status = 1;
        pval v2 = TSvalueDefault(P_COMPOUND, bad, ps, "test", nullptr, &status);
        EXPECT_EQ(status, 0) << bad;
        EXPECT_EQ(std::memcmp(&v2, &pv_null, sizeof v2), 0);
    }
}

/* ---- Embedded structures ---- */

// A chain of natoms atoms with single bonds, with a script handle.
EnsP chain(int natoms) {
    EnsP ep = TScreateEns(nullptr, 1);
    if (!ep) return nullptr;
    TSaddAtomChain(natoms, ep, nullptr);
    std::vector<AtomP> atoms;
    for (ChemobjP o = ep->a.first; o; o = o->next) atoms.push_back(reinterpret_cast<AtomP>(o));
    for (int i = 0; i + 1 < natoms; ++i)
        TSaddBond(&atoms[i], &atoms[i + 1], BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr);
    return ep;
}

pval structure(EnsP ep) {
    pval v = pv_null;
    v.ep = ep;
    return v;
}

TEST(Structure, HandleOutputAndInputCopiesTheEnsemble) {
    pval v = structure(chain(3));
    ASSERT_NE(v.ep, nullptr);
    std::string handle = text(P_STRUCTURE, &v, 0);
    EXPECT_EQ(handle, v.ep->handle);
    EXPECT_EQ(handle.rfind("ens", 0), 0u);
    int status = 0;
    pval copy = parse(P_STRUCTURE, handle.c_str(), &status);
    ASSERT_EQ(status, 1);
    ASSERT_NE(copy.ep, nullptr);
    EXPECT_NE(copy.ep, v.ep);
    EXPECT_EQ(copy.ep->a.n, 3u);
    EXPECT_EQ(copy.ep->b.n, 2u);
    release(P_STRUCTURE, &copy);
    EXPECT_EQ(v.ep->a.n, 3u); // the original is untouched
    release(P_STRUCTURE, &v);
    EXPECT_EQ(v.ep, nullptr);
    // A handle nobody holds any more fails.
    status = 1;
    copy = parse(P_STRUCTURE, handle.c_str(), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(copy.ep, nullptr);
}

TEST(Structure, MissingValueTexts) {
    pval none = pv_null;
    EXPECT_EQ(text(P_STRUCTURE, &none, 0), "NULL");
    EXPECT_EQ(text(P_STRUCTURE, nullptr, 0), "NULL");
    EXPECT_EQ(text(P_STRUCTURE, &none, FORMAT_NONULL | FORMAT_QUOTE), "\"\"");
    EXPECT_EQ(text(P_STRUCTURE, &none, FORMAT_NONULL), "");
    EXPECT_EQ(text(P_STRUCTURE, &none, FORMAT_SQL), "''");
    int r = -1;
    EXPECT_EQ(file_text(P_STRUCTURE, &none, 0, &r), "");
    EXPECT_EQ(r, 0);
    for (const char *s : {"", "  ", "NULL"}) {
        int status = 0;
        pval d = TSvalueDefault(P_STRUCTURE, s, nullptr, "test", nullptr, &status);
        EXPECT_EQ(status, 1) << s;
        EXPECT_EQ(d.ep, nullptr);
    }
}

TEST(Structure, BlobFormsReadBack) {
    pval v = structure(chain(2));  // small enough for the 1024-byte text buffer with molecule numbers
    int r = -1;
    std::string blob = file_text(P_STRUCTURE, &v, 0, &r);
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(r, static_cast<int>(blob.size()));
    // The SQL form is the blob as a quoted literal.
    // (a structure's record carries its perceived rings, so the buffer is a size that holds it)
    std::vector<char> sql(blob.size() + 16);
    TSvalueToString(P_STRUCTURE, sql.data(), (int)sql.size(), &v, FORMAT_SQL, nullptr, 0, -1, "test", nullptr);
    EXPECT_EQ(std::string(sql.data()), "'" + blob + "'") << "blob fits the scratch buffer";
    std::string wrapped = file_text(P_STRUCTURE, &v, 0, &r, "<%s>");
    EXPECT_EQ(wrapped, "<" + blob + ">");
    // The blob text, from a script or a database column, is a new copy.
    int status = 0;
    pval back = parse(P_STRUCTURE, blob.c_str(), &status);
    ASSERT_EQ(status, 1);
    EXPECT_EQ(back.ep->a.n, 2u);
    EXPECT_EQ(back.ep->b.n, 1u);
    pval col = pv_null;
    EXPECT_EQ(TSvalueFromSql(P_STRUCTURE, &col, blob.c_str(), nullptr, "test", nullptr), 1);
    ASSERT_NE(col.ep, nullptr);
    EXPECT_EQ(col.ep->a.n, 2u);
    release(P_STRUCTURE, &col);
    EXPECT_EQ(TSvalueFromSql(P_STRUCTURE, &col, "zz-not-a-blob", nullptr, "test", nullptr), 0);
    EXPECT_EQ(col.ep, nullptr);
    release(P_STRUCTURE, &back);
    release(P_STRUCTURE, &v);
}

TEST(Structure, ComparisonAndCopies) {
    pval a = structure(chain(2)), b = structure(chain(5)), none = pv_null;
    EXPECT_EQ(TSvalueCompare(P_STRUCTURE, &none, &none, 0, "test", nullptr, nullptr), 0);
    EXPECT_EQ(TSvalueCompare(P_STRUCTURE, &none, &a, 0, "test", nullptr, nullptr), -1);
    EXPECT_EQ(TSvalueCompare(P_STRUCTURE, &a, &none, 0, "test", nullptr, nullptr), 1);
    // Different ensembles never compare equal (their hash codes cannot be computed here), and
    // the order is antisymmetric.
    int ab = TSvalueCompare(P_STRUCTURE, &a, &b, 0, "test", nullptr, nullptr);
    EXPECT_NE(ab, 0);
    EXPECT_EQ(TSvalueCompare(P_STRUCTURE, &b, &a, 0, "test", nullptr, nullptr), -ab);
    pval copy = pv_null;
    ASSERT_EQ(TSvalueDuplicate(P_STRUCTURE, &copy, &b, "test", nullptr), 1);
    ASSERT_NE(copy.ep, nullptr);
    EXPECT_NE(copy.ep, b.ep);
    EXPECT_EQ(copy.ep->b.n, 4u);
    EXPECT_EQ(TSvalueCompare(P_STRUCTURE, &b, &b, 0, "test", nullptr, nullptr), 0);
    release(P_STRUCTURE, &b); // the copy lives on
    EXPECT_EQ(copy.ep->a.n, 5u);
    pval nothing = pv_null;
    ASSERT_EQ(TSvalueDuplicate(P_STRUCTURE, &nothing, &none, "test", nullptr), 1);
    EXPECT_EQ(nothing.ep, nullptr);
    release(P_STRUCTURE, &copy);
    release(P_STRUCTURE, &a);
}

TEST(Structure, FreeDestroysEvenAnUndeletableEnsemble) {
    pval v = structure(chain(3));
    v.ep->status.undeletable = 1;
    // One element is no part of a structure: nothing happens.
    EXPECT_EQ(TSvalueFree(P_STRUCTURE, &v, 0, "test", nullptr), 1);
    ASSERT_NE(v.ep, nullptr);
    EXPECT_EQ(TSvalueFree(P_STRUCTURE, &v, -1, "test", nullptr), 1);
    EXPECT_EQ(v.ep, nullptr); // the leak checker confirms the ensemble is gone
}

TEST(Structure, TextsThatAreNoStructure) {
    Sink sink;
    int status = 1;
    pval v = parse(P_STRUCTURE, "ens999999", &status, nullptr, nullptr, &sink);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(v.ep, nullptr);
    status = 1;
    v = parse(P_STRUCTURE, "{not a blob}", &status);
    EXPECT_EQ(status, 0);
    status = 1;
    v = parse(P_STRUCTURE, nullptr, &status);
    EXPECT_EQ(status, 0);
}

} // namespace
