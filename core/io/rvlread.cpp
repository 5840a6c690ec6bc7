/* RVL reading: the content check, the record skip (over lines, or directly over the bytes of a
 * mapped file) and the reader of TSreadRVLFile with every block: structure (identification, names,
 * molecules, atoms, bonds, isotopes, labels, stereo descriptors, 2D and 3D coordinates), property
 * declarations and their value blocks, history, catalogue data, graphics text, reaction data and
 * infrared and mass spectra.
 *
 * A record is a sequence of blocks, each a header " /KEYWORD  items lines" and that many data
 * lines; records end at END or ENDBLOCK. Records separated by END accumulate in one ensemble unless
 * molecules are read one by one. */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "io/mdlcommon.h"
#include "io/textfmt.h"
#include "io/tstext.h"
#include "io/tsxdr.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "objects/tsutil.h"
#include "props/tsprops.h"
#include "tsattach.h"

using namespace kvortext;

namespace {

// Lets the property macros and fields of the common object layout be used on an ensemble, atom,
// bond or molecule pointer alike. It is a bare reinterpretation and checks nothing, so the
// argument must really point at such an object.
inline ChemobjP C(void *p) { return reinterpret_cast<ChemobjP>(p); }

// nextRecordInto tests this after a record has ended, so it limits when gathering stops, not the
// size reached. An ensemble of exactly 10000 atoms still takes one more record, and that record
// may be of any size the headers admit.
constexpr long kMaxEnsembleAtoms = 10000; /* records are no longer gathered beyond this */
constexpr size_t kMaxTyped = 199;         /* the declared name as typed */
constexpr int kMaxListSize = 20;          /* elements of a search atom's list */
// Three is also the size of the astereo and bstereo arrays and the number of code conversions in
// the sscanf formats of stereoLine; the four places have to change together.
constexpr int kMaxCodes = 3;              /* stereo codes of one line */

// The values double as bit positions in Rvl::seen through bit(). The last one, BK_PEAKS, is 21, so
// a 32-bit unsigned holds them; a list grown past 32 entries would need a wider mask.
enum Block {
    BK_NONE, BK_SKIP, BK_IDENT, BK_NAME, BK_HISTORY, BK_GRTEXT, BK_OFFER, BK_MOLECULS, BK_ATOMS, BK_ISOTOPE, BK_ALABEL,
    BK_MOLNAMES, BK_STEREO, BK_BLABEL, BK_2D, BK_3D, BK_BONDS, BK_DECL, BK_VALUE, BK_REACINFO, BK_REACLOG, BK_PEAKS
};

// END_NONE is restored by each header line, so at the end of the read it tells that the input
// stopped inside a record and not behind a terminator.
enum RecordEnd { END_NONE, END_END, END_BLOCK };

constexpr unsigned bit(Block b) { return 1u << b; }

/* One bond line of the record: the bond and the direction the line gave. */
struct BondLine {
    // Null for a line whose atoms were out of range and for a reverse line without its forward
    // line. Such entries are still stored, because a bond value block finds its bond by line
    // position and a missing entry would shift the values behind it.
    BondP bond;
    // Set for a line that names the higher atom first (or the same atom twice). valueLine then
    // writes to the last slot of the property instead of the first.
    bool reverse;
};

// The whole state of one TSreadRVLFile call. The main loop owns block, remaining and index; header
// handlers prepare the property slots that the line handlers write into, so a line handler depends
// on its header having run.
struct Rvl {
    Rvl(FileInfo *f, ErrorFuncP e, ReadHint *h, EnsP en, bool p) : fi(f), errf(e), rh(h), ep(en), pedantic(p) {}
    FileInfo *fi;
    ErrorFuncP errf;
    ReadHint *rh;
    EnsP ep;
    bool pedantic;

    Block block = BK_NONE;
    // Data lines of the block still to come. It is lowered before the line's handler runs, so the
    // handler of the last line sees 0; historyLine and peaksLine are built on this.
    long remaining = 0;
    // Position of the data line in its block, from 0. It is raised after the handler has returned,
    // and headerLine sets it back to 0.
    long index = 0;
    // Blocks of the current record whose last data line has been read. A header that announces no
    // lines never sets its bit, so blocks that require it are still reported as premature. The
    // mask is cleared between gathered records.
    unsigned seen = 0;
    // Numbers of atoms, bonds and molecules the earlier records of this call left in the ensemble.
    // The file numbers its objects from 1 in each record, so these are added to reach the
    // ensemble's own numbering.
    long atombase = 0, bondbase = 0, molbase = 0;
    RecordEnd recend = END_NONE;
    std::string keyword; /* "/KEYWORD" of the current block, for messages */

    /* atoms */
    long curatom = 0; /* index of the next atom of the ATOMS block in the atom array */
    // Starts far below ordinary labels so that the first label read replaces it. A repeated label
    // is exchanged for highest + 1, which needs this value to include the substitutes handed out
    // before.
    long highest = -9999999;
    bool dupreported = false;
    std::unordered_set<long> labels;
    /* bonds */
    std::vector<BondLine> bondlines; /* the record's BONDS lines in order */
    /* molecules */
    ChemobjP firstmol = nullptr, curmol = nullptr;
    /* 2D layout */
    double firstble = 0, scale = 1.0, xoff = 0, yoff = 0, right = 0, ylow = 0, yhigh = 0;
    /* stereo block */
    long stereoAtoms = 0, stereoBonds = 0;
    // Codes per line, taken from the first atom line and the first bond line of the block; later
    // lines with another number of codes are format errors.
    int atomCodes = 0, bondCodes = 0;
    /* property declarations */
    char prefix[4] = "";
    // Kept from the declaration block to the value block that follows it. While it is null, the
    // value lines are read and ignored, which is how unnamed or unresolved properties are passed
    // over.
    PropStaticP decl = nullptr;
    bool declSynthetic = false;
    PropAccess valuepac{};
    // The molecule, atom or ensemble that takes the next value line. Molecules and atoms are
    // walked along their chain; bonds go through bondlines instead.
    ChemobjP valuetarget = nullptr;
    /* reaction log */
    PropStaticP logdef = nullptr;
    PropAccess logpac{};
    long logLines = 0, logValues = 0, logElement = 0;
    int logCode = 0;
    /* mass spectrum */
    PropAccess mspac{};
    // Number of negligible peaks left out so far. Subtracting it from the line index keeps the
    // stored peaks packed without gaps.
    long dropped = 0;
    double firstx = 0, lastx = 0;

    /* attached in this call */
    PropAccess label{}, element{}, freeel{}, blabel{}, atype{}, batoms{}, btype{}, border{}, isotope{}, aflags{}, molname{},
        bflags{}, xy{}, xyz{}, searchinfo{}, astereo[3]{}, bstereo[3]{}, history{}, grtext{}, cas{}, beilstein{},
        litref{}, phase{}, catalog{};
    bool tableFirst = true;

    long lc() const { return fi->status.lc; }
    long rc() const { return static_cast<long>(fi->status.rc); }
    // Decided by atoms alone: if the records before had none, atombase is still 0 and the next
    // record also counts as the first, so its names, history and layout origin are taken.
    bool firstRecord() const { return atombase == 0; }
};

bool attached(const PropAccess &pac) { return pac.ps && pac.slot >= 0 && pac.ctl; }

/* Attaches a property once per call. */
bool attachOnce(Rvl &r, PropAccess &pac, PropCode pid, int defaults) {
    // Header handlers run again for each gathered record. Reusing the slot keeps the values of the
    // earlier records in place and keeps slot numbers held elsewhere in the state valid.
    if (attached(pac)) return true;
    TSinitPac(&pac, r.errf);
    return TSattachProp(pid, r.ep, defaults, r.errf, &pac) != 0;
}

// This helper and the two after it report the error and then yield false through the comma
// operator, whatever TSerror returns. A handler can thus return the call directly, and the read
// ends with 0.
bool fail(Rvl &r, int code) { return TSerror(r.errf, code, r.lc(), r.rc()), false; }
bool formatError(Rvl &r) { return TSerror(r.errf, 60, r.keyword.c_str(), r.lc(), r.rc()), false; }
bool premature(Rvl &r) { return TSerror(r.errf, 57, r.keyword.c_str(), r.lc(), r.rc()), false; }

/* The atom of record number k (from 1), or none when out of range. */
AtomP atomAt(Rvl &r, long k) {
    // With atombase 12, record number 3 becomes array index 14. The test of k itself is needed
    // besides that of the index: in a later record k = 0 would give index 11, a valid atom that
    // belongs to the record before.
    const long idx = r.atombase + k - 1;
    if (k < 1 || idx < 0 || idx >= static_cast<long>(r.ep->a.n) || !r.ep->a.array) return nullptr;
    return reinterpret_cast<AtomP>(r.ep->a.array[idx]);
}

/* Reports an atom number out of range (error 64); false when that fails the read. */
bool outOfRange(Rvl &r, const char *which, long k, bool fatal) {
    // The message shows the number as it stands in the file, not the ensemble number. Whether the
    // read survives is the caller's choice through fatal, which several callers tie to pedantic
    // mode.
    TSerror(r.errf, 64, which, k, r.lc(), r.rc());
    return !fatal;
}

bool setEnsString(Rvl &r, PropCode pid, std::string_view text) {
    // The view may point into a longer line and need not end with a null character, and PropValue
    // holds a writable char pointer; the local string provides both.
    std::string copy(text);
    PropValue v = pv_null;
    v.s = copy.data();
    return TSensProp(pid, r.ep, &v, r.errf, nullptr) != 0;
}

/* A numeric compound field by name, converted to the field's type. */
bool setNumberField(PropAccess &pac, ChemobjP cp, const char *name, double value) {
    PropValue *f = kvormdl::compoundField(&pac, cp, name);
    const int idx = TSgetNamedFieldIndex(pac.ps, name);
    if (!f || idx < 0) return false;
    // The value sits in a different member of PropValue depending on the field type. Floating
    // types and P_UNKNOWN use d, the rest use l with the fraction cut off. numberField has to make
    // the same choice, or it would read the wrong member.
    switch (pac.ps->cpdinfo.field_types[idx]) {
    case P_FLOAT:
    case P_DOUBLE:
    case P_UNKNOWN: f->d = value; break;
    default: f->l = static_cast<int32_t>(value); break;
    }
    return true;
}

bool setTextField(PropAccess &pac, ChemobjP cp, const char *name, std::string_view text) {
    PropValue *f = kvormdl::compoundField(&pac, cp, name);
    if (!f) return false;
    return kvorcoord::setString(*f, text);
}

double numberField(PropAccess &pac, ChemobjP cp, const char *name) {
    PropValue *f = kvormdl::compoundField(&pac, cp, name);
    const int idx = TSgetNamedFieldIndex(pac.ps, name);
    // A field that cannot be found reads as 0, which the caller cannot tell from a stored 0.
    if (!f || idx < 0) return 0;
    const int t = pac.ps->cpdinfo.field_types[idx];
    return t == P_FLOAT || t == P_DOUBLE || t == P_UNKNOWN ? f->d : f->l;
}

/* Copies the columns [from, to] (1-based) of a line, trimmed; none when the line ends before. */
bool column(std::string_view line, size_t from, size_t to, std::string &out) {
    // A line that ends inside the range still counts and gives the shorter text. For columns 22 to
    // 31 the cut is substr(21, 10). The result can be true with an empty out when the columns are
    // blank, so callers test the text as well.
    if (line.size() < from) return false;
    out.assign(trim(line.substr(from - 1, to - from + 1)));
    return true;
}

/* ---- Headers ---- */

/* A definition of the registry by name, with autoload (the spectrum and reaction properties are not
 * built in); error 44 when there is none. */
PropStaticP loadable(Rvl &r, const char *name) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 1);
    if (!ps) TSerror(r.errf, 44, name);
    return ps;
}

