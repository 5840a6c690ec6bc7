// The definition registry: the built-in definitions, every way of looking one up, the copies
// and synthetic definitions the look-up makes, the autoload hook, and aliases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/propdata.h"
#include "props/propinternal.h"
#include "props/tsprops.h"
#include "support/registry_env.h"

namespace {

// A PropCode carries either a numeric id or the address of a name, so the name is cast to pass
// through the same entry point as an id. With the default autoload of 0 a miss does not reach the
// autoload hook.
PropStaticP find(const char *name, int autoload = 0) {
    return TSgetPropDefinition(reinterpret_cast<PropCode>(name), autoload);
}

// Pairs an id with its spelling, so that a look-up by number and one by text can be checked
// against each other.
struct Builtin {
    uint32_t id;
    const char *name;
};
// The # operator takes the argument as written, before macro expansion, so the string is the
// spelling from the header while the plain x yields the id.
#define N(x) {x, #x}
// The ids of the public header against the names of the built-in table.
const Builtin kBuiltins[] = {
    N(E_IDENT), N(E_NAME), N(E_HISTORY), N(E_MOLNAME), N(E_STDBLE), N(E_XYEXTENT), N(E_WEIGHT), N(E_NATOMS),
    N(E_NBONDS), N(E_NORM_BONDS), N(E_NMOLECULES), N(E_FILE), N(E_ELEMENT_COUNT), N(E_FORMULA), N(E_XYZEXTENT), N(M_WEIGHT),
    N(M_FORMULA), N(M_MOLNAME), N(M_ELEMENT_COUNT), N(M_ATOM_RANGE), N(M_NATOMS), N(M_NBONDS), N(A_TYPE), N(A_HCOUNT),
    N(A_NON_HCOUNT), N(A_ALL_NEIGHBORS), N(A_ALL_BONDS), N(A_MOL_NUMBER), N(A_ISOTOPE), N(A_VALENCE), N(A_SHELLELECTRONS), N(A_RADICAL),
    N(A_XSYMBOL), N(A_FLAGS), N(A_VECTOR), N(A_LABSTEREO), N(A_CIPSTEREO), N(A_DLSTEREO), N(A_CSPECIAL), N(A_HSPECIAL),
    N(A_TERMDIST), N(A_STEREOINFO), N(A_SYMVISIBLE), N(A_ELEMENT), N(A_SYMBOL), N(A_LABEL), N(A_NOM_CHARGE), N(A_FREE_ELECTRONS),
    N(A_SEQ_NUMBER), N(A_XY), N(A_XYZ), N(A_NEIGHBORS), N(A_BOND_RANGE), N(A_TOTAL_CHARGE), N(B_TYPE), N(B_SEQ_NUMBER),
    N(B_ORDER), N(B_ATOMS), N(B_FLAGS), N(B_LABSTEREO), N(B_CIPSTEREO), N(B_CTSTEREO), N(B_MOL_NUMBER), N(B_LABEL),
    N(A_HYDROGENS_NEEDED), N(A_IUPAC_GROUP), N(A_VDW_RADIUS), N(A_COVALENCY_RADIUS), N(B_CLASS), N(E_CHARGE), N(M_CHARGE), N(A_COLIDX),
    N(A_COLOR), N(M_LABEL), N(E_NORM_ATOMS), N(B_STEREOINFO), N(A_CHRGSTR), N(A_VSEARCH), N(A_HSEARCH), N(A_LSEARCH),
    N(A_RSEARCH), N(A_MOL_LABEL), N(B_MOL_LABEL), N(A_EQUIL_CHARGE), N(A_PERIPHERAL), N(A_PICENTER), N(A_PSE_ROW), N(A_HASH),
    N(A_HASHX), N(A_HASHS), N(A_HASHSX), N(B_HASH), N(B_HASHS), N(M_HASH), N(M_HASHX), N(M_HASHS),
    N(M_HASHSX), N(E_HASH), N(E_HASHX), N(E_HASHS), N(E_HASHSX), N(E_HGRPOP_A), N(E_HGRPOP_AX), N(E_HGRPOP_AS),
    N(E_HGRPOP_ASX), N(E_HGRPOP_B), N(E_HGRPOP_BS), N(E_HGRPOP_M), N(E_HGRPOP_MX), N(E_HGRPOP_MS), N(E_HGRPOP_MSX), N(E_NAHASH),
    N(E_NAHASHS), N(E_NAHASHX), N(E_NAHASHSX), N(E_NBHASH), N(E_NBHASHS), N(E_NMHASH), N(E_NMHASHS), N(E_NMHASHX),
    N(E_NMHASHSX), N(A_HGROUP), N(A_HGROUPS), N(A_HGROUPX), N(A_HGROUPSX), N(B_HGROUP), N(B_HGROUPS), N(M_HGROUP),
    N(M_HGROUPS), N(M_HGROUPX), N(M_HGROUPSX), N(B_PERIPHERAL), N(A_FREE_VALENCE), N(A_HASHSTEREO), N(B_HASHSTEREO), N(A_ALLENE),
    N(A_POSS_STEREO), N(B_POSS_STEREO), N(E_COMMENT), N(E_CAS), N(E_BEILSTEIN), N(E_LITREF), N(E_PHASE), N(E_CATALOG),
    N(M_HASHY), N(E_HASHY), N(M_HGROUPY), N(M_HGROUPSY), N(E_HASHSY), N(M_HASHSY), N(A_HASHZ), N(A_HGROUPZ),
    N(M_HASHZ), N(M_HGROUPZ), N(M_HASHS2Y), N(E_HGRPOP_AZ), N(A_JSTDATA), N(E_JSTDATA), N(M_HGROUPS2Y), N(E_GRAPHICS_TEXT),
    N(A_UNDEF_FLOAT1), N(A_UNDEF_FLOAT2), N(B_BSEARCH), N(B_RSEARCH), N(A_BONDORDER_COUNT), N(R_LABEL), N(A_SEARCHINFO), N(A_SUPERSTR),
    N(M_NORM_NATOMS), N(E_NRINGS), N(R_SIZE), N(E_NSSSR), N(E_NESSR), N(A_RING_COUNT), N(B_RING_COUNT), N(R_INSATURATED),
    N(R_HETERO), N(R_ATOMS), N(R_BONDS), N(R_TYPE), N(A_RINGS), N(B_RINGS), N(A_ARORING_COUNT), N(R_AROMATIC),
    N(R_SYSTEM), N(E_NENVELOPE), N(A_SPIRO), N(B_ARORING_COUNT), N(B_DIHEDRAL), N(B_TORSION), N(A_WEIGHT), N(B_LENGTH),
    N(E_CENTER), N(M_CENTER), N(M_XYZEXTENT), N(A_RACEMAT), N(B_RACEMAT), N(B_COLOR), N(M_MOL_NUMBER), N(R_MOL_NUMBER),
    N(E_SMILES), N(M_XYEXTENT), N(E_METHOD), N(A_TEXTLABEL), N(E_ENERGY), N(E_DBASE), N(B_ISALPHAARO), N(E_SCREEN),
    N(E_CHIRAL), N(B_ISAROMATIC), N(A_ISAROMATIC), N(E_HASHS2Y), N(A_RESIDUE), N(M_HGRPOP_A), N(M_HGRPOP_AS), N(A_SHIELDING),
    N(E_OWNER), N(E_ACCESS), N(M_POINTGROUP), N(M_CHARACTER), N(A_DISTANCE), N(A_SHIELD_TENSOR), N(B_BONDSTR), N(B_RINGSIZE),
    N(S_LABEL), N(P_LABEL), N(G_LABEL), N(S_MOL_NUMBER), N(P_MOL_NUMBER), N(G_MOL_NUMBER), N(E_GEOOPT_METHD), N(E_NMRSIGMA_METHD),
    N(E_UVSPECTRUM), N(A_MAPPING), N(E_GROUP), N(B_TEXTLABEL), N(A_INAMIDE), N(A_BABEL_TYPE), N(E_CONNECTIVITY),
};
#undef N

// Looks up each row by id and by name and requires the same pointer from both, then checks that
// id, registry number and table position agree.
TEST(BuiltinDefinitions, EveryIdNameAndClass) {
    // The row count has to equal the highest id checked at the end of this test, so a new built-in
    // needs a row here and a change to both figures.
    ASSERT_EQ(std::size(kBuiltins), 239u);
    // Indexed by the attachment class of the definition. The eight expected totals below add up to
    // 239, the number of rows, so no built-in can have landed in the remaining four slots.
    int per_class[12] = {0};
    for (const Builtin &b : kBuiltins) {
        SCOPED_TRACE(b.name);
        PropStaticP ps = TSgetPropDefinition(b.id, 0);
        ASSERT_NE(ps, nullptr);
        EXPECT_EQ(ps->pid, b.id);
        EXPECT_STREQ(ps->bio.name, b.name);
        EXPECT_EQ(find(b.name), ps);
        EXPECT_EQ(ps->bio.regid, static_cast<int32_t>(b.id));
        EXPECT_EQ(ps->instance, 1);
        EXPECT_EQ(ps->pbuiltin, 1);
        EXPECT_TRUE(ps->pstatus & PSTAT_STATIC);
        // The class stored in the definition has to agree with the one derived from the name's
        // prefix, for example P_ATOM for "A_XY".
        EXPECT_EQ(static_cast<int>(ps->pattach), TSgetAttachmentFromName(b.name));
        // Ids count from 1 and the table from 0, so id 50 is at propdata[49] and id 239 at
        // propdata[238].
        EXPECT_EQ(ps, &propdata[b.id - 1]);
        per_class[ps->pattach]++;
    }
    // ensemble, molecule, atom, bond, ring, sigma, pi, group
    const int expected[] = {71, 34, 83, 35, 10, 2, 2, 2};
    for (int c = 0; c < 8; c++) EXPECT_EQ(per_class[c], expected[c]) << "class " << c;
    // This holds only while no copy or synthetic definition has been made, since each of those
    // takes the next id. The test therefore has to run before the look-up tests that create
    // definitions.
    EXPECT_EQ(globcontrol.prop_db.maxpid, 239u);
    // The table has one more entry behind the last definition, marked by id 0. It is not part of
    // the linked list, which ends at propdata[238].
    EXPECT_EQ(propdata[239].pid, 0u);
    EXPECT_EQ(propdata[0].prev, nullptr);
    EXPECT_EQ(propdata[238].next, nullptr);
}

// Compares the whole flag word for equality, so an unexpected extra flag fails just as a missing
// one does.
TEST(BuiltinDefinitions, StartUpFlagsAndSettings) {
    const uint32_t tp = PFLAG_TRUSTED | PFLAG_PORTABLE;
    // Common value for the label properties. It already includes tp, so their rows need not add
    // the trusted and portable flags.
    const uint32_t key = PFLAG_KEY | PFLAG_FORCEEXPORT | PFLAG_AUTOBACKUP | tp;
    struct Case {
        uint32_t id;
        uint32_t flags;
        int timeout;
    } cases[] = {
        {E_IDENT, tp | PFLAG_EXPORT, 0},
        {A_FLAGS, tp | PFLAG_EXPORT, 0},
        {E_GRAPHICS_TEXT, tp | PFLAG_EXPORT, 0},
        {A_TYPE, tp | PFLAG_FORCEEXPORT | PFLAG_EXPANDPRIORITY, 0},
        {R_TYPE, tp | PFLAG_FORCEEXPORT, 0},
        {A_SHELLELECTRONS, tp | PFLAG_EXPANDPRIORITY, 0},
        {A_SYMBOL, tp | PFLAG_EXPANDPRIORITY, 0},
        {A_XY, PFLAG_PORTABLE | PFLAG_EXPORT | PFLAG_EXPANDPRIORITY, 5},
        {A_XYZ, PFLAG_EXPORT, 60},
        {E_SMILES, 0, 0},
        {E_UVSPECTRUM, tp | PFLAG_MULTI, 0},
        {E_HISTORY, tp, 0},
        {A_LABEL, key, 0},
        {B_LABEL, key | PFLAG_FORCEEXPORT, 0},
        {M_LABEL, key, 0},
        {G_LABEL, key, 0},
    };
    for (const Case &c : cases) {
        PropStaticP ps = TSgetPropDefinition(c.id, 0);
        ASSERT_NE(ps, nullptr);
        EXPECT_EQ(ps->pflags, c.flags) << ps->bio.name;
        EXPECT_EQ(ps->ptimeout, c.timeout) << ps->bio.name;
    }
    EXPECT_STREQ(TSgetPropDefinition(A_XYZ, 0)->mfuncname, "TSmerge3Dcoords");
    EXPECT_STREQ(TSgetPropDefinition(E_SMILES, 0)->parameters, "usearo 0");
    EXPECT_NE(TSgetPropDefinition(E_IDENT, 0)->purl, nullptr);
}

// Spot checks on rows that between them use different function types, value types, defaults and
// invalidation modes.
TEST(BuiltinDefinitions, TellingRows) {
    PropStaticP ident = TSgetPropDefinition(E_IDENT, 0);
    EXPECT_STREQ(ident->pkey, "IDENT");
    EXPECT_EQ(ident->pvtype, P_STRING);
    EXPECT_STREQ(ident->pdefault, "???");
    EXPECT_STREQ(ident->pmagic, "???");
    EXPECT_EQ(ident->outputmode, P_OUT_YES);
    EXPECT_EQ(ident->outputlevel, 4);
    EXPECT_EQ(ident->pftype, PF_NONE);

    PropStaticP xy = TSgetPropDefinition(A_XY, 0);
    EXPECT_EQ(xy->pvtype, P_FPAIR);
    EXPECT_EQ(xy->pftype, PF_C);
    EXPECT_STREQ(xy->pfuncname, "get_2dcoord");
    EXPECT_STREQ(xy->mfuncname, "merge_2dcoord");
    EXPECT_NE(xy->pfunc, nullptr);

    PropStaticP xyz = TSgetPropDefinition(A_XYZ, 0);
    EXPECT_EQ(xyz->pftype, PF_DYNC);
    EXPECT_STREQ(xyz->pfuncofile, "mod_velund");
    EXPECT_EQ(xyz->pinvalmode, 7u);
    EXPECT_STREQ(xyz->pdefault, "3:123456.0");
    // The dependency list is resolved into ids at start-up.
    ASSERT_EQ(xyz->ndep, 5);
    // The order of the list is kept: index 0 is the first dependency and index 4 the last of the
    // five.
    EXPECT_EQ(xyz->deps[0], static_cast<uint32_t>(A_ELEMENT));
    EXPECT_EQ(xyz->deps[4], static_cast<uint32_t>(A_FREE_ELECTRONS));

    PropStaticP cas = TSgetPropDefinition(E_CAS, 0);
    EXPECT_EQ(cas->pftype, PF_TCLSCRIPT);
    EXPECT_STREQ(cas->vfuncname, "verify_cas");
    EXPECT_EQ(cas->pinvalmode, 15u);
    EXPECT_EQ(TSgetPropDefinition(E_SCREEN, 0)->pinvalmode, 0x1203u);
    EXPECT_EQ(TSgetPropDefinition(E_HISTORY, 0)->pvtype, P_COMPOUND);
    EXPECT_STREQ(TSgetPropDefinition(E_FILE, 0)->pkey, "FILEINFO");

    // Six bond properties have a width of 2. All other built-ins must have 1, so the loop runs
    // over the full table and not just over the exceptions.
    for (const Builtin &b : kBuiltins) {
        const bool two = b.id == B_SEQ_NUMBER || b.id == B_ATOMS || b.id == B_HASH || b.id == B_HASHS ||
                         b.id == B_HGROUP || b.id == B_HGROUPS;
        EXPECT_EQ(TSgetPropDefinition(b.id, 0)->pwidth, two ? 2 : 1) << b.name;
    }
}

// Finds a definition that names a compiled function with no implementation in the binding table,
// then checks that calling it reports failure and that it does not count as computable.
TEST(BuiltinDefinitions, FunctionsNotYetInTheLibraryFailWhenCalled) {
    /* a definition whose compiled function the library does not hold yet, if any is left */
    PropStaticP missing = nullptr;
    // The binding table ends at an entry with a null name. Bindings with a function are passed
    // over, and the search stops at the first definition that uses one without.
    for (const PropFuncBinding *b = propdata_functions; b->name && !missing; b++) {
        if (b->func) continue;
        // Id 1 is the head of the definition list, so following next from there visits the
        // built-ins in table order.
        for (PropStaticP ps = TSgetPropDefinition(1, 0); ps && !missing; ps = ps->next)
            if (ps->pfuncname && !strcmp(ps->pfuncname, b->name)) missing = ps;
    }
    // Also reached when a binding lacks its function but no definition refers to it, because
    // missing is set only by a matching definition.
    if (!missing) GTEST_SKIP() << "every compiled function is in the library";
    // The pointer must be set even though the binding has no function: callers can call through it
    // and get 0 back instead of jumping through null.
    ASSERT_NE(missing->pfunc, nullptr);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    pac.ps = missing;
    EXPECT_EQ(missing->pfunc(&pac), 0);
    // A non-null pfunc is thus not enough to tell whether a property can be computed; ask
    // TSpropIsComputable.
    EXPECT_EQ(TSpropIsComputable(missing), 0);
}

// ---- Look-up paths ----

struct LookupCase {
    const char *name;
    // Passed on as the autoload argument; 1 permits a call of the hook if one is installed.
    int autoload;
    uint32_t expect_id;  // 0: no definition
};

// One table for the accepted spellings and the refused ones. None of the rows may create a
// definition: each yields an existing built-in or null, so suffixes that would make a copy are
// tested elsewhere.
TEST(Lookup, ByIdNameKeyRegistryNumberAndInstance) {
    const LookupCase cases[] = {
        {"A_XY", 0, A_XY},
        {"a_xy", 0, A_XY},            // names compare without regard to case
        {"IDENT", 0, E_IDENT},        // the key
        {"fileinfo", 0, E_FILE},
        {"?A_XY", 0, A_XY},           // a leading "?" is dropped
        {"A_XY#50", 0, A_XY},         // registry number
        {"#51", 0, A_XYZ},
        {"140", 0, E_CAS},            // a bare registry number
        {"E_FILE(NAME)", 0, E_FILE},  // a field in parentheses
        {"A_XY:1", 0, A_XY},          // instance 1
        {"A_XY/1", 0, A_XY},          // the first numbered copy is the definition itself
        {"A_XY:2", 0, 0},             // no second instance
        {"A_XY/0", 0, 0},
        {"A_XY/", 0, 0},
        {"A_XY/x", 0, 0},
        {"A_NO_SUCH_THING", 0, 0},
        {"A_NO_SUCH_THING", 1, 0},    // no hook installed
        {"", 0, 0},
        {"Q_*UNKNOWN", 0, 0},         // synthetic name of an unknown class
        {"XYZ*", 0, 0},
    };
    for (const LookupCase &c : cases) {
        PropStaticP ps = find(c.name, c.autoload);
        if (c.expect_id == 0) {
            EXPECT_EQ(ps, nullptr) << c.name;
        } else {
            ASSERT_NE(ps, nullptr) << c.name;
            EXPECT_EQ(ps->pid, c.expect_id) << c.name;
        }
    }
    // Ids start at 1, so 0 is free to mean that there is no property.
    EXPECT_EQ(TSgetPropDefinition(0, 0), nullptr);
    EXPECT_EQ(TSgetPropDefinition(A_XY, 0)->pid, static_cast<uint32_t>(A_XY));
}

// The suffix "%" names a backup copy. The first look-up creates it under a new id, and later ones
// by name or by id must return the same definition.
TEST(Lookup, BackupCopyIsMadeOnceWithFreshIdAndNoFunction) {
    PropStaticP base = TSgetPropDefinition(A_XY, 0);
    // Taken before the first look-up of "A_XY%". Had an earlier test already made this copy, its
    // id would not be before + 1 and the checks below would fail.
    uint32_t before = globcontrol.prop_db.maxpid;
    PropStaticP backup = find("A_XY%");
    ASSERT_NE(backup, nullptr);
    EXPECT_NE(backup, base);
    EXPECT_STREQ(backup->bio.name, "A_XY%");
    EXPECT_EQ(backup->pid, before + 1);
    EXPECT_EQ(globcontrol.prop_db.maxpid, before + 1);
    EXPECT_EQ(backup->pftype, PF_NONE);
    EXPECT_EQ(backup->outputmode, P_OUT_NO);
    // Registry number and instance are inherited from the base, so they do not tell the copy from
    // the original; the name and the id do.
    EXPECT_EQ(backup->bio.regid, base->bio.regid);
    EXPECT_EQ(backup->instance, base->instance);
    EXPECT_FALSE(backup->pflags & PFLAG_MULTI);
    EXPECT_EQ(backup->pvtype, base->pvtype);
    EXPECT_EQ(find("A_XY%"), backup);                       // from the name cache
    EXPECT_EQ(TSgetPropDefinition(backup->pid, 0), backup);  // and by its id
    // Leads from a copy back to its original, and returns an original unchanged, so it can be
    // called without first testing which of the two is at hand.
    EXPECT_EQ(TSgetBasePropertyDescriptor(backup), base);
    EXPECT_EQ(TSgetBasePropertyDescriptor(base), base);
    // Repeated look-ups by name, by id and through the base must not have registered a second
    // copy.
    EXPECT_EQ(globcontrol.prop_db.maxpid, before + 1);

    // A copy of a definition with a bound function is not computable.
    PropStaticP computed = TScreatePropDefinition(reinterpret_cast<PropCode>("E_COMPUTED"), 3, nullptr);
    ASSERT_NE(computed, nullptr);
    computed->pftype = PF_C;
    // A lambda without captures converts to a plain function pointer, which is what pfunc holds.
    computed->pfunc = [](PropAccess *) { return 1; };
    // Establishes that the original counts as computable, so the 0 expected for its backup can
    // only come from the copying.
    ASSERT_EQ(TSpropIsComputable(computed), 1);
    PropStaticP computed_backup = find("E_COMPUTED%");
    ASSERT_NE(computed_backup, nullptr);
    EXPECT_EQ(computed_backup->pfunc, nullptr);
    EXPECT_EQ(TSpropIsComputable(computed_backup), 0);
}

// A suffix "/n" with n of 2 or more creates a further copy for a property that can be held several
// times. Unlike a backup it gets PFLAG_MULTI and keeps the output mode of its base.
TEST(Lookup, NumberedCopiesAreMulti) {
    PropStaticP base = TSgetPropDefinition(B_ORDER, 0);
    PropStaticP second = find("B_ORDER/2");
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->bio.name, "B_ORDER/2");
    EXPECT_TRUE(second->pflags & PFLAG_MULTI);
    EXPECT_EQ(second->pftype, PF_NONE);
    EXPECT_EQ(second->outputmode, base->outputmode);
    PropStaticP third = find("B_ORDER/3");
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, second);
    // Consecutive ids show that making "/3" registers one definition and nothing besides. No other
    // look-up that creates something may be put between the two.
    EXPECT_EQ(third->pid, second->pid + 1);
    EXPECT_EQ(find("B_ORDER/2"), second);
    // The base of a numbered copy is the plain definition, not the copy numbered before it.
    EXPECT_EQ(TSgetBasePropertyDescriptor(third), base);
    // "%" together with "/1" names the backup copy, made once whichever name comes first.
    PropStaticP backup = find("B_ORDER/1%");
    ASSERT_NE(backup, nullptr);
    // "/1" stands for the definition itself, so it drops out of the name and "B_ORDER/1%" becomes
    // "B_ORDER%".
    EXPECT_STREQ(backup->bio.name, "B_ORDER%");
    EXPECT_EQ(find("B_ORDER%"), backup);
    // The same pair of names in the opposite order, on a property whose backup has not been made
    // yet in this test.
    PropStaticP type_backup = find("B_TYPE%");
    ASSERT_NE(type_backup, nullptr);
    EXPECT_EQ(find("B_TYPE/1%"), type_backup);
}

