// Compound values (field tables from structure texts, field access on an object's value, array
// resizing) and dictionary values (storing, positions, iteration).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "kvor.h"
#include "props/propinternal.h"

namespace {

struct Registry : ::testing::Environment {
    void SetUp() override {
        ASSERT_EQ(TSinitPropDatabase(&globcontrol.prop_db, propdata), 1);
        TSinitPropAliasList(&globcontrol.alias);
    }
};
// The variable exists for its initializer: it registers the environment before main runs, so the
// property table is loaded once ahead of the first test. The framework owns and deletes the
// object.
const auto *const registry_env = ::testing::AddGlobalTestEnvironment(new Registry);

// Collects the codes of reported errors. The callback gets nothing but the ErrorFunc pointer;
// because func is the first member of Sink, that pointer can be cast back to the Sink, which leads
// to the owner. A Recorder must not be copied, since owner would still point at the first one.
struct Recorder {
    struct Sink {
        ErrorFunc func;
        Recorder *owner;
    } s{};
    std::vector<int> codes;
    static int record(ErrorFunc *f, ErrorTxtP row, va_list) {
        reinterpret_cast<Sink *>(f)->owner->codes.push_back(row ? row->num : -1);
        return 0;
    }
    Recorder() {
        s.func.func = record;
        s.func.abort_level = ABORT_ABORT;
        s.func.output_level = OUTPUT_NOTHING;
        s.owner = this;
    }
    ErrorFuncP sink() { return &s.func; }
};

/* A compound definition of the ensemble class with the given structure text. */
PropStaticP compound(const char *name, const char *structure) {
    // Reuses a definition that exists already, so repeated calls with one name change its
    // structure text instead of adding definitions.
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    ps->pvtype = P_COMPOUND;
    // Setting the text does not build the field table; callers have to run
    // TSscanPropDefinitionCompoundStructure before they use field names.
    strrpl(&ps->structure, structure);
    return ps;
}

}  // namespace

TEST(CompoundStructure, BuiltInLayouts) {
    PropStaticP history = TSgetPropDefinition(E_HISTORY, 0);
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(TSscanPropDefinitionCompoundStructure(history, nullptr), 1);
    ASSERT_EQ(history->cpdinfo.nfields, 7);
    EXPECT_EQ(TSgetNamedFieldIndex(history, "pgmdate"), 3);
    EXPECT_EQ(history->cpdinfo.field_types[0], P_ZVEC);
    EXPECT_EQ(history->cpdinfo.field_types[3], P_IVEC);

    PropStaticP file = TSgetPropDefinition(E_FILE, 0);
    ASSERT_EQ(TSscanPropDefinitionCompoundStructure(file, nullptr), 1);
    ASSERT_EQ(file->cpdinfo.nfields, 5);
    EXPECT_STREQ(file->cpdinfo.field_names[4], "FORMAT");
    EXPECT_EQ(file->cpdinfo.field_types[0], P_STRING);
    EXPECT_EQ(file->cpdinfo.field_types[1], P_INT);

    /* Definitions of other types are left alone. */
    EXPECT_EQ(TSscanPropDefinitionCompoundStructure(TSgetPropDefinition(A_LABEL, 0), nullptr), 1);
    // A property that is not compound has no field table, so the scan above succeeds without doing
    // anything and every field name gives -1.
    EXPECT_EQ(TSgetNamedFieldIndex(TSgetPropDefinition(A_LABEL, 0), "x"), -1);
}