bool moleculsHeader(Rvl &r, long n) {
    if (n < 0 || n > kMaxObjects) return TSerror(r.errf, 108, n, r.lc(), r.rc()), false;
    // An empty block is reported, but it ends the read only in pedantic mode. No molecules are
    // added then, and firstmol keeps its former value.
    if (n == 0) {
        TSerror(r.errf, 59);
        return !r.pedantic;
    }
    // The old end of the chain has to be noted before the chain grows, as it is the only link to
    // the first new molecule. Without earlier molecules the chain's first element is taken.
    ChemobjP last = r.ep->m.last;
    if (!TSaddMoleculeChain(static_cast<int>(n), r.ep, r.errf)) return false;
    // The lock on the molecule list stays for the rest of the read; finish releases it when it
    // finds the list still locked.
    TSsetControlLocks(&r.ep->m);
    r.firstmol = last ? last->next : r.ep->m.first;
    r.curmol = nullptr;
    return true;
}

bool atomsHeader(Rvl &r, long n) {
    if (n < 0 || n > kMaxObjects) return TSerror(r.errf, 41, n, r.lc(), r.rc()), false;
    if (n == 0) {
        TSerror(r.errf, 59);
        return !r.pedantic;
    }
    // All atoms of the block are created at once and the data lines merely fill them in. An ATOMS
    // block with fewer usable lines than announced therefore still leaves the full number of
    // atoms.
    if (!TSaddAtomChain(static_cast<int>(n), r.ep, r.errf)) return false;
    if (!attachOnce(r, r.label, A_LABEL, 0) || !attachOnce(r, r.element, A_ELEMENT, 0) ||
        !attachOnce(r, r.freeel, A_FREE_ELECTRONS, 0) || !attachOnce(r, r.atype, A_TYPE, 0))
        return false;
    TSlockPropInPac(&r.freeel);
    // atomAt and atomsLine address atoms through this array, so it must be built after the chain
    // has grown and before the first data line.
    if (!TScreateControlItemArray(&r.ep->a, r.errf)) return false;
    // The new atoms lie at the end. With 12 atoms present and 5 announced, a.n is now 17 and
    // filling starts at index 12.
    r.curatom = static_cast<long>(r.ep->a.n) - n;
    TSpacSetPropStatus(&r.label, 1, PROP_ORIGIN_FILE, -1);
    return true;
}

/* A property declaration: the class prefix of its header. */
void declHeader(Rvl &r, char cls) {
    // The result is for example "A_*". declLine compares the first two characters with names of
    // existing definitions and uses all three as the start of a synthetic name.
    r.prefix[0] = cls;
    r.prefix[1] = '_';
    r.prefix[2] = '*';
    r.prefix[3] = '\0';
    r.decl = nullptr;
    // Clearing the declaration here keeps the values of this property from landing in the one
    // declared before when the name line yields no definition.
    r.declSynthetic = false;
}

bool isValueKeyword(std::string_view kw) {
    // The comparison is made on the keyword field padded to eight columns, hence the trailing
    // blank in each text.
    return kw == "ATOPROP " || kw == "BONPROP " || kw == "MOLPROP " || kw == "ENSPROP ";
}

/* ---- Structure blocks ---- */

bool atomsLine(Rvl &r, std::string_view line) {
    long v[3];
    // Label, element and free electrons are required; the further words of the line matter only
    // for search atoms with a list.
    if (scanLongs(line.data(), v, 3) < 3) return formatError(r);
    long label = v[0];
    const long element = v[1], free = v[2];
    if (r.curatom >= static_cast<long>(r.ep->a.n)) return true; /* more lines than atoms */
    ChemobjP ap = r.ep->a.array[r.curatom];
    // The set of labels spans the whole call, not one record, so a gathered record that starts
    // again at 1 has repeated labels. Pedantic reading stops there; otherwise the repeats are
    // renumbered and reported once.
    if (r.labels.count(label)) {
        if (r.pedantic) return TSerror(r.errf, 61, label), false;
        if (!r.dupreported) TSerror(r.errf, 61, label);
        r.dupreported = true;
        // For the labels 1, 2, 2, 3 the third atom gets 3, and the fourth, now itself a repeat,
        // gets 4. Since highest is at least as large as each label used so far, the substitute
        // cannot collide with an earlier one.
        label = r.highest + 1;
    }
    r.labels.insert(label);
    V(ap, r.label).l = static_cast<int32_t>(label);
    V(ap, r.freeel).l = static_cast<int32_t>(free);
    // Codes from 0 down to -9 are search atoms, not elements. The atom gets element value 1 and
    // its type marks it as a search atom; code 0 is stored as search type 1, the negative codes as
    // type 2 with an element list.
    if (element <= 0 && element >= -9) {
        if (!attachOnce(r, r.searchinfo, A_SEARCHINFO, 1)) return false;
        V(ap, r.element).l = 1;
        V(ap, r.atype).l = ATYPE_SEARCH;
        if (!setNumberField(r.searchinfo, ap, "type", element == 0 ? 1 : 2)) return false;
        if (element < 0) {
            std::string_view count = word(line, 5);
            const long n = count.empty() ? 0 : strtol(std::string(count).c_str(), nullptr, 10);
            // The announced length is only checked for the range 1 to 20. The elements themselves
            // come from the text behind the sixth word, and their number is whatever the vector
            // decoder finds there.
            if (n < 1 || n > kMaxListSize) return fail(r, 62);
            /* the list from the seventh word on */
            size_t pos = 0;
            for (int w = 0; w < 6; ++w) {
                while (pos < line.size() && isspace(static_cast<unsigned char>(line[pos]))) ++pos;
                while (pos < line.size() && !isspace(static_cast<unsigned char>(line[pos]))) ++pos;
            }
            std::string list(trim(line.substr(std::min(pos, line.size()))));
            int status = 0;
            PropValue v = TSvalueFromString(P_IVEC, list.c_str(), nullptr, nullptr, -1, "TSreadRVLFile", r.errf, &status);
            if (!status) return false;
            PropValue *f = kvormdl::compoundField(&r.searchinfo, ap, "list");
            if (!f) {
                // The decoded vector belongs to this function until it is stored, so it must be
                // released when there is no field to hold it.
                TSvalueFree(P_IVEC, &v, -1, "TSreadRVLFile", r.errf);
                return false;
            }
            // The field may own a vector already; it is released before the new one is assigned
            // over it.
            TSvalueFree(P_IVEC, f, -1, "TSreadRVLFile", r.errf);
            *f = v;
        }
    } else {
        V(ap, r.element).l = static_cast<int32_t>(element);
    }
    r.highest = std::max(r.highest, label);
    ++r.curatom;
    return true;
}

bool bondsLine(Rvl &r, std::string_view line) {
    long v[4];
    if (scanLongs(line.data(), v, 4) < 4) return formatError(r);
    const long first = v[1], second = v[2], order = v[3];
    // Both atoms are looked up before anything is created. The forward line of a bond, lower
    // number first, makes the bond; the reverse line finds that bond again, so the forward line
    // has to come earlier.
    AtomP a1 = atomAt(r, first), a2 = atomAt(r, second);
    if (!a1 || !a2) {
        if (!outOfRange(r, a1 ? "Second" : "First", a1 ? second : first, r.pedantic)) return false;
        // The placeholder keeps bondlines in step with the lines of the block for the bond values
        // that may follow.
        r.bondlines.push_back({nullptr, false});
        return true;
    }
    if (order < 1 || order > 4) return TSerror(r.errf, 65, first, second, r.lc(), r.rc()), false;
    // Line number from 1, offset by the bonds of earlier records: the first line of the first
    // record gives 1.
    const long number = r.index + r.bondbase + 1;
    if (first < second) {
        AtomP pair[2] = {a1, a2};
        // TSlinkBond receives the atom pointers in a modifiable array. If it hands back others,
        // the old pointers are exchanged throughout the ensemble, and this is done ahead of the
        // null test so that it also happens when no bond was made.
        AtomP before[2] = {a1, a2};
        if (!attached(r.blabel)) {
            // The bond's label property is that named by the bond type information if there is
            // one, otherwise B_LABEL. It is looked up at the first bond and then kept for the
            // call.
            PropCode labelp = r.ep->b.typeinfo && r.ep->b.typeinfo->keyprop ? r.ep->b.typeinfo->keyprop : (PropCode)B_LABEL;
            TSinitPac(&r.blabel, r.errf);
            if (!TSneed(labelp, r.ep, 0, r.errf, &r.blabel)) return false;
        }
        BondP bp = TSlinkBond(r.ep, r.errf, &r.blabel, 2, pair);
        if (pair[0] != before[0] || pair[1] != before[1]) TSglobalAtomPointerExchange(r.ep, 2, before, pair);
        if (!bp) return false;
        if (!attachOnce(r, r.btype, B_TYPE, 1) || !attachOnce(r, r.border, B_ORDER, 1)) return false;
        V(bp, r.btype).l = BTYPE_NORMAL;
        V(bp, r.border).l = static_cast<int32_t>(order);
        // B_ATOMS takes two adjacent slots, the atom pair and the same pair turned round. With
        // atombase 10 a line joining 2 and 5 stores (12, 15) in the first and (15, 12) in the
        // second. The BONDS header has attached the property before.
        PropValue &fw = C(bp)->pval[r.batoms.slot];
        PropValue &bw = C(bp)->pval[r.batoms.slot + 1];
        fw.ip.ip_x = bw.ip.ip_y = static_cast<int16_t>(r.atombase + first);
        fw.ip.ip_y = bw.ip.ip_x = static_cast<int16_t>(r.atombase + second);
        // The two halves of the scratch word keep the line numbers of the bond: the low half that
        // of the forward line, the high half that of the reverse line, or 0 as long as none has
        // been read.
        C(bp)->scratch.h.l = static_cast<uint32_t>(number);
        C(bp)->scratch.h.h = 0;
        r.bondlines.push_back({bp, false});
    } else {
        // A line naming the same atom twice also reaches this branch, as first < second fails; it
        // is not looked up and gets a null entry.
        BondP bp = a1 != a2 ? TSfindBond(a1, a2, nullptr, 0) : nullptr;
        /* a reverse line without its forward line names no bond: it is kept for the numbering only */
        if (bp && C(bp)->control == &r.ep->b) C(bp)->scratch.h.h = static_cast<uint32_t>(number);
        r.bondlines.push_back({bp, true});
    }
    return true;
}

