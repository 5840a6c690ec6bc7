/* The filter table: the built-in filters, slot management, conversion of value texts, lookup by
 * name, alias, registry number or slot number, filter lists of definitions, filter definition
 * files, numbered choices and the XDR form in which filters travel. */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "kvor.h"
#include "io/tsfile.h"
#include "io/tsxdr.h"

namespace {

// Keeps the process-wide filter table and fills, finds, converts, reads, writes and frees its
// slots. Built-ins are copied in during static initialisation with their operands as text;
// TSinitFilters later decodes those texts through the property definitions. Lookups return
// pointers into the table, so a filter is identified by its slot address and reusing a slot
// changes what holders of that pointer see. The OWNED flag says the texts are heap copies,
// CONVERTED says fv1 to fv3 hold decoded values. The file and XDR readers make a slot's texts
// owned before filling it and convert it afterwards.
struct BuiltinFilter {
    const char *name;
    const char *recog;
    PropAttachment attach;
    // Zero means the filter tests no property; TSconvertFilter then decodes no operands.
    uint32_t prop;
    PropFilterType op;
    PropFilterMode mode;
    // Operands stay text here because their type depends on the property: "normal" and "1" are
    // both decoded by the definition named in prop. Null in v2 or v3 means there is no such
    // operand.
    const char *v1, *v2, *v3;
};

// The array index is the slot number. kBuiltinScopes, the version choice in fill_builtin and
// lookups by number all depend on it, so inserting or moving a row means adjusting those too. Row
// order also settles ambiguous aliases: "hetero" stands in rows 21 and 64, and a lookup without a
// registry number returns the lower one.
constexpr BuiltinFilter kBuiltinFilters[FILTER_BUILTIN_COUNT] = {
    {"No Filter", "any,all,none", P_DATASET, 0, FILTER_NONE, FILTER_SIMPLE, nullptr, nullptr, nullptr},  /* 0 */
    {"Classic Atom", "aclassic,anormal,atom,anorm,normal", P_ATOM, A_TYPE, FILTER_EXACT, FILTER_SIMPLE, "normal", nullptr, nullptr},  /* 1 */
    {"Search Atom", "asearch", P_ATOM, A_TYPE, FILTER_EXACT, FILTER_SIMPLE, "search", nullptr, nullptr},  /* 2 */
    {"Classic/Search Atom", "astandard", P_ATOM, A_TYPE, FILTER_BITSET, FILTER_SIMPLE, "3", nullptr, nullptr},  /* 3 */
    {"Classic Bond", "bclassic,bnormal,bond", P_BOND, B_TYPE, FILTER_EXACT, FILTER_SIMPLE, "normal", nullptr, nullptr},  /* 4 */
    {"Dihedral Triple", "dihedral,dangle,3atom", P_BOND, B_TYPE, FILTER_EXACT, FILTER_SIMPLE, "dihedral", nullptr, nullptr},  /* 5 */
    {"Torsional Quartet", "torsional,tangle,4atom", P_BOND, B_TYPE, FILTER_EXACT, FILTER_SIMPLE, "torsional", nullptr, nullptr},  /* 6 */
    {"3D'able Atom", "a3d,spaceatom", P_ATOM, A_TYPE, FILTER_ALTERNATIVE, FILTER_SIMPLE, "normal", "3dpoint", nullptr},  /* 7 */
    {"Hydrogen Atom", "hydrogen,h", P_ATOM, A_ELEMENT, FILTER_EXACT, FILTER_SIMPLE, "1", nullptr, nullptr},  /* 8 */
    {"Carbon Atom", "carbon,c", P_ATOM, A_ELEMENT, FILTER_EXACT, FILTER_SIMPLE, "6", nullptr, nullptr},  /* 9 */
    {"Nitrogen Atom", "nitrogen,nitro,n", P_ATOM, A_ELEMENT, FILTER_EXACT, FILTER_SIMPLE, "7", nullptr, nullptr},  /* 10 */
    {"Oxygen Atom", "oxygen,oxy,o", P_ATOM, A_ELEMENT, FILTER_EXACT, FILTER_SIMPLE, "8", nullptr, nullptr},  /* 11 */
    {"Fluorine Atom", "fluorine,fluor,f", P_ATOM, A_ELEMENT, FILTER_EXACT, FILTER_SIMPLE, "9", nullptr, nullptr},  /* 12 */
    {"Silicon Atom", "silicon,si", P_ATOM, A_ELEMENT, FILTER_EXACT, FILTER_SIMPLE, "14", nullptr, nullptr},  /* 13 */
    {"Phosporus Atom", "phosphorus,phosphor,p", P_ATOM, A_ELEMENT, FILTER_EXACT, FILTER_SIMPLE, "15", nullptr, nullptr},  /* 14 */
    {"Sulfur Atom", "sulphur,sulfur,s", P_ATOM, A_ELEMENT, FILTER_EXACT, FILTER_SIMPLE, "16", nullptr, nullptr},  /* 15 */
    {"Chlorine Atom", "chlorine,chlor,cl", P_ATOM, A_ELEMENT, FILTER_EXACT, FILTER_SIMPLE, "17", nullptr, nullptr},  /* 16 */
    {"Bromine Atom", "bromine,brom,br", P_ATOM, A_ELEMENT, FILTER_EXACT, FILTER_SIMPLE, "35", nullptr, nullptr},  /* 17 */
    {"Iodine Atom", "iodine,iod,i", P_ATOM, A_ELEMENT, FILTER_EXACT, FILTER_SIMPLE, "53", nullptr, nullptr},  /* 18 */
    {"Non-hydrogen Atom", "nonhydrogen,nhydrogen,nonh,nh,non-h", P_ATOM, A_ELEMENT, FILTER_NOT, FILTER_SIMPLE, "1", nullptr, nullptr},  /* 19 */
    {"Non-carbon Atom", "noncarbon,ncarbon,nonc,nc,non-c", P_ATOM, A_ELEMENT, FILTER_NOT, FILTER_SIMPLE, "6", nullptr, nullptr},  /* 20 */
    {"Hetero Atom", "hetero,x,het", P_ATOM, A_ELEMENT, FILTER_NEITHER, FILTER_SIMPLE, "1", "6", nullptr},  /* 21 */
    {"Non-hetero Atom", "nonhetero,chatom,nhetero,nx,nonx,nonhet,nhet", P_ATOM, A_ELEMENT, FILTER_ALTERNATIVE, FILTER_SIMPLE, "1", "6", nullptr},  /* 22 */
    {"Superatom", "super,satom,superatom", P_ATOM, A_TYPE, FILTER_EXACT, FILTER_SIMPLE, "super", nullptr, nullptr},  /* 23 */
    {"Single Bond", "sbond,sb", P_BOND, B_ORDER, FILTER_EXACT, FILTER_SIMPLE, "1", nullptr, nullptr},  /* 24 */
    {"Multiple Bond", "mbond,mb,multibond", P_BOND, B_ORDER, FILTER_LARGER, FILTER_SIMPLE, "1", nullptr, nullptr},  /* 25 */
    {"Double Bond", "dbond,db,doublebond", P_BOND, B_ORDER, FILTER_EXACT, FILTER_SIMPLE, "2", nullptr, nullptr},  /* 26 */
    {"Triple Bond", "tbond,tb,triplebond", P_BOND, B_ORDER, FILTER_EXACT, FILTER_SIMPLE, "3", nullptr, nullptr},  /* 27 */
    {"C-C Bond", "ccbond,ccb,cc", P_BOND, A_ELEMENT, FILTER_EXACT, FILTER_ATOMS_ALL, "6", nullptr, nullptr},  /* 28 */
    {"X-X Bond", "xxbond,xxb,heterohetero,xx", P_BOND, A_ELEMENT, FILTER_NEITHER, FILTER_ATOMS_ALL, "6", "1", nullptr},  /* 29 */
    {"C-H Bond", "chbond,chb,ch", P_BOND, A_ELEMENT, FILTER_ALTERNATIVE, FILTER_ATOMS_DIFF, "6", "1", nullptr},  /* 30 */
    {"C-X Bond", "cxbond,chetero,cxb,cx", P_BOND, A_ELEMENT, FILTER_NOT, FILTER_ATOMS_DIFF, "1", nullptr, "6"},  /* 31 */
    {"H-X Bond", "hxbond,xhbond,hhetero,hxb,hx", P_BOND, A_ELEMENT, FILTER_NOT, FILTER_ATOMS_DIFF, "6", nullptr, "1"},  /* 32 */
    {"Bond with C", "cbond,withc,cb", P_BOND, A_ELEMENT, FILTER_EXACT, FILTER_ATOMS_SOME, "6", nullptr, nullptr},  /* 33 */
    {"Bond with H", "hbond,withh,hb", P_BOND, A_ELEMENT, FILTER_EXACT, FILTER_ATOMS_SOME, "1", nullptr, nullptr},  /* 34 */
    {"Bond with X", "xbond,withx,withhetero,xb", P_BOND, A_ELEMENT, FILTER_NEITHER, FILTER_ATOMS_SOME, "1", "6", nullptr},  /* 35 */
    {"Bond without C", "nocbond,withoutc,nocb", P_BOND, A_ELEMENT, FILTER_NOT, FILTER_ATOMS_ALL, "6", nullptr, nullptr},  /* 36 */
    {"Bond without H", "nohbond,withouth,nohb", P_BOND, A_ELEMENT, FILTER_NOT, FILTER_ATOMS_ALL, "1", nullptr, nullptr},  /* 37 */
    {"Bond without X", "noxbond,withoutx,withouthetero,noxb", P_BOND, A_ELEMENT, FILTER_ALTERNATIVE, FILTER_ATOMS_ALL, "1", "6", nullptr},  /* 38 */
    {"Non-terminal bond", "nontermbond,nontermbd", P_BOND, A_TERMDIST, FILTER_LARGER, FILTER_ATOMS_ALL, "0", nullptr, nullptr},  /* 39 */
    {"Terminal Bond", "termbond,termbd", P_BOND, A_TERMDIST, FILTER_EXACT, FILTER_ATOMS_SOME, "0", nullptr, nullptr},  /* 40 */
    {"Functional Group", "group,g", P_BOND, B_TYPE, FILTER_EXACT, FILTER_SIMPLE, "128", nullptr, nullptr},  /* 41 */
    {"Classic Molecule", "mclassic", P_MOL, M_ATOM_RANGE, FILTER_LARGER, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 42 */
    {"Ringatom", "ringa,aring,ringat,ringatom,ra", P_ATOM, A_RING_COUNT, FILTER_LARGER, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 43 */
    {"Non-ringatom", "chainatom,chaina,nonringa,naring,nonringat,nonringatom,nra", P_ATOM, A_RING_COUNT, FILTER_EXACT, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 44 */
    {"Ringbond", "ringb,bring,ringbd,ringbond,rb", P_BOND, B_RING_COUNT, FILTER_LARGER, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 45 */
    {"Non-ringbond", "chainbond,chainb,nonringb,nbring,nonringbd,nonringbond,nrb", P_BOND, B_RING_COUNT, FILTER_EXACT, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 46 */
    {"Aromatic Atom", "aroat,aroatom,aa", P_ATOM, A_ARORING_COUNT, FILTER_LARGER, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 47 */
    {"Aromatic Bond", "arobd,arobond,ab", P_BOND, B_ARORING_COUNT, FILTER_LARGER, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 48 */
    {"Non-aromatic Atom", "naroat,naroatom,nonaroat,nonaroatom,nonaa,naa", P_ATOM, A_ARORING_COUNT, FILTER_EXACT, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 49 */
    {"Non-aromatic Bond", "narobd,narobond,nonarobd,nonarobond,nonab,nab", P_BOND, B_ARORING_COUNT, FILTER_EXACT, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 50 */
    {"SSSR Ring", "sssr", P_RING, R_TYPE, FILTER_BITSET, FILTER_SIMPLE, "sssr", nullptr, nullptr},  /* 51 */
    {"ESSSR Ring", "xsssr,esssr", P_RING, R_TYPE, FILTER_BITSET, FILTER_SIMPLE, "triple", nullptr, nullptr},  /* 52 */
    {"K Ring", "kring,k", P_RING, R_TYPE, FILTER_BITSET, FILTER_SIMPLE, "k", nullptr, nullptr},  /* 53 */
    {"Simple Ring", "noenv,noenvelope,simple", P_RING, R_TYPE, FILTER_BITUNSET, FILTER_SIMPLE, "envelope", nullptr, nullptr},  /* 54 */
    {"Envelope Ring", "env,envelope", P_RING, R_TYPE, FILTER_BITSET, FILTER_SIMPLE, "envelope", nullptr, nullptr},  /* 55 */
    {"Small Ring", "small,r34", P_RING, R_SIZE, FILTER_SMALLER, FILTER_SIMPLE, "5", nullptr, nullptr},  /* 56 */
    {"Medium Ring", "medium,r567", P_RING, R_SIZE, FILTER_RANGE, FILTER_SIMPLE, "5", "7", nullptr},  /* 57 */
    {"Large Ring", "large,r8+", P_RING, R_SIZE, FILTER_LARGER, FILTER_SIMPLE, "7", nullptr, nullptr},  /* 58 */
    {"Huge Ring", "huge,r12+", P_RING, R_SIZE, FILTER_LARGER, FILTER_SIMPLE, "11", nullptr, nullptr},  /* 59 */
    {"Aromatic Ring", "aromat,aro,aromatic,aroring", P_RING, R_AROMATIC, FILTER_EXACT, FILTER_SIMPLE, "1", nullptr, nullptr},  /* 60 */
    {"Non-aromatic Ring", "nonaromat,naro,nonaro,nonaromatic", P_RING, R_AROMATIC, FILTER_SMALLER, FILTER_SIMPLE, "1", nullptr, nullptr},  /* 61 */
    {"Saturated Ring", "saturated,sat", P_RING, R_INSATURATED, FILTER_EXACT, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 62 */
    {"Insaturated Ring", "insaturated,unsaturated,usat,isat,nsat", P_RING, R_INSATURATED, FILTER_LARGER, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 63 */
    {"Heterocycle", "hetero,rhetero,heterocycle,hcycle", P_RING, R_HETERO, FILTER_LARGER, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 64 */
    {"Carbocycle", "nonhetero,rnonhetero,rcarbon,carbocycle,ccyle", P_RING, R_HETERO, FILTER_EXACT, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 65 */
    {"3-membered Ring", "size3,r3", P_RING, R_SIZE, FILTER_EXACT, FILTER_SIMPLE, "3", nullptr, nullptr},  /* 66 */
    {"4-membered Ring", "size4,r4", P_RING, R_SIZE, FILTER_EXACT, FILTER_SIMPLE, "4", nullptr, nullptr},  /* 67 */
    {"5-membered Ring", "size5,r5", P_RING, R_SIZE, FILTER_EXACT, FILTER_SIMPLE, "5", nullptr, nullptr},  /* 68 */
    {"6-membered Ring", "size6,r6", P_RING, R_SIZE, FILTER_EXACT, FILTER_SIMPLE, "6", nullptr, nullptr},  /* 69 */
    {"7-membered Ring", "size7,r7", P_RING, R_SIZE, FILTER_EXACT, FILTER_SIMPLE, "7", nullptr, nullptr},  /* 70 */
    {"8-membered Ring", "size8,r8", P_RING, R_SIZE, FILTER_EXACT, FILTER_SIMPLE, "8", nullptr, nullptr},  /* 71 */
    {"9-membered Ring", "size9,r9", P_RING, R_SIZE, FILTER_EXACT, FILTER_SIMPLE, "9", nullptr, nullptr},  /* 72 */
    {"10-membered Ring", "size10,r10", P_RING, R_SIZE, FILTER_EXACT, FILTER_SIMPLE, "10", nullptr, nullptr},  /* 73 */
    {"Stereo Atom", "stereoat,stereoatom,as", P_ATOM, A_STEREOINFO, FILTER_LARGER, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 74 */
    {"Stereo Bond", "stereobd,stereobond,bs", P_BOND, B_STEREOINFO, FILTER_LARGER, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 75 */
    {"Flagged Bond", "flagbd,flagbond,bf", P_BOND, B_FLAGS, FILTER_LARGER, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 76 */
    {"Non-racemic Stereocenter", "nonraca", P_ATOM, A_RACEMAT, FILTER_LARGER, FILTER_SIMPLE, "1", nullptr, nullptr},  /* 77 */
    {"Non-racemic Stereobond", "nonracb", P_BOND, B_RACEMAT, FILTER_NOT, FILTER_SIMPLE, "1", nullptr, nullptr},  /* 78 */
    {"Slashed Bond", "slashbd,slashbond", P_BOND, B_FLAGS, FILTER_BITSET, FILTER_SIMPLE, "slash", nullptr, nullptr},  /* 79 */
    {"Wavy Bond", "wavybd,wavybond", P_BOND, B_FLAGS, FILTER_BITSET, FILTER_SIMPLE, "wavy", nullptr, nullptr},  /* 80 */
    {"Split Bond", "splitbd,splitbond", P_BOND, B_FLAGS, FILTER_BITSET, FILTER_SIMPLE, "split", nullptr, nullptr},  /* 81 */
    {"Arrowed Bond", "arrowbd,arrowbond", P_BOND, B_FLAGS, FILTER_BITSET, FILTER_SIMPLE, "lowarrow|higharrow", nullptr, nullptr},  /* 82 */
    {"Wedged Bond", "wedgebd,wedgebond", P_BOND, B_FLAGS, FILTER_BITSET, FILTER_SIMPLE, "lowwedge|highwedge", nullptr, nullptr},  /* 83 */
    {"Dashed Bond", "dashbd,dashbond", P_BOND, B_FLAGS, FILTER_BITSET, FILTER_SIMPLE, "dotted|dashed", nullptr, nullptr},  /* 84 */
    {"2D Plotable Atom", "aplot,adisplay,axyok", P_ATOM, A_XY, FILTER_NOT, FILTER_SIMPLE, "123456.0", nullptr, nullptr},  /* 85 */
    {"2D Plotable Bond", "bplot,bdisplay,bxyok", P_BOND, A_XY, FILTER_NOT, FILTER_ATOMS_ALL, "123456.0", nullptr, nullptr},  /* 86 */
    {"Terminal Atom", "termatom,termat", P_ATOM, A_TERMDIST, FILTER_EXACT, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 87 */
    {"Non-terminal Atom", "nontermatom,nontermat", P_ATOM, A_TERMDIST, FILTER_NOT, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 88 */
    {"Atom with Hetero Ligand", "heterobonded,xbonded,xligand", P_ATOM, A_ELEMENT, FILTER_NEITHER, FILTER_NEIGHBORS_SOME, "6", "1", nullptr},  /* 89 */
    {"Atom with Carbon Ligand", "carbonbonded,cbonded,cligand", P_ATOM, A_ELEMENT, FILTER_EXACT, FILTER_NEIGHBORS_SOME, "6", nullptr, nullptr},  /* 90 */
    {"Atom with Hydrogen Ligand", "hydrogenbonded,hbonded,hligand", P_ATOM, A_ELEMENT, FILTER_EXACT, FILTER_NEIGHBORS_SOME, "1", nullptr, nullptr},  /* 91 */
    {"Poss. Stereo Atom", "posssa,pstereoatom,pstereoat,apossstereo", P_ATOM, A_POSS_STEREO, FILTER_NEITHER, FILTER_SIMPLE, "no", "checkno", nullptr},  /* 92 */
    {"Poss. Stereo Bond", "posssb,pstereobond,pstereobd,bpossstereo", P_BOND, B_POSS_STEREO, FILTER_NEITHER, FILTER_SIMPLE, "no", "checkno", nullptr},  /* 93 */
    {"Starred Atom", "star,starred,asterisk", P_ATOM, A_FLAGS, FILTER_BITSET, FILTER_SIMPLE, "starred", nullptr, nullptr},  /* 94 */
    {"Boxed Atom", "box,boxed", P_ATOM, A_FLAGS, FILTER_BITSET, FILTER_SIMPLE, "boxed", nullptr, nullptr},  /* 95 */
    {"3D Plotable Atom", "aplot3d,adisplay3d,axyzok", P_ATOM, A_XYZ, FILTER_NOT, FILTER_SIMPLE, "3:123456.0", nullptr, nullptr},  /* 96 */
    {"3D Plotable Bond", "bplot3d,bdisplay3d,bxyzok", P_BOND, A_XYZ, FILTER_NOT, FILTER_ATOMS_ALL, "3:123456.0", nullptr, nullptr},  /* 97 */
    {"Charged Atom", "charged,chrg,achrg,acharge,chargedatom", P_ATOM, A_NOM_CHARGE, FILTER_NOT, FILTER_SIMPLE, "0", nullptr, nullptr},  /* 98 */
    {"3D point", "3dpoint,nics", P_ATOM, A_TYPE, FILTER_EXACT, FILTER_SIMPLE, "3dpoint", nullptr, nullptr},  /* 99 */
    {"Radical Atom", "radical,aradical", P_ATOM, A_RADICAL, FILTER_NOT, FILTER_SIMPLE, "no", nullptr, nullptr},  /* 100 */
    {"Classic or Complex Bond", "bstructure", P_BOND, B_TYPE, FILTER_ALTERNATIVE, FILTER_SIMPLE, "normal", "complex", nullptr},  /* 101 */
};

/* Built-in definitions whose scope is a built-in filter. */
struct BuiltinScope {
    uint32_t prop;
    int slot;
};
// The second number is an index into kBuiltinFilters: A_ELEMENT is scoped by slot 1, Classic Atom,
// B_DIHEDRAL by slot 5, Dihedral Triple, and B_TORSION by slot 6, Torsional Quartet.
constexpr BuiltinScope kBuiltinScopes[] = {{A_ELEMENT, 1}, {B_DIHEDRAL, 5}, {B_TORSION, 6}};

constexpr uint32_t kBuiltinDate = 890754233u; /* 24 March 1998, 15:43:53 UTC */
constexpr const char kBuiltinAuthor[] = "Tavrix core";
constexpr const char kBuiltinComment[] = "Built-in filter";

// Lets string literals sit in the record's char pointers. Such texts must be neither written nor
// freed, which is why a built-in starts without FILTER_FLAG_OWNED.
char *constant(const char *s) { return const_cast<char *>(s); }

// Copies pointers and numbers only, so it can run before main, without the property registry. The
// operands stay unconverted until TSinitFilters or another caller of TSconvertFilter needs them.
void fill_builtin(PropFilter &f, int slot) {
    const BuiltinFilter &b = kBuiltinFilters[slot];
    f = PropFilter{};
    f.fcode = b.prop;
    f.foperator = b.op;
    f.fmode = b.mode;
    f.fattach = b.attach;
    f.bio.name = constant(b.name);
    f.bio.author = constant(kBuiltinAuthor);
    // Chosen by slot index: the 3D plotable atom and bond filters at 96 and 97 carry the higher
    // version.
    f.bio.version = constant(slot == 96 || slot == 97 ? "1.1" : "1.0");
    f.bio.date = kBuiltinDate;
    // Zero until TSinitFilters has converted the slot and stores the slot index here. A search by
    // registry number starts at 1 and so does not match it before then.
    f.bio.regid = 0;
    f.bio.showname = 0;
    f.bio.comment = constant(kBuiltinComment);
    f.recog = constant(b.recog);
    f.string_fv1 = constant(b.v1);
    f.string_fv2 = constant(b.v2);
    f.string_fv3 = constant(b.v3);
    f.flags = FILTER_FLAG_BUILTIN;
    f.fv1 = f.fv2 = f.fv3 = pv_null;
}

char *dup_or_null(const char *s) { return s ? strdup(s) : nullptr; }

// Null counts as blank. The cast is needed because isspace is undefined for negative char values,
// which bytes above 127 can become.
bool blank(const char *s) {
    if (!s) return true;
    for (; *s; ++s)
        if (!std::isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

// Keeps null away from %s conversions, where it would be undefined behaviour.
const char *text_or_empty(const char *s) { return s ? s : ""; }

/* The lookup refuses no filter: "no filter" is the null result. */
bool names_no_filter(const char *name) {
    if (!name) return true;
    const char *p = name;
    // Both start true, so an empty string also means no filter.
    bool only_space = true, only_zero = true;
    for (; *p; ++p) {
        if (!strchr(" \t\n\r\v", *p)) only_space = false;
        // Text made of blanks and zeros means no filter: "0", "00" and " 0 " do, while "10" goes
        // on to the lookup.
        if (*p != ' ' && *p != '0') only_zero = false;
    }
    if (only_space || only_zero) return true;
    return strcasecmp(name, "none") == 0;
}

/* At most 79 characters of a name are looked at: the lookup key and the XDR name field. */
constexpr size_t kNameMax = 79;

/* The definition a filter tests. A filter names its property by id only: a code above the highest
 * id would be taken for the address of a name by the registry, so it names nothing. */
PropStaticP filter_definition(uint32_t code, int autoload) {
    if (!code || code > globcontrol.prop_db.maxpid) return nullptr;
    return TSgetPropDefinition(code, autoload);
}

// Resets the value after the release so that the slot keeps no reference to storage that is gone.
// The type must be the one the value was decoded with.
void free_value(PropValue &v, int vtype) {
    TSvalueFree(vtype, &v, -1, "TSfreeConvertedFilterValues", nullptr);
    v = pv_null;
}

}  // namespace

extern "C" {

// This strong definition takes the place of the weak table at link time. It is filled by the setup
// object below, and the order of static initialisers across source files is not fixed, so another
// file's static initialiser cannot count on the built-ins being present.
PropFilter filtertab[FILTERTAB_SIZE];

}

namespace {
struct BuiltinFilterSetup {
    BuiltinFilterSetup() {
        for (int i = 0; i < FILTER_BUILTIN_COUNT; ++i) fill_builtin(filtertab[i], i);
        for (int i = FILTER_BUILTIN_COUNT; i < FILTERTAB_SIZE; ++i) filtertab[i] = PropFilter{};
    }
} builtin_filter_setup;
}  // namespace

extern "C" {

// Decodes the operand texts into typed values, all or nothing. A second call returns 1 at once, so
// changing a text of a converted filter has no effect until TSfreeConvertedFilterValues has
// cleared the flag.
int TSconvertFilter(PropFilterP f) {
    if (!f) return 0;
    if (f->flags & FILTER_FLAG_CONVERTED) return 1;
    if (f->fcode) {
        PropStaticP ps = filter_definition(f->fcode, 1);
        if (!ps) return 0;
        // Decoding goes into locals first, so a failure on any operand leaves the filter's own
        // values and flags as they were.
        PropValue v[3] = {pv_null, pv_null, pv_null};
        const char *texts[3] = {f->string_fv1, f->string_fv2, f->string_fv3};
        for (int k = 0; k < 3; ++k) {
            // The first operand is decoded even when its text is null; a missing second or third
            // simply stays pv_null.
            if (k > 0 && !texts[k]) continue;
            int ok = 0;
            TSdecodeDefaultValue(&v[k], texts[k], ps, &ok, nullptr);
            if (!ok) {
                // Releases the operands decoded before the failing one: if the third text fails, k
                // is 2 and v[0] and v[1] are freed.
                for (int j = 0; j < k; ++j) free_value(v[j], ps->pvtype);
                return 0;
            }
        }
        f->fv1 = v[0];
        f->fv2 = v[1];
        f->fv3 = v[2];
    }
    // Also set for a filter without a property, which has nothing to decode but still counts as
    // ready.
    f->flags |= FILTER_FLAG_CONVERTED;
    return 1;
}

// The property definition supplies the type needed to free the values, so fcode must not change
// while a filter is converted. The result is 0 when nothing was converted or no definition is
// found; the flag is cleared in the second case as well.
int TSfreeConvertedFilterValues(PropFilterP f) {
    if (!f || !(f->flags & FILTER_FLAG_CONVERTED)) return 0;
    f->flags &= ~FILTER_FLAG_CONVERTED;
    // Passes autoload 0, unlike the conversion: releasing values is no reason to load a
    // definition.
    PropStaticP ps = filter_definition(f->fcode, 0);
    if (!ps) return 0;
    free_value(f->fv1, ps->pvtype);
    free_value(f->fv2, ps->pvtype);
    free_value(f->fv3, ps->pvtype);
    return 1;
}

// Resets the fields without freeing anything, so it suits slots whose texts are borrowed, already
// freed or handed to another slot. It does not touch fv1 to fv3; callers that need them cleared do
// that themselves. Setting the operator to FILTER_NONE is what makes a slot count as free.
int TSinitSingleFilter(PropFilterP f) {
    if (!f) return 0;
    f->fcode = 0;
    f->foperator = FILTER_NONE;
    f->fmode = FILTER_SIMPLE;
    f->fattach = P_ATOM;
    TSinitBiography(&f->bio, 0, 0);
    f->recog = nullptr;
    f->filename = nullptr;
    f->flags = 0;
    f->string_fv1 = f->string_fv2 = f->string_fv3 = nullptr;
    return 1;
}

// Replaces the borrowed texts with heap copies so that they can later be freed or exchanged one by
// one. The OWNED flag makes a repeated call harmless; without that test the first set of copies
// would be lost.
int TSdynamizeFilterDefinition(PropFilterP f) {
    if (!f) return 0;
    if (f->flags & FILTER_FLAG_OWNED) return 1;
    TSdynamizeBiography(&f->bio);
    f->filename = dup_or_null(f->filename);
    f->string_fv1 = dup_or_null(f->string_fv1);
    f->string_fv2 = dup_or_null(f->string_fv2);
    f->string_fv3 = dup_or_null(f->string_fv3);
    f->recog = dup_or_null(f->recog);
    f->flags |= FILTER_FLAG_OWNED;
    return 1;
}

// Empties the slot but leaves it in the table, ready for TSfindFreeFilterSlot. The order matters:
// the converted values need fcode for their type, and the final reset wipes fcode, flags and text
// pointers.
int TSfreeFilter(PropFilterP f) {
    if (!f) return 0;
    TSfreeConvertedFilterValues(f);
    const int owned = (f->flags & FILTER_FLAG_OWNED) ? 1 : 0;
    // Traced before the biography is released, since the message prints its name.
    TStrace(TRACE_FILTER, "free filter %s dynamic %d", text_or_empty(f->bio.name), owned);
    TSfreeBiography(&f->bio, owned);
    if (owned) {
        free(f->recog);
        free(f->filename);
        free(f->string_fv1);
        free(f->string_fv2);
        free(f->string_fv3);
    }
    f->fv1 = f->fv2 = f->fv3 = pv_null;
    return TSinitSingleFilter(f);
}

// Returns an empty slot without reserving it. Until the caller stores an operator other than
// FILTER_NONE, the next call hands out the same slot again. Null means the table is full.
PropFilterP TSfindFreeFilterSlot(void) {
    // Starts at 1 because slot 0, "No Filter", has the operator FILTER_NONE as well and would be
    // taken for a free slot.
    for (int i = 1; i < FILTERTAB_SIZE; ++i) {
        PropFilterP f = &filtertab[i];
        if (f->foperator != FILTER_NONE) continue;
        /* a record read without operator leaves its texts behind: release them first */
        if (f->flags & (FILTER_FLAG_OWNED | FILTER_FLAG_CONVERTED)) TSfreeFilter(f);
        else TSinitSingleFilter(f);
        return f;
    }
    return nullptr;
}

// The name goes through the full lookup, so an alias, "#" with a registry number or a slot number
// works too. Autoload is off, so a filter is not loaded just to be deleted.
int TSdeleteFilter(const char *name) {
    PropFilterP f = TSdecodeFilter(name, 0);
    if (!f) return 0;
    TSfreeFilter(f);
    return 1;
}

// Converts the filled front part of the table, attaches the built-in scope filters and clears the
// rest. It returns 0 if a conversion failed, but still completes the later steps.
int TSinitFilters(void) {
    int result = 1;
    int i = 0;
    // The filled part ends at the first slot without a property code. Slot 0 is exempt because "No
    // Filter" has none.
    for (; i < FILTERTAB_SIZE && (i == 0 || filtertab[i].fcode); ++i) {
        PropFilterP f = &filtertab[i];
        if (f->flags & FILTER_FLAG_CONVERTED) continue;
        // After a failure the remaining slots are no longer converted, yet the loop keeps
        // advancing. Leaving it here would make the last loop, which starts at i, clear filters
        // that were merely not tried.
        if (!result) continue;
        TStrace(TRACE_FILTER, "init filter %s position %d", text_or_empty(f->bio.name), i);
        if (!TSconvertFilter(f)) {
            result = 0;
            continue;
        }
        // The registry number becomes the slot index, so "#24" finds Single Bond after
        // initialisation. Slots that were converted earlier keep the number they have.
        f->bio.regid = i;
    }
    /* the scope filters of the built-in definitions */
    for (const BuiltinScope &bs : kBuiltinScopes) {
        PropStaticP ps = TSgetPropDefinition(bs.prop, 0);
        PropFilterP f = &filtertab[bs.slot];
        // Needs the conversion loop to have run, as an unconverted filter is not attached. A
        // definition that already has a first scope filter keeps it.
        if (ps && !ps->pfilter[0] && (f->flags & FILTER_FLAG_CONVERTED)) ps->pfilter[0] = f;
    }
    TStrace(TRACE_FILTER, "filter init complete");
    for (; i < FILTERTAB_SIZE; ++i) {
        PropFilterP f = &filtertab[i];
        /* slots filled since an earlier start release what they hold */
        if (f->flags & (FILTER_FLAG_OWNED | FILTER_FLAG_CONVERTED)) TSfreeFilter(f);
        else TSinitSingleFilter(f);
    }
    return result;
}

// Tries the most specific reading first: "#" with a registry number, then name or alias, then a
// plain slot number, and last the autoload hook. The result points into the table unless it comes
// from the hook, and null means both "no filter" and "not found".
PropFilterP TSdecodeFilter(const char *name, int autoload) {
    if (names_no_filter(name)) return nullptr;
    const long regid = TSextractRegid(name);
    bool by_number_only = false;
    if (regid >= 1 && name[0] == '#') {
        // Slots without a recognised-name list are passed over here. If no slot has the number,
        // the name search is skipped as well and the autoload hook alone remains.
        for (int i = 0; i < FILTERTAB_SIZE; ++i)
            if (filtertab[i].recog && filtertab[i].bio.regid == regid) return &filtertab[i];
        by_number_only = true;
    }
    if (!by_number_only) {
        // Cuts the key before "#". A registry number given after a name is not lost: the loop
        // below then accepts a slot only if its number agrees.
        std::string key(name, strcspn(name, "#"));
        if (key.size() > kNameMax) key.resize(kNameMax);
        std::string buf = key;
        stralpha(buf.data());
        // Takes the key again from the C string, because stralpha edits the buffer in place and
        // the std::string would keep its old length if the text became shorter.
        key.assign(buf.c_str());
        for (int i = 0; i < FILTERTAB_SIZE && !key.empty(); ++i) {
            PropFilterP f = &filtertab[i];
            if (!f->bio.name && !f->recog) continue;
            if (regid >= 1 && f->bio.regid != regid) continue;
            if (f->bio.name && strlazycmp(f->bio.name, key.c_str()) == 0) return f;
            if (f->recog && decode_enum(key.c_str(), f->recog) >= 0) return f;
        }
        // Runs after the names, so a numeric alias would win. Three digits at most keep atoi far
        // from overflow: "24" gives slot 24, "007" slot 7, and a number at or beyond
        // FILTERTAB_SIZE is refused.
        if (!key.empty() && key.size() <= 3 && std::all_of(key.begin(), key.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            const int n = std::atoi(key.c_str());
            if (n >= 1 && n < FILTERTAB_SIZE && filtertab[n].recog) return &filtertab[n];
        }
    }
    // The hook receives the caller's original name, including any "#" part, not the shortened key.
    if (autoload && globcontrol.filter_autoload_func) return globcontrol.filter_autoload_func(name);
    return nullptr;
}

// Clears the whole list first, then stores one filter per whitespace-separated word. An unknown
// word returns 0 and leaves the filters found before it in place. Null or empty text gives an
// empty list and counts as success.
int TSdecodePropertyFilterList(const char *text, PropStaticP ps) {
    if (!ps) return 0;
    for (auto &f : ps->pfilter) f = nullptr;
    if (!text || !*text) return 1;
    int n = 0;
    const char *p = text;
    while (*p) {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (!*p) break;
        const char *e = p;
        while (*e && !std::isspace(static_cast<unsigned char>(*e))) ++e;
        std::string word(p, size_t(e - p));
        p = e;
        // Must come before the lookup, which returns null for "none" and would turn it into an
        // error here. The word uses no entry: "none ringatom" puts Ringatom into entry 0.
        if (strcasecmp(word.c_str(), "none") == 0) continue;
        // Words beyond the capacity are ignored without being looked up, and the call still
        // succeeds.
        if (n >= PROP_FILTERS) break;
        PropFilterP f = TSdecodeFilter(word.c_str(), 1);
        if (!f) return 0;
        ps->pfilter[n++] = f;
    }
    return 1;
}

// Reads one definition into the given slot, or into a free one if slot is null. On failure a slot
// taken here is emptied again, while a slot supplied by the caller is left to the caller.
PropFilterP TSreadSingleFilterDefinition(FILE *fp, const char *filename, PropFilterP slot, int *linecount) {
    if (!fp) return nullptr;
    bool taken = false;
    if (!slot) {
        slot = TSfindFreeFilterSlot();
        if (!slot) return nullptr;
        taken = true;
    }
    // Comes before the reading because the texts must be heap strings by then: recog is freed
    // further down, and literals could not be.
    TSdynamizeFilterDefinition(slot);
    int local = 0;
    int *lc = linecount ? linecount : &local;
    // An unchanged line count after the read means that no input was left, which is how the loop
    // in TSreadFilterFile ends.
    const int before = *lc;
    FileInfo fi{};
    fi.fp = fp;
    const int r = TSreadWithIOTable(&fi, io_filter, slot, lc, nullptr, nullptr, nullptr);
    if (r < 0 || *lc == before || !TSconvertFilter(slot)) {
        if (taken) TSfreeFilter(slot);
        return nullptr;
    }
    strrpl(&slot->filename, filename);
    // A filter without aliases gets its own name in lower case, so "My Filter" yields "my filter".
    // Lookups by registry or slot number skip entries whose recog is null, so this keeps the
    // filter reachable by them.
    if (blank(slot->recog)) {
        free(slot->recog);
        slot->recog = nullptr;
        if (slot->bio.name) {
            slot->recog = strdup(slot->bio.name);
            if (slot->recog) strlower(slot->recog);
        }
    }
    return slot;
}

// Uses the open file if there is one, otherwise opens path and closes what it opened. The result
// counts the definitions read, including those dropped in favour of a built-in; 0 also stands for
// a file that cannot be opened or has no header.
int TSreadFilterFile(FILE *fp, const char *path, ErrorFuncP errf) {
    FILE *own = nullptr;
    if (!fp) {
        if (!path || !(own = fopen(path, "r"))) return 0;
        fp = own;
    }
    int lc = 0;
    bool header = false;
    // Skips everything up to the first line that starts with "#" and contains the header text. The
    // line count runs on into the definitions.
    while (char *line = fgetline(fp, nullptr)) {
        ++lc;
        if (line[0] == '#' && strstr(line, "Filter Definition")) {
            header = true;
            break;
        }
    }
    if (!header) {
        TSerror(errf, 109);
        if (own) fclose(own);
        return 0;
    }
    int count = 0;
    while (PropFilterP f = TSreadSingleFilterDefinition(fp, path, nullptr, &lc)) {
        ++count;
        PropFilterP old = TSdecodeFilter(f->bio.name, 0);
        // The new filter is already in the table, so the lookup may return that very slot; then
        // there is nothing to replace.
        if (!old || old == f) continue;
        // A built-in wins over a file definition that resolves to it, and the new slot is
        // released.
        if (old->flags & FILTER_FLAG_BUILTIN) {
            TSfreeFilter(f);
        } else {
            // The contents move into the old slot, so pointers to it, for instance in a property's
            // filter list, stay usable and see the new definition.
            TSfreeFilter(old);
            *old = *f;
            // Resets instead of freeing: after the copy the texts and values belong to the old
            // slot, and TSfreeFilter would release them under it.
            TSinitSingleFilter(f);
            f->fv1 = f->fv2 = f->fv3 = pv_null;
        }
    }
    if (own) fclose(own);
    return count;
}

// Writes a header, the fields and a closing line. A null filter counts as success with nothing
// written. The separator appears only when the file position is past the start, that is, between
// records of one file.
int TSwriteFilterToFile(PropFilterP f, FILE *fp) {
    if (!f) return 1;
    if (!fp) return 0;
    if (ftell(fp) > 0 && fputs("-----\n", fp) < 0) return 0;
    char when[64];
    strnowtime(when, sizeof when, nullptr);
    // The line starts with "#" and contains "Filter Definition", the two things TSreadFilterFile
    // looks for; changing either makes written files unreadable there.
    if (fprintf(fp, "%c %s %s by %s %s %s >>>>\n", '#', text_or_empty(mdata.pgm), "Filter Definition",
                text_or_empty(mdata.fullusername), when, text_or_empty(mdata.hostname)) < 0)
        return 0;
    const int r = TSwriteWithIOTable(fp, io_filter, f, 0, 2, nullptr);
    strnowtime(when, sizeof when, nullptr);
    // The closing line is written even if the fields failed, and the result reports the fields
    // alone.
    fprintf(fp, "%c %s %s by %s %s %s <<<<\n", '#', text_or_empty(mdata.pgm), "Filter Definition",
            text_or_empty(mdata.fullusername), when, text_or_empty(mdata.hostname));
    return r;
}

int TSfileIsFilter(const char *path) { return file_magic(path, "Filter Definition"); }

// Counts from 1 through the used slots with this attachment. For P_RING in the built-in table, 1
// is slot 51, SSSR Ring, and 6 is slot 56, Small Ring. The numbers shift when a matching slot
// further down the table is filled or emptied, so they suit a list built at the moment, not
// storage.
PropFilterP filter_from_choice_index(PropAttachment attach, int n) {
    if (n <= 0) return nullptr;
    int k = 0;
    for (int i = 0; i < FILTERTAB_SIZE; ++i) {
        PropFilterP f = &filtertab[i];
        if (f->foperator == FILTER_NONE || f->fattach != attach) continue;
        if (++k == n) return f;
    }
    return nullptr;
}

// Inverse of filter_from_choice_index; both must skip the same slots or the numbers drift apart.
// Slot 56 gives 6. The match is by address, so a copy of a filter outside the table gives 0, as do
// null and an unused slot.
int choice_index_from_filter(PropFilterP f) {
    if (!f) return 0;
    int k = 0;
    for (int i = 0; i < FILTERTAB_SIZE; ++i) {
        PropFilterP g = &filtertab[i];
        if (g->foperator == FILTER_NONE || g->fattach != f->fattach) continue;
        ++k;
        if (g == f) return k;
    }
    return 0;
}

// Encoding writes the record that fp points to. Decoding reads the name first to choose a table
// slot, then fills that slot, so the result belongs to the table and must not be freed as a
// separate object. Both branches must keep the same field order.
bool_t xdr_filter(XDR *xdrs, PropFilterP *fp) {
    if (!xdrs) return FALSE;
    if (xdrs->x_op == XDR_ENCODE) {
        PropFilterP f = fp ? *fp : nullptr;
        if (!f) return FALSE;
        Biography *bio = &f->bio;
        // Copied into locals because the XDR routines access u_long and enum_t through the
        // pointer, and the record's own fields may have another width.
        u_long code = f->fcode;
        enum_t op = f->foperator, mode = f->fmode, attach = f->fattach;
        return xdr_bio(xdrs, &bio) && xdr_u_long(xdrs, &code) && xdr_enum(xdrs, &op) && xdr_enum(xdrs, &mode) &&
               xdr_enum(xdrs, &attach) && xdr_zstring(xdrs, &f->recog) && xdr_zstring(xdrs, &f->string_fv1) &&
               xdr_zstring(xdrs, &f->string_fv2) && xdr_zstring(xdrs, &f->string_fv3);
    }
    // The free operation has nothing to do, since the table keeps the record.
    if (xdrs->x_op != XDR_DECODE) return TRUE;
    char namebuf[kNameMax + 1] = {};
    char *name = namebuf;
    if (!xdr_zstringn(xdrs, &name, sizeof namebuf) || !name) return FALSE;
    // A known filter is emptied and its slot reused, so existing pointers to it see the received
    // definition. If decoding fails later, that slot ends up empty.
    PropFilterP f = TSdecodeFilter(name, 0);
    if (f) TSfreeFilter(f);
    else if (!(f = TSfindFreeFilterSlot())) return FALSE;
    // Marks the slot as owning its texts before any arrive, so that TSfreeFilter releases the
    // decoded strings, also after a partial failure.
    TSdynamizeFilterDefinition(f);
    f->bio.regid = (int32_t)TSextractRegid(name);
    if (f->bio.regid < 0) f->bio.regid = 0;
    // Has to follow TSextractRegid, which needs the part after "#"; the stored name goes without
    // it.
    name[strcspn(name, "#")] = '\0';
    strrpl(&f->bio.name, name);
    /* the biography's texts are decoded into fresh strings, never into the slot's old ones */
    for (char **text : {&f->bio.author, &f->bio.email, &f->bio.version, &f->bio.comment, &f->bio.pubkey,
                        &f->bio.signature, &f->bio.md5}) {
        free(*text);
        *text = nullptr;
    }
    Biography *bio = &f->bio;
    u_long code = 0;
    enum_t op = 0, mode = 0, attach = 0;
    bool ok = xdr_bio(xdrs, &bio) && xdr_u_long(xdrs, &code) && xdr_enum(xdrs, &op) && xdr_enum(xdrs, &mode) &&
              xdr_enum(xdrs, &attach) && xdr_zstring(xdrs, &f->recog) && xdr_zstring(xdrs, &f->string_fv1) &&
              xdr_zstring(xdrs, &f->string_fv2) && xdr_zstring(xdrs, &f->string_fv3);
    if (ok) {
        // The received numbers are checked before they are cast to enums or used as a property
        // code. Code 0 passes, as it denotes a filter without a property.
        ok = code <= globcontrol.prop_db.maxpid && op >= FILTER_NONE && op <= FILTER_NEITHER && mode >= FILTER_SIMPLE &&
             mode <= FILTER_NEIGHBORS_DIFF && attach >= P_ENS && attach <= P_SPHERE;
    }
    if (ok) {
        f->fcode = (uint32_t)code;
        f->foperator = (PropFilterType)op;
        f->fmode = (PropFilterMode)mode;
        f->fattach = (PropAttachment)attach;
        // Comes last because it depends on fcode and the operand texts. A text that the property
        // cannot decode makes the whole record fail.
        ok = TSconvertFilter(f);
    }
    if (!ok) {
        TSfreeFilter(f);
        return FALSE;
    }
    // The filter is in the table even when the caller passes no place for the pointer.
    if (fp) *fp = f;
    return TRUE;
}

}  // extern "C"