TEST(CompoundStructure, SyntaxErrorsAndLookups) {
    struct Case {
        const char *structure;
        int result, nfields, error;
    } cases[] = {
        {"", 1, 0, 0},
        {" \t\n\r\v ", 1, 0, 0},
        {"A:int\tB:string\nC:dictionary\r\vD:bit", 1, 4, 0},
        {"NAME", 0, 0, 126},
        {"A:int NAME B:int", 0, 0, 126},
        {"A:int B:nosuchtype", 0, 0, 126},
    };
    // All cases share one definition, so each scan must replace the table of the one before. NAME
    // comes right after a text with four fields and must leave 0, and "A:int NAME B:int" must not
    // keep its valid first field.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.structure);
        PropStaticP ps = compound("E_CPD_SYNTAX", c.structure);
        Recorder rec;
        EXPECT_EQ(TSscanPropDefinitionCompoundStructure(ps, rec.sink()), c.result);
        EXPECT_EQ(ps->cpdinfo.nfields, c.nfields);
        if (c.error) {
            ASSERT_EQ(rec.codes.size(), 1u);
            EXPECT_EQ(rec.codes[0], c.error);
        } else {
            EXPECT_TRUE(rec.codes.empty());
        }
    }
    PropStaticP ps = compound("E_CPD_SYNTAX", "Alpha:int beta:string");
    ASSERT_EQ(TSscanPropDefinitionCompoundStructure(ps, nullptr), 1);
    // Field names match without regard to case, and the index is the position in the text, counted
    // from 0.
    EXPECT_EQ(TSgetNamedFieldIndex(ps, "ALPHA"), 0);
    EXPECT_EQ(TSgetNamedFieldIndex(ps, "Beta"), 1);
    for (const char *none : {"gamma", "", "  ", static_cast<const char *>(nullptr)}) EXPECT_EQ(TSgetNamedFieldIndex(ps, none), -1);
    EXPECT_EQ(TSgetNamedFieldIndex(nullptr, "alpha"), -1);

    CompoundInfo copy;
    ASSERT_EQ(TSdupCompoundInfo(&copy, &ps->cpdinfo), 1);
    ASSERT_EQ(copy.nfields, 2);
    // The copy has its own name strings, so freeing it below leaves the table of the definition
    // intact.
    EXPECT_NE(copy.field_names[1], ps->cpdinfo.field_names[1]);
    EXPECT_STREQ(copy.field_names[1], "beta");
    EXPECT_EQ(copy.field_types[1], P_STRING);
    EXPECT_EQ(TSfreeCompoundInfo(&copy), 1);
    EXPECT_EQ(copy.nfields, 0);
    EXPECT_EQ(TSfreeCompoundInfo(nullptr), 0);
    EXPECT_EQ(TSinitCompoundInfo(nullptr), 0);
}

TEST(CompoundFields, ReplaceFreeAndResizeOnAnObject) {
    PropStaticP ps = compound("E_CPD_RECORD", "NAME:string COUNT:int VALUES:ivec");
    ASSERT_EQ(TSscanPropDefinitionCompoundStructure(ps, nullptr), 1);
    EnsP ep = TScreateEns(nullptr, 0);
    PropAccess pac;
    ASSERT_GE(TSattachPropPS(ps, ep, 0, nullptr, &pac), 1);
    ChemobjP cp = reinterpret_cast<ChemobjP>(ep);

    PropValue name = pv_null;
    // The final 0 in the call below asks for a copy. With 1 the value would take over the literal,
    // which can never be freed.
    name.s = const_cast<char *>("benzene");
    ASSERT_EQ(TSreplaceCompoundField(&pac, cp, "name", &name, 0), 1);
    PropValueP value = &cp->pval[pac.slot];
    // The first store into an empty value also creates its field array; the other two fields are
    // filled later.
    ASSERT_NE(value->c.fields, nullptr);
    EXPECT_STREQ(value->c.fields[0].s, "benzene");
    EXPECT_NE(value->c.fields[0].s, name.s) << "a copy without take-over";

    PropValue count = pv_null;
    count.l = 6;
    EXPECT_EQ(TSreplaceCompoundField(&pac, cp, "COUNT", &count, 1), 1);
    EXPECT_EQ(value->c.fields[1].l, 6);
    EXPECT_EQ(TSreplaceCompoundField(&pac, cp, "missing", &count, 1), 0);

    PropValue owned = pv_null;
    // With take-over the value owns this heap string, so the test does not free it;
    // TSfreeNamedCompoundField releases it further down.
    owned.s = strdup("toluene");
    EXPECT_EQ(TSreplaceCompoundField(&pac, cp, "NAME", &owned, 1), 1);
    EXPECT_EQ(value->c.fields[0].s, owned.s) << "taken over";

    ASSERT_EQ(TSresizeNamedCompoundField(&pac, cp, "values", 4), 1);
    EXPECT_EQ(value->c.fields[2].iv.size, 4u);
    EXPECT_EQ(TSresizeNamedCompoundField(&pac, cp, "nothing", 4), 0);
    EXPECT_EQ(TSresizeCompoundArrays(value, 7, nullptr), 1);
    EXPECT_EQ(value->c.fields[2].iv.size, 7u);
    EXPECT_STREQ(value->c.fields[0].s, "toluene") << "only vector fields are resized";

    EXPECT_EQ(TSfreeNamedCompoundField(&pac, cp, "name"), 1);
    EXPECT_EQ(value->c.fields[0].s, nullptr);
    EXPECT_EQ(TSfreeNamedCompoundField(&pac, cp, "nothing"), 0);
    EXPECT_EQ(TSfreeCompoundField(&pac, cp, 2), 1);
    if (pvtab[P_IVEC].fre) EXPECT_EQ(value->c.fields[2].iv.elements, nullptr);
    else free(value->c.fields[2].iv.elements);  // a type without free handler keeps its value
    // The record has fields 0 to 2, so 3 is the first index out of range.
    EXPECT_EQ(TSfreeCompoundField(&pac, cp, 3), 0);

    // By now the string and the vector are released and the int holds no memory, so just the array
    // is left. The slot is reset to pv_null before the ensemble is destroyed, which keeps the
    // destructor from meeting the freed array.
    free(value->c.fields);
    *value = pv_null;
    TSdestroyEns(ep, nullptr);
}