/* A line of an atom number and a value: the atom, or null with goes telling whether reading goes
 * on (a bad line, or an atom number out of range that is fatal when fatal is set). */
AtomP atomValueLine(Rvl &r, std::string_view line, bool fatal, long &value, bool &goes) {
    std::string l(line);
    unsigned long k = 0;
    // The number is read unsigned, but a "-1" in the file comes back as -1 through the cast to
    // long below and is refused by atomAt. When an atom is returned, goes is left untouched, so
    // callers preset it.
    if (sscanf(l.c_str(), "%lu%ld", &k, &value) < 2) {
        goes = formatError(r);
        return nullptr;
    }
    AtomP ap = atomAt(r, static_cast<long>(k));
    if (!ap) goes = outOfRange(r, "First", static_cast<long>(k), fatal);
    return ap;
}

bool isotopeLine(Rvl &r, std::string_view line) {
    long mass = 0;
    bool goes = true;
    // An atom number out of range ends the read in pedantic mode; otherwise the line is skipped.
    AtomP ap = atomValueLine(r, line, r.pedantic, mass, goes);
    if (!ap) return goes;
    V(ap, r.isotope).l = static_cast<int32_t>(mass);
    return true;
}

bool alabelLine(Rvl &r, std::string_view line) {
    long flags = 0;
    bool goes = true;
    // Unlike an isotope line, a flag line for an atom out of range fails the read in either mode.
    AtomP ap = atomValueLine(r, line, true, flags, goes);
    if (!ap) return goes;
    // The bit is removed before the flags are stored, so that nothing later in the read sees it
    // when the read hint asks for this.
    if (r.rh->rflags & READFLAG_IGNOREVISIBILITY) flags &= ~2048L;
    V(ap, r.aflags).l = static_cast<int32_t>(flags);
    return true;
}

bool blabelLine(Rvl &r, std::string_view line) {
    std::string l(line);
    unsigned long k1 = 0, k2 = 0;
    long flags = 0;
    if (sscanf(l.c_str(), "%lu%lu%ld", &k1, &k2, &flags) < 3) return formatError(r);
    if (!atomAt(r, static_cast<long>(k1))) return outOfRange(r, "First", static_cast<long>(k1), true);
    if (!atomAt(r, static_cast<long>(k2))) return outOfRange(r, "Second", static_cast<long>(k2), true);
    // The lookup goes by ensemble numbers from 1, hence atombase + k without the -1 that atomAt
    // applies for its array index. With atombase 12, record atom 3 is ensemble atom 15.
    BondP bp = TSfindIndexBond(r.ep, static_cast<int>(r.atombase + k1), static_cast<int>(r.atombase + k2), r.errf);
    if (!bp) {
        TSerror(r.errf, 71, static_cast<int>(k1), static_cast<int>(k2), "/BLABEL");
        return !r.pedantic;
    }
    V(bp, r.bflags).l = static_cast<int32_t>(flags);
    return true;
}

bool molnamesLine(Rvl &r, std::string_view line) {
    // Lines come in pairs: an even index holds a molecule number, the odd one after it the name.
    // curmol carries the choice from one line to the next.
    if (r.index % 2 == 0) {
        std::string l(line);
        int k = 0;
        if (sscanf(l.c_str(), "%d", &k) < 1) return formatError(r);
        r.curmol = nullptr;
        // Number 0 stands for the ensemble itself; the object pointer then serves as the mark that
        // the next line tests.
        if (k == 0) {
            r.curmol = C(r.ep);
        } else {
            // Molecules are counted along the chain from 1, with those of earlier records in
            // front: with molbase 2, number 1 is the third molecule. If the chain ends first,
            // curmol stays null and the name is skipped or, in pedantic mode, refused.
            const long pos = r.molbase + k;
            long i = 1;
            for (ChemobjP m = r.ep->m.first; m; m = m->next, ++i)
                if (i == pos) {
                    r.curmol = m;
                    break;
                }
        }
        return true;
    }
    std::string_view name = unquoted(line);
    if (r.curmol == C(r.ep)) {
        // One ensemble name cannot describe several gathered records, so a name line for the
        // ensemble in a later record removes the name instead of replacing it. This depends on
        // molecules having been read before, not on atoms.
        if (r.molbase == 0) return setEnsString(r, E_MOLNAME, name);
        TSzapProp(r.ep, E_MOLNAME, 0, 0, 0, r.errf);
        return true;
    }
    if (!r.curmol) {
        if (r.pedantic) return fail(r, 42);
        return true;
    }
    return kvorcoord::setString(V(r.curmol, r.molname), name);
}

/* Sets descriptor |c| of the object to the sign of c. */
void stereoCode(PropAccess *descs, ChemobjP cp, long c) {
    // The magnitude picks the descriptor and the sign its value: 2 sets the second descriptor to
    // 1, -2 sets it to -1. Zero and magnitudes above 3 change nothing.
    const long a = std::labs(c);
    if (a < 1 || a > 3 || !attached(descs[a - 1])) return;
    V(cp, descs[a - 1]).l = c > 0 ? 1 : -1;
}

bool stereoLine(Rvl &r, std::string_view line) {
    std::string l(line);
    const long i = r.index;
    if (i == 0) {
        int n = 0;
        if (sscanf(l.c_str(), "%d", &n) < 1 || n < 0) return formatError(r);
        r.stereoAtoms = n;
        if (!attachOnce(r, r.astereo[0], A_LABSTEREO, 1) || !attachOnce(r, r.astereo[1], A_CIPSTEREO, 1) ||
            !attachOnce(r, r.astereo[2], A_DLSTEREO, 1))
            return false;
        return true;
    }
    if (i <= r.stereoAtoms) {
        if (i == 1) {
            r.atomCodes = wordCount(line) - 1;
            if (r.atomCodes < 1) return formatError(r);
        }
        unsigned long k = 0;
        long c[kMaxCodes] = {0, 0, 0};
        // One is taken off for the atom number, leaving the codes actually read. The format reads
        // at most three, so a first line that sets four codes per line makes this comparison fail.
        const int got = sscanf(l.c_str(), "%lu%ld%ld%ld", &k, &c[0], &c[1], &c[2]) - 1;
        if (got != r.atomCodes) return formatError(r);
        AtomP ap = atomAt(r, static_cast<long>(k));
        if (!ap) return outOfRange(r, "First", static_cast<long>(k), r.pedantic);
        for (int j = 0; j < got; ++j) stereoCode(r.astereo, C(ap), c[j]);
        return true;
    }
    if (i == r.stereoAtoms + 1) {
        int n = 0;
        if (sscanf(l.c_str(), "%d", &n) < 1 || n < 0) return formatError(r);
        r.stereoBonds = n;
        return attachOnce(r, r.bstereo[0], B_LABSTEREO, 1) && attachOnce(r, r.bstereo[1], B_CIPSTEREO, 1) &&
               attachOnce(r, r.bstereo[2], B_CTSTEREO, 1);
    }
    if (i == r.stereoAtoms + 2) {
        // A bond line starts with two atom numbers, so two words are taken off where atom lines
        // take off one.
        r.bondCodes = wordCount(line) - 2;
        if (r.bondCodes < 1) return formatError(r);
    }
    unsigned long k1 = 0, k2 = 0;
    long c[kMaxCodes] = {0, 0, 0};
    const int got = sscanf(l.c_str(), "%lu%lu%ld%ld%ld", &k1, &k2, &c[0], &c[1], &c[2]) - 2;
    if (got != r.bondCodes) return formatError(r);
    AtomP a1 = atomAt(r, static_cast<long>(k1)), a2 = atomAt(r, static_cast<long>(k2));
    if (!a1 && !outOfRange(r, "First", static_cast<long>(k1), r.pedantic)) return false;
    if (!a2 && !outOfRange(r, "Second", static_cast<long>(k2), r.pedantic)) return false;
    BondP bp = TSfindIndexBond(r.ep, static_cast<int>(r.atombase + k1), static_cast<int>(r.atombase + k2), r.errf);
    if (!bp) {
        TSerror(r.errf, 71, static_cast<int>(k1), static_cast<int>(k2), "/STEREO");
        return !r.pedantic;
    }
    if (!attached(r.bstereo[0])) return formatError(r);
    for (int j = 0; j < got; ++j) stereoCode(r.bstereo, C(bp), c[j]);
    return true;
}

bool coord2dLine(Rvl &r, std::string_view line) {
    if (r.index == 0) {
        std::string l(line);
        double ble = 0;
        // Written as !(ble > 0) so that a not-a-number is refused as well; the length is used as a
        // divisor for later records.
        if (sscanf(l.c_str(), "%lf", &ble) < 1 || !(ble > 0) || !std::isfinite(ble))
            return TSerror(r.errf, 66, ble, r.lc(), r.rc()), false;
        if (r.firstRecord()) {
            PropValue v = pv_null;
            v.d = static_cast<float>(ble);
            if (!TSensProp(E_STDBLE, r.ep, &v, r.errf, nullptr)) return false;
            r.firstble = ble;
            r.scale = 1.0;
        } else {
            // Brings a later record to the bond length of the first: with 1.5 in the first and
            // 0.75 here, coordinates are doubled. If the first length was never set, the record is
            // taken unscaled.
            r.scale = r.firstble > 0 ? r.firstble / ble : 1.0;
        }
        return true;
    }
    if (r.index == 1) {
        std::string l(line);
        double x0, x1, y0, y1;
        if (sscanf(l.c_str(), "%lf%lf%lf%lf", &x0, &x1, &y0, &y1) < 4) return formatError(r);
        // The box has to be scaled before it is used, because the offsets and the right edge are
        // kept in units of the first record.
        x0 *= r.scale, x1 *= r.scale, y0 *= r.scale, y1 *= r.scale;
        if (r.firstRecord()) {
            r.right = x1;
            r.ylow = y0;
            r.yhigh = y1;
            r.xoff = r.yoff = 0;
        } else {
            // Places the record to the right of what is there, one bond length apart and centred
            // on the first record's height. With right 10, heights 0 to 8 and length 1.5, a box of
            // 0 to 4 both ways gets offsets 11.5 and 2, and right becomes 15.5.
            r.xoff = r.right - x0 + r.firstble;
            r.yoff = r.ylow - y0 + ((r.yhigh - r.ylow) - (y1 - y0)) / 2;
            r.right += (x1 - x0) + r.firstble;
        }
        return true;
    }
    double v[3];
    if (scanDoubles(line.data(), v, 3) < 3) return formatError(r);
    const long k = static_cast<long>(v[0]);
    AtomP ap = atomAt(r, k);
    if (!ap) return outOfRange(r, "First", k, r.pedantic);
    FPair &p = V(ap, r.xy).fp;
    // Scale and offset were set by the first two lines of the block; for the first record they are
    // 1 and 0, so its coordinates are stored as read.
    p.fp_x = static_cast<float>(r.scale * v[1] + r.xoff);
    p.fp_y = static_cast<float>(r.scale * v[2] + r.yoff);
    return true;
}