// A "*" after a known class prefix creates a string property on demand. The prefix decides the
// attachment: "E_" gives P_ENS and "A_" gives P_ATOM.
TEST(Lookup, SyntheticNames) {
    PropStaticP ps = find("E_*REMARK");
    ASSERT_NE(ps, nullptr);
    EXPECT_STREQ(ps->bio.name, "E_*REMARK");
    EXPECT_EQ(ps->pattach, P_ENS);
    EXPECT_EQ(ps->pvtype, P_STRING);
    EXPECT_TRUE(ps->pflags & PFLAG_SYNTHETIC);
    EXPECT_STREQ(ps->bio.author, "SYNTHETIC");
    EXPECT_NE(ps->bio.email, nullptr);
    EXPECT_EQ(find("E_*REMARK"), ps);
    PropStaticP atom = find("A_*NOTE");
    ASSERT_NE(atom, nullptr);
    EXPECT_EQ(atom->pattach, P_ATOM);
    // A backup name of a synthetic property makes the property and then its backup copy.
    PropStaticP backup = find("M_*TAG%");
    ASSERT_NE(backup, nullptr);
    EXPECT_STREQ(backup->bio.name, "M_*TAG%");
    PropStaticP base = find("M_*TAG");
    ASSERT_NE(base, nullptr);
    EXPECT_NE(base, backup);
    EXPECT_TRUE(base->pflags & PFLAG_SYNTHETIC);
    // The backup refers to the synthetic definition that the same look-up had to make first.
    EXPECT_EQ(TSgetBasePropertyDescriptor(backup), base);
}