TEST(CompoundFields, ResizeAllArraysOfTheCenterRecord) {
    PropStaticP center = TSgetPropDefinition(E_CENTER, 0);
    ASSERT_NE(center, nullptr);
    ASSERT_EQ(TSscanPropDefinitionCompoundStructure(center, nullptr), 1);
    ASSERT_EQ(center->cpdinfo.nfields, 3);
    PropValue v = pv_null;
    // A value built by hand needs what attaching would supply: the scanned definition, from which
    // the field types are known, and one zeroed entry for each of the 3 fields.
    v.c.info = center;
    v.c.fields = static_cast<PropValueP>(calloc(3, sizeof(PropValue)));
    ASSERT_EQ(TSresizeCompoundArrays(&v, 3, nullptr), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v.c.fields[i].fv.size, 3u) << i;
        free(v.c.fields[i].fv.elements);
    }
    free(v.c.fields);

    Recorder rec;
    PropValue empty = pv_null;
    // Without a definition and fields there is nothing to resize: the call returns 0 and reports
    // code 80 once.
    EXPECT_EQ(TSresizeCompoundArrays(&empty, 3, rec.sink()), 0);
    ASSERT_EQ(rec.codes.size(), 1u);
    EXPECT_EQ(rec.codes[0], 80);
}

TEST(Dictionaries, StoreIterateAndFindPositions) {
    Dictionary d{};
    // The iteration starts from -1; each call moves pos to the entry it returns, and null marks
    // the end.
    int pos = -1;
    EXPECT_EQ(TSiterateDictionary(&d, &pos, nullptr), nullptr) << "empty dictionary";

    ASSERT_EQ(TSstoreDictionaryField(&d, "mp", "5.5", 1), 1);
    ASSERT_EQ(TSstoreDictionaryField(&d, "bp", "80.1", 1), 1);
    ASSERT_EQ(TSstoreDictionaryField(&d, "cas", "71-43-2", 1), 1);
    // A set, because the order of iteration follows the hash buckets and not the order of storing.
    std::set<std::string> keys;
    pos = -1;
    PropValue v;
    while (const char *k = TSiterateDictionary(&d, &pos, &v)) {
        keys.insert(k);
        if (std::string(k) == "bp") {
            EXPECT_STREQ(v.s, "80.1");
        }
    }
    EXPECT_EQ(keys, (std::set<std::string>{"mp", "bp", "cas"}));
    EXPECT_EQ(TSiterateDictionary(&d, &pos, nullptr), nullptr);

    /* With the add flag a key is added again; without it the value is replaced. */
    ASSERT_EQ(TSstoreDictionaryField(&d, "mp", "6", 1), 1);
    // Three keys plus a second mp make 4 entries; replacing bp afterwards leaves the count at 4.
    EXPECT_EQ(d.table->nentries, 4);
    ASSERT_EQ(TSstoreDictionaryField(&d, "bp", "81", 0), 1);
    EXPECT_EQ(d.table->nentries, 4);
    EXPECT_STREQ(static_cast<const char *>(TShashTableFind(d.table, "bp", nullptr, nullptr)), "81");

    /* Positions on an object's value count bucket by bucket. */
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_CPD_DICT"), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>("E_CPD_DICT"), 3, nullptr);
    ps->pvtype = P_DICTIONARY;
    EnsP ep = TScreateEns(nullptr, 0);
    ChemobjP cp = reinterpret_cast<ChemobjP>(ep);
    EXPECT_EQ(TSgetDictionaryFieldIndex(cp, ps, "mp"), -1) << "not attached";
    PropAccess pac;
    ASSERT_GE(TSattachPropPS(ps, ep, 0, nullptr, &pac), 1);
    EXPECT_EQ(TSgetDictionaryFieldIndex(cp, ps, "mp"), -1) << "no table";
    // This copies the struct, not the table: the slot and d now share one hash table.
    cp->pval[pac.slot].di = d;
    pos = -1;
    int expected = 0;
    while (const char *k = TSiterateDictionary(&d, &pos, nullptr)) {
        // The position reached by iterating is the expected index, so the test does not depend on
        // how the keys are hashed.
        if (std::string(k) == "cas") expected = pos;
    }
    EXPECT_EQ(TSgetDictionaryFieldIndex(cp, ps, "cas"), expected);
    EXPECT_EQ(TSgetDictionaryFieldIndex(cp, ps, "absent"), -1);
    EXPECT_EQ(TSgetDictionaryFieldIndex(cp, ps, nullptr), -1);
    // The slot gives up the shared table before the ensemble goes, so that the table is freed
    // once, through d.
    cp->pval[pac.slot] = pv_null;
    TSdestroyEns(ep, nullptr);
    TSfreeHashTable(d.table);
}