bool coord3dLine(Rvl &r, std::string_view line) {
    double v[4];
    if (scanDoubles(line.data(), v, 4) < 4) return formatError(r);
    const long k = static_cast<long>(v[0]);
    AtomP ap = atomAt(r, k);
    // Spatial coordinates are stored without the scaling and shifting of the 2D block, and an atom
    // out of range is fatal in either mode.
    if (!ap) return outOfRange(r, "First", k, true);
    return kvorcoord::setXYZ(ap, r.xyz, v[1], v[2], v[3], r.errf);
}

/* ---- Property declarations and values ---- */

/* The declared name as a property name: letters, digits, "_" and "*" kept (upper case), every
 * other character "_", so that no decoration of the registry's name syntax comes from a file. */
std::string plainName(std::string_view typed) {
    std::string out;
    for (char c : typed) {
        const unsigned char u = static_cast<unsigned char>(c);
        // For example "log P(o/w)" becomes "LOG_P_O_W_". The cast to unsigned char comes first
        // because isalnum and toupper are undefined for negative char values.
        out += isalnum(u) || c == '_' || c == '*' ? static_cast<char>(toupper(u)) : '_';
    }
    return out;
}

bool declLine(Rvl &r, std::string_view line) {
    std::string_view t = trim(line);
    // The four lines in use are name, unit, description and type letter; dataLine does not pass on
    // any beyond these.
    if (r.index == 0) {
        r.decl = nullptr;
        r.declSynthetic = false;
        std::string typed(t.substr(0, kMaxTyped));
        std::string name = plainName(typed);
        // Leaving decl null makes the rest of the declaration and its value block pass without
        // effect.
        if (name.empty()) return true;
        PropStaticP ps = nullptr;
        // An existing definition is taken under its own name only when the class letter fits the
        // block and the name holds no "*"; otherwise a synthetic name is built.
        if (name.size() >= 2 && name.compare(0, 2, r.prefix, 2) == 0 && name.find('*') == std::string::npos)
            ps = definitionByName(name);
        if (!ps) {
            size_t cut = 0;
            if (name.size() >= 3 && name[1] == '_' && name[2] == '*')
                cut = 3;
            else if (name.size() >= 2 && name[1] == '_')
                cut = 2;
            // Any class prefix in the name is replaced by that of the block. In an atom block
            // "LOGP" gives "A_*LOGP*", "B_FOO" gives "A_*FOO*", and "A_*FOO*" stays as it is,
            // since its own closing "*" is not added again.
            std::string synth = std::string(r.prefix) + name.substr(cut);
            if (!(name.size() >= 3 && name[2] == '*')) synth += '*';
            ps = definitionByName(synth);
            if (!ps) return true;
        }
        // Remembered for the type line, which may change a synthetic definition only. A synthetic
        // bond property not in use elsewhere gets two slots, one for each direction in which BONDS
        // lists the bond.
        r.declSynthetic = (ps->pflags & PFLAG_SYNTHETIC) != 0;
        /* the layout of a definition already holding values elsewhere stays as it is */
        if (r.declSynthetic && r.prefix[0] == 'B' && ps->prefcount <= 0) ps->pwidth = 2;
        TSdynamizePropdef(ps);
        if (!ps->porigname || !strnonempty(ps->porigname)) strrpl(&ps->porigname, typed.c_str());
        r.decl = ps;
        return true;
    }
    if (!r.decl) return true;
    PropStaticP ps = r.decl;
    // An empty line keeps the text the definition has, and an equal one avoids a needless
    // replacement.
    auto text = [&](char **slot) {
        if (t.empty() || (*slot && t == *slot)) return;
        strrpl(slot, std::string(t).c_str());
    };
    if (r.index == 1) text(&ps->punit);
    if (r.index == 2) text(&ps->pdesc);
    // Changing the type would make values already stored under the definition unreadable, so it is
    // done only for a synthetic definition that nothing refers to yet.
    if (r.index == 3 && r.declSynthetic && !t.empty() && ps->prefcount <= 0) {
        PropValueType type = ps->pvtype;
        const char *def = nullptr;
        // The first letter alone decides. An unknown letter leaves type and default as they were
        // and is not an error.
        switch (t[0]) {
        case 'B': type = P_BIT, def = "0"; break;
        case 'F':
        case 'R': type = P_DOUBLE, def = "0.0"; break;
        case 'I': type = P_INT, def = "0"; break;
        case 'L': type = P_BOOL, def = "0"; break;
        case 'S': type = P_STRING; break;
        default: return true;
        }
        if (type != ps->pvtype) {
            // The default and magic values have to be released under the old type, since the type
            // tells how a value is freed. The status bits go with them, so that the cleared values
            // are not taken for valid ones.
            if (ps->pstatus & PSTAT_DEFAULT_OK) TSfreePropValue(&ps->default_pval, ps->pvtype, nullptr);
            if (ps->pstatus & PSTAT_MAGIC_OK) TSfreePropValue(&ps->magic_pval, ps->pvtype, nullptr);
            ps->default_pval = ps->magic_pval = pv_null;
            ps->pstatus &= ~(PSTAT_DEFAULT_OK | PSTAT_MAGIC_OK);
            ps->pvtype = type;
        }
        if (def) strrpl(&ps->pdefault, def);
    }
    return true;
}

bool valueLine(Rvl &r, std::string_view line) {
    PropStaticP ps = r.decl;
    if (!ps) return true;
    // The property is attached on the first value line, not at the header, so a value block
    // without lines attaches nothing. The target is then set to the first object of the current
    // record, not of the ensemble.
    if (r.index == 0) {
        TSinitPac(&r.valuepac, r.errf);
        if (!TSattachPropPS(ps, r.ep, 1, r.errf, &r.valuepac)) return false;
        ps = r.valuepac.ps; /* a new instance for a definition of several */
        switch (ps->pattach) {
        case P_ENS: r.valuetarget = C(r.ep); break;
        case P_MOL: r.valuetarget = r.firstmol; break;
        case P_ATOM: r.valuetarget = r.atombase < static_cast<long>(r.ep->a.n) ? r.ep->a.array[r.atombase] : nullptr; break;
        default: r.valuetarget = nullptr; break;
        }
    }
    // From the second line on ps still comes from the declaration, so the attached instance is
    // fetched again; it can be a different definition.
    ps = r.valuepac.ps;
    // Only the line end is cut off. Other blanks are handed to the decoder, as they may belong to
    // the value.
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    PropValue v = pv_null;
    if (!TSdecodePropString(&v, text.c_str(), ps, -1, r.errf)) return false;
    ChemobjP obj = nullptr;
    int slot = r.valuepac.slot;
    // Bond values follow the order of the BONDS lines, both directions included. With two slots
    // starting at 7, a forward line writes slot 7 and a reverse line slot 8; with one slot both
    // write the same.
    if (ps->pattach == P_BOND) {
        const long k = r.index;
        if (k >= 0 && k < static_cast<long>(r.bondlines.size()) && r.bondlines[static_cast<size_t>(k)].bond) {
            const BondLine &bl = r.bondlines[static_cast<size_t>(k)];
            obj = C(bl.bond);
            if (bl.reverse) slot += (ps->pwidth > 0 ? ps->pwidth : 1) - 1;
        }
    } else {
        obj = r.valuetarget;
        // The ensemble has no successor to move to, so it stays the target, and each further line
        // replaces its value.
        if (obj && ps->pattach != P_ENS) r.valuetarget = obj->next;
    }
    /* a value without an object to take it (more lines than objects) is dropped */
    if (!obj || slot >= obj->pvslot_alloc) {
        TSfreePropValue(&v, ps->pvtype, r.errf);
        return true;
    }
    // On success the value now belongs to the object and must not be freed here; on failure it is
    // still ours.
    if (!TSreplacePropValue(&obj->pval[slot], &v, ps, -1, 0, r.errf)) {
        TSfreePropValue(&v, ps->pvtype, r.errf);
        return false;
    }
    return true;
}

/* ---- History, graphics text, catalogue ---- */

/* A date of a history line in seconds: the layouts the writer uses ("%m/%d/%Y", with
 * " %H:%M:%S") are read directly as local time; anything else goes to the general decoder. */
bool historyDate(const std::string &text, long *when) {
    int f[6] = {0, 0, 0, 0, 0, 0};
    char tail = 0;
    // The closing %c catches text left over. "03/15/1998" yields 3 and "03/15/1998 10:20:30"
    // yields 6; anything behind the seconds yields 7 and, like a time without seconds (5), goes to
    // the general decoder.
    const int n = sscanf(text.c_str(), "%2d/%2d/%4d %2d:%2d:%2d%c", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &tail);
    if ((n == 3 || n == 6) && f[0] >= 1 && f[0] <= 12 && f[1] >= 1 && f[1] <= 31 && f[2] >= 1900) {
        struct tm tmv {};
        tmv.tm_mon = f[0] - 1;
        tmv.tm_mday = f[1];
        tmv.tm_year = f[2] - 1900;
        tmv.tm_hour = f[3];
        tmv.tm_min = f[4];
        tmv.tm_sec = f[5];
        /* the local offset at the time found, taken twice across a change of daylight time */
        const time_t guess = timegm(&tmv);
        struct tm loc;
        localtime_r(&guess, &loc);
        // The fields were first taken as UTC, so the local offset is subtracted: at an offset of
        // 3600 seconds, 12:00 local becomes 11:00 UTC. The offset is then read again at that
        // instant and applied to the original guess, not to the corrected time.
        time_t t = guess - loc.tm_gmtoff;
        localtime_r(&t, &loc);
        t = guess - loc.tm_gmtoff;
        *when = static_cast<long>(t);
        return true;
    }
    return TSdecodeTime(text.c_str(), when) != 0;
}