TEST(Lookup, SyntheticNameWithInstanceIsMadeOnce) {
    // The definition carries the requested instance, so later look-ups of the same text find it
    // again even after the name cache has moved on.
    uint32_t before = globcontrol.prop_db.maxpid;
    PropStaticP ps = find("E_*NOTE:2");
    ASSERT_NE(ps, nullptr);
    // The instance is taken off the text and stored in its own field, so the name holds no ":2".
    EXPECT_STREQ(ps->bio.name, "E_*NOTE");
    EXPECT_EQ(ps->instance, 2);
    char name[16];
    // Forty different names, "A_*N00" to "A_*N39", are looked up to push the entry of "E_*NOTE:2"
    // out of the name cache. Each makes one definition.
    for (int i = 0; i < 40; i++) {
        snprintf(name, sizeof name, "A_*N%02d", i);
        ASSERT_NE(find(name), nullptr);
    }
    EXPECT_EQ(find("E_*NOTE:2"), ps);
    // Without an instance in the text, the one definition of that name is found although its
    // instance is 2.
    EXPECT_EQ(find("E_*NOTE"), ps);
    // One definition for "E_*NOTE" and forty for the loop make 41. The two look-ups just above
    // must add none.
    EXPECT_EQ(globcontrol.prop_db.maxpid, before + 41);
}