bool historyLine(Rvl &r, std::string_view line) {
    // remaining was lowered before this call, so for three lines the entries filled are 2, 1 and
    // 0.
    const long e = r.remaining; /* the first line fills the last entry */
    PropAccess &pac = r.history;
    ChemobjP ep = C(r.ep);
    PropValue &val = V(ep, pac);
    if (!val.c.fields) return true;
    // Columns the line does not reach leave the entry alone, whereas blank columns store a null.
    // The element is owned by the vector, so the former text is freed first.
    auto text = [&](const char *field, size_t from, size_t to) {
        std::string s;
        if (!column(line, from, to, s)) return;
        PropValue *f = kvormdl::compoundField(&pac, ep, field);
        if (!f || static_cast<long>(f->zv.size) <= e) return;
        free(f->zv.elements[e]);
        f->zv.elements[e] = s.empty() ? nullptr : strdup(s.c_str());
    };
    // Returns false only for an undecodable date in pedantic mode. Dots are turned into slashes
    // first, which lets 03.15.1998 match the direct layout.
    auto date = [&](const char *field, const std::string &s) {
        if (s.empty()) return true;
        std::string d(s);
        std::replace(d.begin(), d.end(), '.', '/');
        long when = 0;
        if (!historyDate(d, &when)) {
            if (r.pedantic) return TSerror(r.errf, 179, r.rc(), r.lc()), false;
            return true;
        }
        PropValue *f = kvormdl::compoundField(&pac, ep, field);
        if (f && static_cast<long>(f->iv.size) > e) f->iv.elements[e] = static_cast<int32_t>(when);
        return true;
    };
    text("program", 1, 10);
    text("version", 12, 16);
    text("patchlevel", 18, 20);
    std::string s;
    if (column(line, 22, 31, s) && !date("pgmdate", s)) return false;
    text("user", 35, 44);
    // Date and time stand in separate columns and are joined with a blank. If the line ends before
    // the time, t stays empty and the date alone is decoded.
    if (column(line, 46, 55, s)) {
        std::string t;
        column(line, 57, 64, t);
        if (!date("date", s + " " + t)) return false;
    }
    text("machine", 66, 81);
    return true;
}

bool offerLine(Rvl &r, std::string_view line) {
    ChemobjP ep = C(r.ep);
    std::string_view t = trim(line);
    switch (r.index) {
    case 0:
    case 1: {
        PropAccess &pac = r.index == 0 ? r.cas : r.beilstein;
        // The OFFER header has attached these properties already, so a line without data must take
        // the property away again, or it would remain with an unset value.
        if (emptyData(t)) return TSzapPropInPac(&pac), true;
        return kvorcoord::setString(V(ep, pac), t);
    }
    case 2:
        if (emptyData(t)) return TSzapPropInPac(&r.litref), true;
        return TSappendStringVector(ep, &r.litref, std::string(t).c_str(), r.errf) != 0;
    case 3: {
        // -1 means that no phase is given. Text without a leading number reads as 0 and is stored
        // as such.
        const long ph = strtol(std::string(t).c_str(), nullptr, 10);
        if (ph == -1) return TSzapPropInPac(&r.phase), true;
        V(ep, r.phase).l = static_cast<int32_t>(ph);
        return true;
    }
    default: break;
    }
    std::string l(line);
    long pack = 0, price = 0;
    short purity = 0;
    char catnum[256], producer[256], country[256];
    // The width 255 leaves room for the closing null in the 256-byte buffers. Each quoted text
    // needs at least one character, because a scan set does not match nothing; '' therefore counts
    // as a format error.
    if (sscanf(l.c_str(), "%ld%ld%hd '%255[^']' '%255[^']' '%255[^']'", &pack, &price, &purity, catnum, producer,
               country) < 6)
        return formatError(r);
    const long e = r.index - 4;
    PropAccess &pac = r.catalog;
    PropValue *f;
    if ((f = kvormdl::compoundField(&pac, ep, "packsize")) && static_cast<long>(f->iv.size) > e)
        f->iv.elements[e] = static_cast<int32_t>(pack);
    if ((f = kvormdl::compoundField(&pac, ep, "price")) && static_cast<long>(f->iv.size) > e)
        f->iv.elements[e] = static_cast<int32_t>(price);
    if ((f = kvormdl::compoundField(&pac, ep, "purity")) && static_cast<long>(f->sv.size) > e)
        f->sv.elements[e] = purity;
    for (auto [name, text] : {std::pair<const char *, const char *>{"catnum", catnum}, {"producer", producer},
                              {"country", country}}) {
        f = kvormdl::compoundField(&pac, ep, name);
        if (!f || static_cast<long>(f->zv.size) <= e) continue;
        free(f->zv.elements[e]);
        f->zv.elements[e] = strdup(std::string(trim(text)).c_str());
    }
    return true;
}

/* ---- Reactions ---- */

ChemobjP reactionOf(Rvl &r) { return r.ep->R ? r.ep->R->father : nullptr; }

/* An X_ property of the ensemble's reaction (attached without defaults). */
bool reactionProp(Rvl &r, const char *name, PropAccess &pac) {
    PropStaticP ps = loadable(r, name);
    if (!ps) return false;
    TSinitPac(&pac, r.errf);
    if (!reactionOf(r)) return false;
    ControlP ctl = r.ep->R;
    // The other ensembles of the same reaction share this control list, so a property found there
    // is reused before a new one is attached.
    if (TSfindPropOnCtl(ps, ctl, 1, r.errf, &pac)) return true;
    return TSattachPropPS(ps, r.ep, 0, r.errf, &pac) != 0;
}

bool reacinfoLine(Rvl &r, std::string_view line) {
    std::string l(line);
    ChemobjP rx = reactionOf(r);
    if (!rx) return true; /* an ensemble of no reaction has nowhere to keep these */
    PropAccess pac;
    switch (r.index) {
    case 0: {
        long number = 0, level = 0;
        int educts = 0, products = 0;
        if (sscanf(l.c_str(), "%ld%ld%d%d", &number, &level, &educts, &products) < 4) return fail(r, 42);
        // The counts size the number vectors of the next two lines and steer the gathering of
        // records, so values outside 0 to 65535 are refused before they are stored.
        if (educts < 0 || products < 0 || educts > 0xffff || products > 0xffff) return fail(r, 42);
        if (!reactionProp(r, "X_NUMBER", pac)) return false;
        V(rx, pac).l = static_cast<int32_t>(number);
        if (!reactionProp(r, "X_LEVEL", pac)) return false;
        V(rx, pac).l = static_cast<int32_t>(level);
        // Kept on the file handle and not in Rvl, because they outlive this call: nextRecordInto
        // counts them down at each END, and finish uses what is left to tell whether the reaction
        // is complete.
        r.fi->eductcount = educts;
        r.fi->productcount = products;
        return true;
    }
    case 1:
    case 2: {
        const int n = r.index == 1 ? r.fi->eductcount : r.fi->productcount;
        if (!reactionProp(r, r.index == 1 ? "X_REAGENT_NUMBERS" : "X_PRODUCT_NUMBERS", pac)) return false;
        PropValue &v = V(rx, pac);
        if (!TSresizePropArray(&v, n, pac.ps->pvtype, r.errf)) return false;
        const char *p = l.c_str();
        for (int k = 0; k < n; ++k) {
            char *end = nullptr;
            const unsigned long u = strtoul(p, &end, 10);
            // strtoul leaves end at p when no number follows. A short list thus ends the loop
            // early, and the rest of the vector keeps what the resize left there.
            if (end == p) break;
            p = end;
            if (pac.ps->pvtype == P_SVEC) v.sv.elements[k] = static_cast<int16_t>(u);
            else if (pac.ps->pvtype == P_IVEC) v.iv.elements[k] = static_cast<int32_t>(u);
        }
        return true;
    }
    case 3:
        if (!reactionProp(r, "X_RULE_NUMBER", pac)) return false;
        V(rx, pac).l = static_cast<int32_t>(strtol(l.c_str(), nullptr, 10));
        return true;
    default: return true;
    }
}

/* The value type of a reaction-log entry by its code and size. */
PropValueType logType(int code, bool several) {
    // The code gives the kind of value, and several chooses between its single and vector form;
    // code 8 falls to the default branch.
    switch (code) {
    case 1:
    case 6: return several ? P_BVEC : P_BOOL;
    case 2:
    case 5: return several ? P_IVEC : P_INT;
    case 3: return several ? P_FVEC : P_DOUBLE;
    case 4: return several ? P_ZVEC : P_STRING;
    case 7: return several ? P_BVEC : P_BIT;
    default: return several ? P_DVEC : P_DOUBLE;
    }
}

bool logHeader(Rvl &r, std::string_view line) {
    std::string l(line);
    char name[256];
    unsigned side = 0, lines = 0, values = 0, code = 0;
    if (sscanf(l.c_str(), " '%255[^']'%u%u%u%u", name, &side, &lines, &values, &code) < 5) return fail(r, 42);
    if (side > 3 || code < 1 || code > 8) return fail(r, 42);
    // One operand is widened before multiplying so that a product too large for 32 bits is not
    // wrapped where long is wider. The limit also makes the later cast of the product to int
    // sound.
    if (static_cast<unsigned long>(lines) * values > static_cast<unsigned long>(kMaxObjects)) return fail(r, 42);
    // " 'Yield' 0 1 1 3" declares "X_*YIELD*" with one line of one value, which logType makes a
    // double. plainName keeps quotes, brackets and the like out of the registry name.
    std::string def = "X_*" + plainName(name) + "*";
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(def.c_str()), 0);
    if (!ps) return false;
    TSdynamizePropdef(ps);
    const bool several = static_cast<unsigned long>(lines) * values >= 2;
    const PropValueType type = logType(static_cast<int>(code), several);
    // As in declLine, the type is changed only while nothing holds a value, with the old default
    // and magic values released under the old type. If the type stays different, logLine follows
    // the definition's type and not the code.
    if (ps->pvtype != type && ps->prefcount <= 0) {
        if (ps->pstatus & PSTAT_DEFAULT_OK) TSfreePropValue(&ps->default_pval, ps->pvtype, nullptr);
        if (ps->pstatus & PSTAT_MAGIC_OK) TSfreePropValue(&ps->magic_pval, ps->pvtype, nullptr);
        ps->default_pval = ps->magic_pval = pv_null;
        ps->pstatus &= ~(PSTAT_DEFAULT_OK | PSTAT_MAGIC_OK);
        ps->pvtype = type;
    }
    if (code == 3 || code == 8) ps->precision = 10;
    ChemobjP rx = reactionOf(r);
    if (!rx) return false;
    TSinitPac(&r.logpac, r.errf);
    if (!TSattachPropPS(ps, r.ep, 1, r.errf, &r.logpac)) return false;
    if (side == 1) r.logpac.ctl->propdesc[r.logpac.slot].env.flags |= 16;
    if (side == 2) r.logpac.ctl->propdesc[r.logpac.slot].env.flags |= 32;
    r.logdef = r.logpac.ps;
    // From here the next lines rows are data; logLine counts them down and takes the line after
    // them as the next header.
    r.logLines = lines;
    r.logValues = values;
    r.logCode = static_cast<int>(code);
    r.logElement = 0;
    if (pvtab[r.logdef->pvtype].flags & PV_VECTOR) {
        // The vector gets its full length before any data is read, and logLine writes only inside
        // it.
        if (!TSresizePropArray(&V(rx, r.logpac), static_cast<int>(lines * values), r.logdef->pvtype, r.errf))
            return false;
    }
    return true;
}

/* A text value of a log line: a quoted text (doubled quotes stand for one) or a word. */
bool logText(Rvl &r, const char *&p, std::string &out) {
    while (*p == ' ' || *p == '\t') ++p;
    out.clear();
    if (*p == '\'') {
        ++p;
        for (;;) {
            // A quote still open at the end of the line is an error, as a text cannot run on into
            // the next line.
            if (!*p || *p == '\n') return fail(r, 42);
            if (*p == '\'') {
                // Two quotes in a row are one quote of the text, so 'it''s' gives it's; a single
                // one ends the value.
                if (p[1] == '\'') {
                    out += '\'';
                    p += 2;
                    continue;
                }
                ++p;
                return true;
            }
            out += *p++;
        }
    }
    while (*p && !isspace(static_cast<unsigned char>(*p))) out += *p++;
    return true;
}

bool logLine(Rvl &r, std::string_view line) {
    // Entries follow one another inside one REACLOG block, each with its own header. No rows left
    // means that this line opens the next entry.
    if (r.logLines <= 0) return logHeader(r, line);
    ChemobjP rx = reactionOf(r);
    PropStaticP ps = r.logdef;
    if (!rx || !ps) return false;
    PropValue &v = V(rx, r.logpac);
    std::string l(line);
    const char *p = l.c_str();
    const bool vec = pvtab[ps->pvtype].flags & PV_VECTOR;
    for (long k = 0; k < r.logValues; ++k) {
        std::string w;
        const bool text = ps->pvtype == P_STRING || ps->pvtype == P_ZVEC;
        if (text) {
            if (!logText(r, p, w)) return false;
        } else {
            while (*p == ' ' || *p == '\t') ++p;
            const char *b = p;
            while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
            w.assign(b, static_cast<size_t>(p - b));
            while (*p == ' ' || *p == '\t') ++p;
        }
        const long e = r.logElement;
        // The size is read through iv whatever the vector type, which relies on the vector members
        // of PropValue keeping their size in the same place.
        const bool inside = !vec || (e >= 0 && e < static_cast<long>(v.iv.size));
        // The element counter runs on across rows: two rows of three values fill elements 0 to 5.
        // It advances for values outside the vector too, which are dropped.
        if (vec) ++r.logElement;
        if (!inside) continue;
        const double num = strtod(w.c_str(), nullptr);
        switch (ps->pvtype) {
        case P_BOOL: v.l = r.logCode == 1 ? static_cast<int32_t>(num) : atob(w.c_str()); break;
        case P_INT:
        case P_BIT: v.l = r.logCode == 2 ? static_cast<int32_t>(num) : static_cast<int32_t>(strtol(w.c_str(), nullptr, 10)); break;
        case P_DOUBLE: v.d = num; break;
        case P_STRING: kvorcoord::setString(v, w); break;
        case P_ZVEC:
            free(v.zv.elements[e]);
            v.zv.elements[e] = strdup(w.c_str());
            break;
        case P_BVEC:
            // Bits are packed 32 to a word: element 37 is bit 5 of word 1. False values clear the
            // bit explicitly, so the result does not depend on what was there.
            if (atob(w.c_str())) v.bv.elements[e / 32] |= 1u << (e % 32);
            else v.bv.elements[e / 32] &= ~(1u << (e % 32));
            break;
        case P_IVEC:
            v.iv.elements[e] = r.logCode == 2 ? static_cast<int16_t>(static_cast<long>(num))
                                              : static_cast<int32_t>(strtol(w.c_str(), nullptr, 10));
            break;
        case P_FVEC: v.fv.elements[e] = static_cast<float>(num); break;
        case P_DVEC: v.dv.elements[e] = num; break;
        default: break;
        }
    }
    --r.logLines;
    return true;
}

/* ---- Spectra ---- */

bool peaksHeader(Rvl &r, long n, bool experimental) {
    if (n < 0 || n > kMaxObjects) return formatError(r);
    PropStaticP ps = loadable(r, "E_MSSPECTRUM");
    if (!ps) return false;
    TSinitPac(&r.mspac, r.errf);
    if (!TSattachPropPS(ps, r.ep, 1, r.errf, &r.mspac)) return false;
    ChemobjP ep = C(r.ep);
    if (!setNumberField(r.mspac, ep, "experimental", experimental ? 1 : 0)) return false;
    // Both arrays start at the announced length; peaksLine shortens them for each peak it leaves
    // out.
    if (!TSresizeNamedCompoundField(&r.mspac, ep, "signal", static_cast<int>(n)) ||
        !TSresizeNamedCompoundField(&r.mspac, ep, "mass", static_cast<int>(n)))
        return false;
    setNumberField(r.mspac, ep, "#points", static_cast<double>(n));
    setTextField(r.mspac, ep, "yunit", "Arbitrary");
    setTextField(r.mspac, ep, "xunit", "MU");
    setNumberField(r.mspac, ep, "xfactor", 1.0);
    setNumberField(r.mspac, ep, "yfactor", 1.0);
    r.dropped = 0;
    return true;
}

bool peaksLine(Rvl &r, std::string_view line) {
    std::string l(line);
    double mass = 0, signal = 0;
    if (sscanf(l.c_str(), "%lf%lf", &mass, &signal) < 2) return fail(r, 42);
    ChemobjP ep = C(r.ep);
    // The mass range covers all lines, including peaks left out for their signal. Index 0 starts
    // it afresh, so nothing carries over from an earlier spectrum.
    if (r.index == 0 || mass < r.firstx) r.firstx = mass;
    if (r.index == 0 || mass > r.lastx) r.lastx = mass;
    PropValue *m = kvormdl::compoundField(&r.mspac, ep, "mass");
    PropValue *s = kvormdl::compoundField(&r.mspac, ep, "signal");
    if (!m || !s) return false;
    if (std::fabs(signal) >= 1e-07) {
        const long e = r.index - r.dropped;
        if (e >= 0 && e < static_cast<long>(m->fv.size) && e < static_cast<long>(s->fv.size)) {
            m->fv.elements[e] = static_cast<float>(mass);
            s->fv.elements[e] = static_cast<float>(signal);
        }
    } else {
        ++r.dropped;
        setNumberField(r.mspac, ep, "#points", numberField(r.mspac, ep, "#points") - 1);
        // Only the length is lowered, the storage stays as allocated. The two arrays and "#points"
        // have to shrink together to stay parallel.
        if (m->fv.size) --m->fv.size;
        if (s->fv.size) --s->fv.size;
    }
    // remaining was lowered before the call, so 0 marks the last line, when the mass range is
    // complete.
    if (r.remaining == 0) {
        setNumberField(r.mspac, ep, "firstx", r.firstx);
        setNumberField(r.mspac, ep, "lastx", r.lastx);
    }
    return true;
}

/* ---- The reader ---- */

struct Header {
    std::string kw; /* columns 3-10, blank padded to 8 */
    long lines = 0;
};

Header parseHeader(std::string_view line) {
    Header h;
    // A line shorter than three characters gives an empty keyword instead of an exception from
    // substr. The keyword field is then padded to eight, so comparisons may index it freely.
    std::string_view k = line.size() > 2 ? line.substr(2, 8) : std::string_view();
    h.kw.assign(k);
    while (!h.kw.empty() && (h.kw.back() == '\n' || h.kw.back() == '\r')) h.kw.pop_back();
    h.kw.resize(8, ' ');
    // The line count is read from column 17 on; the item count before it is not used. A negative
    // count is passed on unchanged, because some headers report it as an error.
    if (line.size() > 16) {
        std::string n(line.substr(16));
        h.lines = strtol(n.c_str(), nullptr, 10);
    }
    return h;
}

/* The 8 keyword columns hold kw, blank-padded. */
bool is(const Header &h, const char *kw) {
    // The whole field must agree: "END" does not match "ENDBLOCK", since the columns behind the
    // keyword have to be blank.
    size_t i = 0;
    for (; kw[i]; ++i)
        if (i >= 8 || h.kw[i] != kw[i]) return false;
    for (; i < 8; ++i)
        if (h.kw[i] != ' ') return false;
    return true;
}

/* The next record is read into the same ensemble: true to go on, false when the read finishes. */
bool nextRecordInto(Rvl &r) {
    if (r.rh->readscope == READ_MOL) return false;
    if (static_cast<long>(r.ep->a.n) > kMaxEnsembleAtoms) return false;
    if (TSinteruptCheck()) return false;
    // From here on record numbers refer to the objects about to be added. The masks and bond lines
    // are cleared because each record must bring its own ATOMS before blocks that refer to them.
    r.atombase = static_cast<long>(r.ep->a.n);
    r.bondbase = static_cast<long>(r.ep->b.n);
    r.molbase = static_cast<long>(r.ep->m.n);
    r.seen = 0;
    r.bondlines.clear();
    // Educts are counted down first, then products. With 2 educts and 1 product, the first END
    // goes on, the second ends the read with the educts as one ensemble, and the END of the next
    // read completes the product side.
    if (r.fi->eductcount != 0) {
        if (--r.fi->eductcount == 0) return false;
    } else if (r.fi->productcount != 0) {
        if (--r.fi->productcount == 0) return false;
    }
    return true;
}