// The names the hook was asked for, in call order. The text is copied into a std::string, so a
// later change of the caller's buffer does not affect it.
std::vector<std::string> hook_calls;
// What test_hook returns; null makes the hook report that it has nothing under the name.
PropStaticP hook_result = nullptr;
// Records the request and hands back a prepared definition, so a test can check both whether the
// hook was asked and what the look-up does with the answer.
PropStaticP test_hook(const char *name) {
    hook_calls.emplace_back(name);
    return hook_result;
}

// The hook is consulted only when the caller permits it and the registry has no match. Its answer
// is used as the base even though it is registered under a different name.
TEST(Lookup, AutoloadHook) {
    PropStaticP loaded = TScreatePropDefinition(reinterpret_cast<PropCode>("A_LOADED"), 3, nullptr);
    ASSERT_NE(loaded, nullptr);
    // Registered under another name, so that only the hook can find it by "A_FROMHOOK".
    globcontrol.prop_autoload_func = test_hook;
    hook_result = loaded;
    hook_calls.clear();

    EXPECT_EQ(find("A_FROMHOOK", 0), nullptr);
    EXPECT_TRUE(hook_calls.empty());

    // The look-up returns the hook's definition as it is, without comparing its name "A_LOADED"
    // with the requested one.
    EXPECT_EQ(find("A_FROMHOOK", 1), loaded);
    ASSERT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(hook_calls[0], "A_FROMHOOK");

    // The suffix is removed before the hook is asked and then applied to its result, so the
    // outcome is a new numbered copy of loaded. The hook is called once for this, which brings the
    // total to two.
    PropStaticP copy = find("A_FROMHOOK/2", 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, loaded);
    EXPECT_TRUE(copy->pflags & PFLAG_MULTI);
    ASSERT_EQ(hook_calls.size(), 2u);
    EXPECT_EQ(hook_calls[1], "A_FROMHOOK");  // the hook is asked for the base name

    hook_result = nullptr;
    EXPECT_EQ(find("A_NOWHERE", 1), nullptr);
    EXPECT_EQ(hook_calls.back(), "A_NOWHERE");
    // The hook is global state. Left installed, it would be called by later look-ups that permit
    // autoloading.
    globcontrol.prop_autoload_func = nullptr;
}