/* A header line; false fails the read. Sets done when the read finishes. */
bool headerLine(Rvl &r, std::string_view line, bool &done) {
    if (line.size() < 2 || line[0] != ' ' || line[1] != '/') return fail(r, 55);
    const Header h = parseHeader(line);
    r.index = 0;
    // Negative counts give no data lines here, while h.lines keeps the sign for the headers that
    // refuse it.
    r.remaining = std::max(0L, h.lines);
    r.recend = END_NONE;
    r.keyword = "/" + std::string(trim(h.kw));
    // The header right after a declaration introduces its values whatever its keyword, unless it
    // is itself another declaration, so this test must come before the keywords are compared.
    if (r.block == BK_DECL && !isValueKeyword(h.kw)) {
        r.block = BK_VALUE;
        return true;
    }
    r.block = BK_NONE;
    const bool first = r.firstRecord();
    if (is(h, "IDENT")) r.block = BK_IDENT;
    else if (is(h, "NAME")) r.block = BK_NAME;
    else if (is(h, "HISTORY")) {
        r.block = BK_HISTORY;
        if (first) {
            if (h.lines > kMaxObjects) return formatError(r);
            if (!attachOnce(r, r.history, E_HISTORY, 1)) return false;
            PropValue &v = V(r.ep, r.history);
            // A history without a compound value yet is given its fields by a resize to length 0,
            // and then all its arrays are brought to the number of lines. In later records the
            // block is skipped.
            if (!v.c.fields && !TSresizeNamedCompoundField(&r.history, C(r.ep), "program", 0)) return false;
            if (!TSresizeCompoundArrays(&v, static_cast<int>(r.remaining), r.errf)) return false;
        } else {
            r.block = BK_SKIP;
        }
    } else if (is(h, "IRFULL")) {
        if (h.lines > kMaxObjects) return formatError(r);
        if (!TSreadRvlIrSpectrum(r.fi, r.ep, static_cast<int>(h.lines), r.errf)) return false;
        // The spectrum reader has consumed the data lines itself, so none may be left for the main
        // loop, which would otherwise swallow the following headers as data.
        r.remaining = 0;
        r.block = BK_SKIP;
    } else if (is(h, "GRTEXT")) {
        r.block = first ? BK_GRTEXT : BK_SKIP;
        if (first && !attachOnce(r, r.grtext, E_GRAPHICS_TEXT, 0)) return false;
    } else if (is(h, "OFFER")) {
        if (!first) {
            r.block = BK_SKIP;
        } else {
            r.block = BK_OFFER;
            if (h.lines > kMaxObjects) return formatError(r);
            if (!attachOnce(r, r.cas, E_CAS, 1) || !attachOnce(r, r.beilstein, E_BEILSTEIN, 1) ||
                !attachOnce(r, r.litref, E_LITREF, 1) || !attachOnce(r, r.catalog, E_CATALOG, 1) ||
                !attachOnce(r, r.phase, E_PHASE, 0))
                return false;
            PropValue &v = V(r.ep, r.catalog);
            if (!v.c.fields && !TSresizeNamedCompoundField(&r.catalog, C(r.ep), "packsize", 0)) return false;
            // Four fixed lines precede the catalogue entries; a block with fewer than four lines
            // gives empty arrays and not a negative length.
            if (!TSresizeCompoundArrays(&v, static_cast<int>(std::max(0L, r.remaining - 4)), r.errf)) return false;
        }
    } else if (is(h, "MOLECULS")) {
        r.block = BK_MOLECULS;
        if (h.lines < 0) return TSerror(r.errf, 108, h.lines, r.lc(), r.rc()), false;
        if (!moleculsHeader(r, h.lines)) return false;
    } else if (is(h, "ATOMS")) {
        r.block = BK_ATOMS;
        if (h.lines < 0) return TSerror(r.errf, 41, h.lines, r.lc(), r.rc()), false;
        if (!atomsHeader(r, h.lines)) return false;
    } else if (is(h, "ISOTOPE")) {
        if (!(r.seen & bit(BK_ATOMS))) return premature(r);
        r.block = BK_ISOTOPE;
        if (!attachOnce(r, r.isotope, A_ISOTOPE, 1)) return false;
    } else if (is(h, "ALABEL")) {
        if (!(r.seen & bit(BK_ATOMS))) return premature(r);
        r.block = BK_ALABEL;
        if (!attachOnce(r, r.aflags, A_FLAGS, 1)) return false;
    } else if (is(h, "MOLNAMES")) {
        if (!(r.seen & bit(BK_MOLECULS))) return premature(r);
        r.block = BK_MOLNAMES;
        if (!attachOnce(r, r.molname, M_MOLNAME, 1)) return false;
    } else if (is(h, "STEREO")) {
        if (!(r.seen & bit(BK_ATOMS)) || !(r.seen & bit(BK_BONDS))) return premature(r);
        r.block = BK_STEREO;
        // A second STEREO block brings its own counts, so those of the block before must not
        // divide its lines.
        r.stereoAtoms = r.stereoBonds = 0;
    } else if (is(h, "BLABEL")) {
        if (!(r.seen & bit(BK_BONDS))) return premature(r);
        r.block = BK_BLABEL;
        if (!attachOnce(r, r.bflags, B_FLAGS, 1)) return false;
    } else if (is(h, "2DCOORD")) {
        if (!(r.seen & bit(BK_ATOMS))) return premature(r);
        r.block = BK_2D;
        if (!attachOnce(r, r.xy, A_XY, 1)) return false;
        TSlockPropInPac(&r.xy);
    } else if (is(h, "3DCOORD")) {
        if (!(r.seen & bit(BK_ATOMS))) return premature(r);
        r.block = BK_3D;
        if (!attachOnce(r, r.xyz, A_XYZ, 1)) return false;
        TSlockPropInPac(&r.xyz);
    } else if (is(h, "BONDS")) {
        if (!(r.seen & bit(BK_ATOMS))) return premature(r);
        // A bond can be listed twice, once from each end, hence twice the object limit.
        if (h.lines < 0 || h.lines > 2 * kMaxObjects) return TSerror(r.errf, 58, h.lines, r.lc(), r.rc()), false;
        r.block = BK_BONDS;
        r.bondlines.clear();
        // The reservation is capped at 65536 entries so that a large announced count does not take
        // memory by itself; the vector grows if the lines really come.
        r.bondlines.reserve(static_cast<size_t>(std::min(h.lines, 1L << 16)));
        if (!attachOnce(r, r.batoms, B_ATOMS, 0)) return false;
        TSlockPropInPac(&r.batoms);
    } else if (is(h, "ATOPROP")) {
        if (!(r.seen & bit(BK_ATOMS))) return premature(r);
        r.block = BK_DECL;
        declHeader(r, 'A');
    } else if (is(h, "BONPROP")) {
        // Outside pedantic mode bond values without a BONDS block are accepted; valueLine then
        // finds no bond line and drops them.
        if (r.pedantic && !(r.seen & bit(BK_BONDS))) return premature(r);
        r.block = BK_DECL;
        declHeader(r, 'B');
    } else if (is(h, "MOLPROP")) {
        if (!(r.seen & bit(BK_MOLECULS))) return premature(r);
        r.block = BK_DECL;
        declHeader(r, 'M');
    } else if (is(h, "ENSPROP")) {
        r.block = BK_DECL;
        declHeader(r, 'E');
    } else if (is(h, "REACINFO") && r.rh->readscope == READ_REAC) {
        r.block = BK_REACINFO;
    } else if (is(h, "REACLOG") && r.rh->readscope == READ_REAC) {
        if (!(r.seen & bit(BK_REACINFO))) return premature(r);
        r.block = BK_REACLOG;
        // Makes the first data line of the block be read as an entry header.
        r.logLines = 0;
        r.logdef = nullptr;
    } else if (is(h, "PEAKS") || is(h, "CPEAKS")) {
        r.block = BK_PEAKS;
        if (!peaksHeader(r, h.lines, is(h, "PEAKS"))) return false;
    } else if (is(h, "AUTOCORR") && r.fi->qtable_callback_func) {
        // The callback takes over the lines of the table and learns whether it is the first table
        // of this call. As with the infrared spectrum, nothing is left for the main loop
        // afterwards.
        if (!r.fi->qtable_callback_func(r.fi, r.ep, r.tableFirst ? 1 : 0, static_cast<int>(r.remaining), r.errf))
            return fail(r, 55);
        r.tableFirst = false;
        r.remaining = 0;
        r.block = BK_SKIP;
    } else if (is(h, "ENDBLOCK")) {
        // This has to be tested before the three-letter comparison below, which ENDBLOCK would
        // satisfy too. ENDBLOCK always finishes the read, whereas another END keyword may go on
        // with the next record.
        r.recend = END_BLOCK;
        done = true;
    } else if (h.kw.compare(0, 3, "END") == 0) {
        r.recend = END_END;
        if (!nextRecordInto(r)) done = true;
    } else {
        // Unknown keywords, and reaction blocks when the scope is not a reaction, are passed over:
        // their lines are counted off and reach the default branch of dataLine.
        r.block = BK_SKIP;
    }
    return true;
}

bool dataLine(Rvl &r, std::string_view line) {
    switch (r.block) {
    case BK_IDENT:
    case BK_NAME:
        // Gathered records keep the identification and name of the first one.
        if (!r.firstRecord()) return true;
        return setEnsString(r, r.block == BK_IDENT ? E_IDENT : E_NAME, unquoted(line));
    case BK_ATOMS: return atomsLine(r, line);
    case BK_BONDS: return bondsLine(r, line);
    case BK_ISOTOPE: return isotopeLine(r, line);
    case BK_ALABEL: return alabelLine(r, line);
    case BK_BLABEL: return blabelLine(r, line);
    case BK_MOLNAMES: return molnamesLine(r, line);
    case BK_STEREO: return stereoLine(r, line);
    case BK_2D: return coord2dLine(r, line);
    case BK_3D: return coord3dLine(r, line);
    case BK_DECL: return r.index > 3 || declLine(r, line);
    case BK_VALUE: return valueLine(r, line);
    case BK_HISTORY: return historyLine(r, line);
    case BK_GRTEXT: {
        std::string t(trim(line));
        return t.empty() || TSappendStringVector(C(r.ep), &r.grtext, t.c_str(), r.errf) != 0;
    }
    case BK_OFFER: return offerLine(r, line);
    case BK_REACINFO: return reacinfoLine(r, line);
    case BK_REACLOG: return logLine(r, line);
    case BK_PEAKS: return peaksLine(r, line);
    default: return true;
    }
}

/* The end of a block: what its last line completes. */
void blockDone(Rvl &r) {
    // Called after the last data line has been handled without error, so a set bit means that the
    // block was read to its end.
    r.seen |= bit(r.block);
    if (r.block == BK_BONDS && attached(r.batoms)) TSpacSetPropStatus(&r.batoms, 1, PROP_ORIGIN_FILE, -1);
}

int finish(Rvl &r, bool exhausted) {
    FileInfo *fi = r.fi;
    // When the input ends right behind an END, recend still holds END_END and the read succeeds.
    // It is END_NONE if a header came after the last terminator or nothing was read at all.
    if (r.recend == END_NONE) return TSerror(r.errf, 56, r.rc()), 0;
    EnsP ep = r.ep;
    if (ep->m.status.locked) TSresetControlLocks(&ep->m);
    TSsetEnsPropsValid(ep);
    if (ep->R) TSsetCtlPropsValid(ep->R);
    // Counts once for the call, however many END records were gathered into the ensemble.
    fi->status.rc++;
    if (exhausted)
        fi->status.eor = EOR_REACTION;
    else if (r.rh->readscope == READ_REAC)
        fi->status.eor = fi->productcount != 0 ? EOR_ENS : EOR_REACTION;
    else
        fi->status.eor = r.recend == END_END ? EOR_MOL : EOR_ENS;
    // The atom pairs of B_ATOMS served the reading and are removed from the finished ensemble.
    if (attached(r.batoms)) TSzapPropInPac(&r.batoms);
    // Stereo descriptors were attached as soon as a STEREO block announced its counts; those that
    // received no values are taken off again.
    TSzapEmptyPropsInPacs(&r.astereo[0], &r.astereo[1], &r.astereo[2], &r.bstereo[0], &r.bstereo[1], &r.bstereo[2],
                          nullptr);
    set_all_stereo_pure(ep, r.errf);
    return 1;
}

}  // namespace

extern "C" {

int TScheckRVLFile(FileInfo *fi) {
    if (!fi) return 0;
    int len = 0;
    bool firstline = true;
    long pending = 0;
    bool history = false;
    while (char *l = TSgetFileCheckLine(&len, fi)) {
        std::string_view line(l);
        if (firstline) {
            firstline = false;
            if (line.substr(0, 2) != " /") return 0;
            // The test above ensures at least two characters, so this substr cannot throw. The
            // plan format is recognised by its first keyword alone.
            if (line.substr(2, 7) == "DORVEN ") {
                fi->fsubtype = FILE_PLAN;
                return 1;
            }
        }
        if (pending > 0) {
            // Only the first line of a history block is searched for the program name, since the
            // flag is cleared after it.
            if (history) {
                if (xstrcasestr(l, "TULM6")) fi->fsubtype = FILE_TULM6;
                if (xstrcasestr(l, "TULMMS") || xstrcasestr(l, "TULM/MS")) fi->fsubtype = FILE_TULMMS;
                history = false;
            }
            --pending;
            continue;
        }
        if (line.substr(0, 11) == " /REACINFO " && fi->fsubtype < FILE_TULM6) fi->fsubtype = FILE_TULM6;
        if (line.substr(0, 10) == " /3DCOORD " && fi->fsubtype == FILE_MOLECULE) fi->fsubtype = FILE_MOLECULE_3D;
        // Reaching a terminator with the block counts followed decides that the file is of this
        // format; running out of check lines first means that it is not.
        if (line.substr(0, 5) == " /END") return 1;
        pending = std::max(0L, parseHeader(line).lines);
        history = line.substr(0, 10) == " /HISTORY ";
    }
    return 0;
}

// Passes over one record without building objects and, if out is given, copies it there. Returns 1
// behind an END or ENDBLOCK line, with counters and position advanced, and 0 at the end of input
// or on failure.
int TSskipRVLFile(FileInfo *fi, ErrorFuncP errf, int strict, FileInfo *out) {
    if (!fi) return 0;
    const bool copyEnd = out && !(out->writehint.write_end == WRITE_NO_END);
    const bool mapped = fi->mapaddr && fi->rewindable && fi->fspecial == FSPEC_NORMAL && fi->mapptr &&
                        fi->mapptr < fi->mapaddr + fi->maplen;
    if (mapped) {
        /* the scan runs over the mapped bytes, line by line without building lines */
        const char *start = fi->mapptr;
        const char *p = start;
        const char *end = fi->mapaddr + fi->maplen;
        long lines = 0;
        while (end - p > 20) {
            const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            const char *next = nl ? nl + 1 : end;
            if (p[0] == ' ' && p[1] == '/') {
                if (p[2] == 'E' && p[3] == 'N' && p[4] == 'D') {
                    // The blocks before the terminator are contiguous in the mapping and go out in
                    // one write. If it fails, out is dropped so that no terminator is written
                    // behind an incomplete record, and the scan itself still succeeds.
                    if (out && !rawWrite(out, start, static_cast<size_t>(p - start))) out = nullptr;
                    if (out && copyEnd) {
                        rawWrite(out, p, static_cast<size_t>(next - p));
                        if (out->fp) fflush(out->fp);
                    }
                    fi->status.lc += lines + 1;
                    fi->status.rc++;
                    // The sixth character tells ENDBLOCK from END.
                    fi->status.eor = p[5] == 'B' ? EOR_REACTION : EOR_MOL;
                    fi->mapptr = const_cast<char *>(next);
                    return 1;
                }
                /* a header: its data lines are passed over */
                long n = 0;
                // The mapping has no null characters at line ends, so strtol must work on a copy
                // cut at the line; on the bytes themselves it could run into the next line.
                if (next - p > 16) n = strtol(std::string(p + 16, static_cast<size_t>(next - p - 16)).c_str(), nullptr, 10);
                ++lines;
                p = next;
                // Data lines are counted off and never examined, so a data line that happens to
                // begin like a header cannot be mistaken for one. A count beyond the end of the
                // mapping stops there.
                for (long k = 0; k < n && p < end; ++k) {
                    const char *q = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
                    p = q ? q + 1 : end;
                    ++lines;
                }
                continue;
            }
            // A line that is neither header nor announced data marks the status in both modes.
            // Strict skipping stops and leaves mapptr at the start of the record; otherwise the
            // search goes on behind the line.
            fi->status.error = 1;
            if (strict) {
                fi->status.lc += lines + 1;
                if (errf) TSerror(errf, 27, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
                return 0;
            }
            ++lines;
            p = next;
        }
        fi->status.lc += lines;
        fi->status.eof = 1;
        fi->status.eor = EOR_DATASET;
        fi->mapptr = const_cast<char *>(end);
    } else {
        for (;;) {
            int len = 0;
            char *l = TSgetFileLine(&len, fi);
            if (!l) break;
            if (l[0] == ' ' && l[1] == '/') {
                if (strncmp(l + 2, "END", 3) == 0) {
                    fi->status.rc++;
                    fi->status.eor = l[5] == 'B' ? EOR_REACTION : EOR_MOL;
                    if (copyEnd) {
                        kvorcoord::copyLine(out, l);
                        if (out->fp) fflush(out->fp);
                    }
                    return 1;
                }
                /* a block that cannot be passed over ends the scan as the end of the input does */
                if (!TSskipFileBlock(l, "%*s%*d%d", fi, out, nullptr, errf)) break;
                continue;
            }
            fi->status.error = 1;
            if (strict) {
                if (errf) TSerror(errf, 27, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
                return 0;
            }
        }
    }
    // Without strict mode the end of the input is an ordinary result, told by the return value and
    // the status alone.
    if (!errf || !strict) return 0;
    if (!fi->status.eof) {
        fi->status.error = 1;
        TSerror(errf, 29, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
    } else {
        TSerror(errf, 26);
    }
    return 0;
}

int TSreadRVLFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rhint, EnsP ep) {
    if (!fi || !ep) return 0;
    // The caller's hint takes precedence; without one, that of the handle applies. r keeps the
    // pointer for the whole call.
    ReadHint *rh = rhint ? rhint : &fi->readhint;
    Rvl r{fi, errf, rh, ep, (rh->rflags & READFLAG_PEDANTIC) != 0};
    bool done = false;
    bool exhausted = false;
    while (!done) {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) {
            exhausted = true;
            break;
        }
        std::string_view line(l);
        if (r.remaining > 0) {
            --r.remaining;
            // Failure returns without finish: the record counter is not advanced, and the ensemble
            // keeps whatever was added to it up to that point.
            if (!dataLine(r, line)) return 0;
            if (r.remaining == 0) blockDone(r);
            ++r.index;
            continue;
        }
        if (!headerLine(r, line, done)) return 0;
    }
    return finish(r, exhausted);
}

// Reads its n lines directly from the file, so the caller must not count them again: six lines of
// description, then one intensity per line. Input that ends early stops the loop but still returns
// 1.
int TSreadRvlIrSpectrum(FileInfo *fi, EnsP ep, int n, ErrorFuncP errf) {
    if (!fi || !ep) return 0;
    const long lc = fi->status.lc, rc = static_cast<long>(fi->status.rc) + 1;
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_IRSPECTRUM"), 1);
    if (!ps) return TSerror(errf, 44, "E_IRSPECTRUM");
    /* a block of fewer than seven lines holds no point */
    const int points = std::max(0, n - 6);
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSattachPropPS(ps, ep, 1, errf, &pac)) return 0;
    ChemobjP cp = C(ep);
    if (!TSresizeNamedCompoundField(&pac, cp, "spectrum", points)) return 0;
    setNumberField(pac, cp, "#points", points);
    setNumberField(pac, cp, "xfactor", 1.0);
    setNumberField(pac, cp, "yfactor", 1.0);
    double first = 0, last = 0;
    bool grid = false;
    double step = 0;
    for (int i = 1; i <= n; ++i) {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) break;
        std::string_view line(l);
        switch (i) {
        case 1: setTextField(pac, cp, "reference", trim(line)); break;
        case 2: setTextField(pac, cp, "procedure", trim(line)); break;
        case 3: setTextField(pac, cp, "spectrometer", trim(line)); break;
        case 4: setTextField(pac, cp, "yunit", trim(line)); break;
        case 5: setNumberField(pac, cp, "purity", strtod(l, nullptr)); break;
        case 6:
            if (sscanf(l, "%lf%lf", &first, &last) < 2)
                return TSerror(errf, 60, "/IRFULL", fi->status.lc, static_cast<long>(fi->status.rc) + 1);
            setNumberField(pac, cp, "firstx", first);
            setNumberField(pac, cp, "lastx", last);
            // These limits with 134 lines, that is 128 points, mark a grid of two spacings, which
            // an even step from first to last would place wrongly.
            grid = first == 3500 && last == 552 && n == 134;
            // n - 7 is the number of intervals: 8 lines hold 2 points and one step spans the whole
            // range. With 7 lines or fewer there is no interval, and the guard avoids a division
            // by zero.
            step = n > 7 ? (last - first) / (n - 7) : 0;
            break;
        default: {
            PropValue *f = kvormdl::compoundField(&pac, cp, "spectrum");
            if (!f) return 0;
            // On the two-part grid points 0 to 37 run from 3500 to 1996, then points 38 to 127
            // from 1992 to 552. Otherwise point k lies at first + k * step, so the last one falls
            // on the stated end.
            const long k = i - 7;
            double x;
            if (grid)
                x = k < 38 ? 3500.0 - k * (1504.0 / 37.0) : 1992.0 - (k - 38) * (1440.0 / 89.0);
            else
                x = first + k * step;
            TSsetXYVec(&f->xy, x, strtod(l, nullptr), k);
            break;
        }
        }
    }
    (void)lc;
    (void)rc;
    pac.ctl->propdesc[pac.slot].env.flags |= 8;
    return 1;
}

}  // extern "C"