// Drops a cached definition by its pointer and checks that the cache forgets it while the registry
// keeps it.
TEST(Lookup, NameCacheEntriesAreDroppedAndReused) {
    PropStaticP copy = find("A_ELEMENT%");
    ASSERT_NE(copy, nullptr);
    // Stays at -1 if the preceding look-up left no cache entry, which the assertion below catches
    // before the value is used as an index.
    int entry = -1;
    for (int i = 0; i < PROP_NAMECACHE; i++)
        if (globcontrol.prop_db.tcache[i].ps == copy) entry = i;
    ASSERT_GE(entry, 0);
    TSinvalidatePnameCacheEntry(&globcontrol.prop_db, nullptr, copy);
    for (const PropNameCache &e : globcontrol.prop_db.tcache) EXPECT_NE(e.ps, copy);
    EXPECT_EQ(globcontrol.prop_db.tcache[entry].name, nullptr);
    // The cache position moves to the slot just emptied, so the gap is the next one to be filled.
    EXPECT_EQ(globcontrol.prop_db.tcacheptr, entry);
    EXPECT_EQ(find("A_ELEMENT%"), copy);  // still found by the list walk
}

// Look-ups are asked again and again with the same texts; what they find follows the text at the
// address and every change of the registry: a definition deleted and made again, an alias.
TEST(Lookup, RepeatedLookUpsFollowTheTextAndTheRegistry) {
    char name[32];
    strcpy(name, "A_XY");
    EXPECT_EQ(find(name)->pid, static_cast<uint32_t>(A_XY));
    EXPECT_EQ(find(name)->pid, static_cast<uint32_t>(A_XY));
    // The buffer keeps its address while its text changes. A look-up that remembered the address
    // alone would still answer A_XY here.
    strcpy(name, "A_XYZ");
    EXPECT_EQ(find(name)->pid, static_cast<uint32_t>(A_XYZ));

    // One pointer is used for all look-ups of this name, so address and text both stay the same
    // while the registry changes underneath.
    const char *const repeated = "A_REPEATED";
    PropStaticP first = TScreatePropDefinition(reinterpret_cast<PropCode>(repeated), 3, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(find(repeated), first);
    EXPECT_EQ(find(repeated), first);
    ASSERT_EQ(TSdeletePropDefinition(reinterpret_cast<PropCode>(repeated), nullptr), 1);
    // A remembered result must not outlive the definition; otherwise this would return a pointer
    // to something already deleted.
    EXPECT_EQ(find(repeated), nullptr);
    PropStaticP second = TScreatePropDefinition(reinterpret_cast<PropCode>(repeated), 3, nullptr);
    ASSERT_NE(second, nullptr);
    // Comparing second with first would prove nothing, since an allocator may hand out a released
    // address again.
    EXPECT_EQ(find(repeated), second);
    ASSERT_EQ(TScreatePropAlias(&globcontrol.prop_db, &globcontrol.alias, "A_REPEATEDX", A_XY), 1);
    const char *const alias = "A_REPEATEDX";
    EXPECT_EQ(find(alias)->pid, static_cast<uint32_t>(A_XY));
    // The target may be given as an id or as a name. Re-creating the alias has to replace what the
    // look-up just above may have remembered.
    ASSERT_EQ(TScreatePropAlias(&globcontrol.prop_db, &globcontrol.alias, "A_REPEATEDX", reinterpret_cast<PropCode>("A_XYZ")), 1);
    EXPECT_EQ(find(alias)->pid, static_cast<uint32_t>(A_XYZ));
    ASSERT_EQ(TSdeletePropAlias(&globcontrol.prop_db, &globcontrol.alias, "A_REPEATEDX"), 1);
    EXPECT_EQ(find(alias), nullptr);
    TSdeletePropDefinition(reinterpret_cast<PropCode>(repeated), nullptr);
}

// Case and an instance in the text are ignored: "a_xy:3" still gives 1, the highest instance that
// exists, not 3. An unknown name gives -1.
TEST(Lookup, HighestInstance) {
    EXPECT_EQ(TSgetHighestPropDefinitionInstance("A_XY"), 1);
    EXPECT_EQ(TSgetHighestPropDefinitionInstance("a_xy:3"), 1);
    EXPECT_EQ(TSgetHighestPropDefinitionInstance("A_NONE_OF_THESE"), -1);
}

// ---- Name syntax helpers ----

TEST(NameSyntax, ClassPrefixes) {
    const struct {
        const char *name;
        int cls;
    } cases[] = {{"E_NAME", P_ENS},   {"M_X", P_MOL},     {"A_XY", P_ATOM},  {"B_ORDER", P_BOND},
                 {"R_SIZE", P_RING},  {"S_L", P_SIGMA},   {"P_L", P_PI},     {"G_L", P_GROUP},
                 {"X_R", P_REACTION}, {"D_Q", P_DATASET}, {"F_F", P_FILEDATA}, {"K_S", P_SPHERE},
                 {"Q_XY", -1},        {"AXY", -1},        {"AB_XY", -1},     {"_XY", -1}};
    for (const auto &c : cases) EXPECT_EQ(TSgetAttachmentFromName(c.name), c.cls) << c.name;
    EXPECT_EQ(TScheckPropnameVsAttachment("A_FOO", P_ATOM), 1);
    EXPECT_EQ(TScheckPropnameVsAttachment("E_FOO", P_ATOM), 0);
    // Both sides are -1 here, yet the answer is 0: an unknown prefix does not match an unknown
    // class, so a bare comparison of the two values would be wrong.
    EXPECT_EQ(TScheckPropnameVsAttachment("Q_FOO", -1), 0);
}

// Judges the spelling alone; "A_FOO"-like words need not be registered. Lower case is refused
// outside parentheses although look-ups accept it, a space passes but a tab does not, and
// parentheses must form a pair in the right order.
TEST(NameSyntax, LooksLikeProperty) {
    const struct {
        const char *word;
        int yes;
    } cases[] = {{"A_XY", 1},      {"E_FILE(NAME)", 1}, {"A_X Y", 1},   {"A_", 0},      {"AXY", 0},
                 {"Q_XY", 0},      {"A_xy", 0},         {"A_XY(", 0},   {"A_XY)", 0},   {"A_XY)(", 0},
                 {"A_XY(name)", 1}, {"A_X\tY", 0},       {"B_ORDER%", 1}, {"A_XY/2", 1}};
    for (const auto &c : cases) EXPECT_EQ(TSlooksLikeProperty(c.word), c.yes) << c.word;
}

// Extracts the text between the first "(" and the last ")", which is why the inner pair in "A(B)C"
// survives.
TEST(NameSyntax, Subfield) {
    char buf[8];
    EXPECT_STREQ(TSpropSubfield(buf, "E_FILE(NAME)", sizeof buf), "NAME");
    EXPECT_STREQ(TSpropSubfield(buf, "E_X(A(B)C)", sizeof buf), "A(B)C");
    // Eight bytes hold seven characters and the terminating null, so ten letters are cut to
    // "ABCDEFG".
    EXPECT_STREQ(TSpropSubfield(buf, "E_X(ABCDEFGHIJ)", sizeof buf), "ABCDEFG");
    EXPECT_EQ(TSpropSubfield(buf, "E_FILE", sizeof buf), nullptr);
    // A name without a field also empties the buffer, so the text of the previous call cannot be
    // mistaken for a result.
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(TSpropSubfield(buf, "E_X)(", sizeof buf), nullptr);
}

TEST(NameSyntax, KeysAndHashes) {
    PropStaticP ps = TSallocatePropDefinition(nullptr, 1);
    ASSERT_NE(ps, nullptr);
    strrpl(&ps->bio.name, "A_SOMETHING");
    // With no key set, the key is made from the name without its class prefix, stored in pkey, and
    // its hash returned.
    uint32_t h = guess_key(ps);
    EXPECT_STREQ(ps->pkey, "SOMETHING");
    EXPECT_EQ(h, strhash("SOMETHING", 1, 32));
    strrpl(&ps->pkey, "MINE");
    TSupdatePropDescription(ps);
    // An existing key is kept instead of being guessed again. Its hash equals that of the
    // lower-case spelling, so keys match without regard to case.
    EXPECT_EQ(guess_key(ps), strhash("mine", 1, 32));
    EXPECT_STREQ(ps->pkey, "MINE");
    TSfreePropDefinition(ps);
}

TEST(Computability, ByFunctionType) {
    EXPECT_EQ(TSpropIsComputable(TSgetPropDefinition(E_IDENT, 0)), 0);
    EXPECT_EQ(TSpropIsComputable(TSgetPropDefinition(E_CAS, 0)), 1);
    EXPECT_EQ(TSpropIsComputable(TSgetPropDefinition(A_XYZ, 0)), 1);
    EXPECT_EQ(TSpropComputedByScript(TSgetPropDefinition(E_SCREEN, 0)), 1);
    EXPECT_EQ(TSpropComputedByScript(TSgetPropDefinition(A_XY, 0)), 0);
    // Gives the property that numbers the objects of the same class: atoms for A_XY, bonds for
    // B_ORDER. An ensemble property has none and yields 0.
    EXPECT_EQ(TSpropertyArrayAccessCode(TSgetPropDefinition(A_XY, 0)), static_cast<PropCode>(A_SEQ_NUMBER));
    EXPECT_EQ(TSpropertyArrayAccessCode(TSgetPropDefinition(B_ORDER, 0)), static_cast<PropCode>(B_SEQ_NUMBER));
    EXPECT_EQ(TSpropertyArrayAccessCode(TSgetPropDefinition(E_NAME, 0)), 0u);
}

// ---- Aliases ----

TEST(Aliases, CreateFindResolveDelete) {
    ASSERT_EQ(TScreatePropAlias(&globcontrol.prop_db, &globcontrol.alias, "A_MYXY", A_XY), 1);
    EXPECT_EQ(find("A_MYXY"), TSgetPropDefinition(A_XY, 0));
    EXPECT_GE(TSfindAlias(&globcontrol.prop_db, &globcontrol.alias, "A_MYXY"), 0);
    PropCode named = reinterpret_cast<PropCode>("A_XYZ");
    // A name that is no alias comes back as the very same code, so the result can be passed on
    // without checking whether anything was resolved.
    EXPECT_EQ(TSresolvePropertyAlias(&globcontrol.prop_db, &globcontrol.alias, named), named);
    EXPECT_EQ(TSresolvePropertyAlias(&globcontrol.prop_db, &globcontrol.alias, reinterpret_cast<PropCode>("A_MYXY")),
              static_cast<PropCode>(A_XY));
    // An id is never an alias.
    EXPECT_EQ(TSresolvePropertyAlias(&globcontrol.prop_db, &globcontrol.alias, A_XYZ), static_cast<PropCode>(A_XYZ));
    // The id is disguised as a pointer here. It has to be recognised as a number before it is read
    // as text, because 50 is not a readable address.
    EXPECT_EQ(TSfindAlias(&globcontrol.prop_db, &globcontrol.alias, reinterpret_cast<const char *>(static_cast<uintptr_t>(A_XY))), -1);

    // Another class's prefix, a bad name or an unknown target leave the list unchanged.
    int used = globcontrol.alias.used;
    EXPECT_EQ(TScreatePropAlias(&globcontrol.prop_db, &globcontrol.alias, "E_MYXY", A_XY), 0);
    EXPECT_EQ(TScreatePropAlias(&globcontrol.prop_db, &globcontrol.alias, "A_myxy", A_XY), 0);
    EXPECT_EQ(TScreatePropAlias(&globcontrol.prop_db, &globcontrol.alias, "A_OTHER", reinterpret_cast<PropCode>("A_NOT_THERE")), 0);
    EXPECT_EQ(globcontrol.alias.used, used);
    EXPECT_EQ(find("E_MYXY"), nullptr);

    // Re-creating an alias replaces its target.
    ASSERT_EQ(TScreatePropAlias(&globcontrol.prop_db, &globcontrol.alias, "A_MYXY", reinterpret_cast<PropCode>("A_XYZ")), 1);
    // The entry is overwritten in place; the count would rise by one if a second entry were added.
    EXPECT_EQ(globcontrol.alias.used, used);
    EXPECT_EQ(find("A_MYXY")->pid, static_cast<uint32_t>(A_XYZ));

    EXPECT_EQ(TSdeletePropAlias(&globcontrol.prop_db, &globcontrol.alias, "A_MYXY"), 1);
    EXPECT_EQ(TSdeletePropAlias(&globcontrol.prop_db, &globcontrol.alias, "A_MYXY"), 0);
    EXPECT_EQ(find("A_MYXY"), nullptr);
    // The count was taken while A_MYXY existed, so its removal leaves one less.
    EXPECT_EQ(globcontrol.alias.used, used - 1);
}

// Works on a list of its own, so the global aliases and their count stay untouched while entries
// are added and freed.
TEST(Aliases, GrowInStepsOfTwentyAndReuseFreeEntries) {
    PropAliasList list;
    TSinitPropAliasList(&list);
    char name[16];
    for (int i = 0; i < 20; i++) {
        // Numbers are turned into capital letters because an alias with lower case is refused. For
        // example i = 13 gives "B_ORDBD"; the twenty names run from AA to AJ and from BA to BJ.
        snprintf(name, sizeof name, "B_ORD%c%c", 'A' + i / 10, 'A' + i % 10);
        ASSERT_EQ(TScreatePropAlias(&globcontrol.prop_db, &list, name, B_ORDER), 1);
    }
    EXPECT_EQ(list.allocated, 20);
    ASSERT_EQ(TScreatePropAlias(&globcontrol.prop_db, &list, "B_TWENTYONE", B_TYPE), 1);
    EXPECT_EQ(list.allocated, 40);
    EXPECT_EQ(list.used, 21);
    // The new part of the array must be cleared, since a null aliasname is what marks an entry as
    // free.
    for (int i = 21; i < 40; i++) EXPECT_EQ(list.entries[i].aliasname, nullptr);
    // A freed entry in the middle is taken before the array grows again.
    EXPECT_EQ(TSdeletePropAlias(&globcontrol.prop_db, &list, "B_ORDAE"), 1);
    // "B_ORDAE" was made with i = 4, so its entry is index 4, which now comes before the free ones
    // from 21 upwards.
    EXPECT_EQ(TSfindFreeAliasSlot(&list), 4);

    // Deleting by target removes each alias of B_ORDER once.
    EXPECT_EQ(TSdeletePropAliasTo(&globcontrol.prop_db, &list, B_ORDER), 19);
    EXPECT_EQ(list.used, 1);
    EXPECT_EQ(TSdeletePropAliasTo(&globcontrol.prop_db, &list, B_ORDER), 0);
    EXPECT_EQ(TSresolvePropertyAlias(&globcontrol.prop_db, &list, reinterpret_cast<PropCode>("B_TWENTYONE")),
              static_cast<PropCode>(B_TYPE));
    // Runs to allocated and not to used: freed entries leave gaps, so with used at 1 the remaining
    // alias can still be far behind index 0.
    for (int i = 0; i < list.allocated; i++)
        if (list.entries[i].aliasname) TSfreePropAlias(&list, &list.entries[i]);
    EXPECT_EQ(list.used, 0);
    // Releasing the aliases does not release the array that held them; the list is a local object,
    // so the test frees it itself.
    free(list.entries);
}

// Last in this file: it starts the registry afresh.
TEST(StartUp, SecondStartUpReleasesWhatTheFirstMade) {
    // A backup copy and a synthetic definition make sure there is something to discard, even when
    // this test runs alone.
    ASSERT_NE(find("A_XY%"), nullptr);
    ASSERT_NE(find("E_*AGAIN"), nullptr);
    int with_deps = 0, with_fields = 0;
    for (PropStaticP ps = propdata; ps; ps = ps->next) {
        // Each comparison adds 0 or 1, so the totals count definitions, not single dependencies or
        // fields.
        with_deps += ps->ndep > 0;
        with_fields += ps->cpdinfo.nfields > 0;
    }
    // Without at least one of each kind, the equalities after the restart could hold as 0 against
    // 0 and prove nothing.
    ASSERT_GT(with_deps, 0);
    ASSERT_GT(with_fields, 0);
    // The dependency lists and compound field tables of the first start-up are released (the leak
    // check at exit sees them otherwise) and built again; made definitions are gone.
    ASSERT_EQ(TSinitPropDatabase(&globcontrol.prop_db, propdata), 1);
    int again = 0, fields_again = 0;
    for (PropStaticP ps = propdata; ps; ps = ps->next) {
        again += ps->ndep > 0;
        fields_again += ps->cpdinfo.nfields > 0;
    }
    // Equal totals show that the lists were built again for the same number of definitions,
    // neither lost nor left out.
    EXPECT_EQ(again, with_deps);
    EXPECT_EQ(fields_again, with_fields);
    // The id counter and the end of the list are back at the last built-in, so the next definition
    // made would get id 240.
    EXPECT_EQ(globcontrol.prop_db.maxpid, 239u);
    EXPECT_EQ(globcontrol.prop_db.pdatalast, &propdata[238]);
}

}  // namespace
