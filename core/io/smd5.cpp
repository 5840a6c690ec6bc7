/* SMD (Standard Molecular Data) version 5: a file of nested sections whose lines are classified by
 * their first character ("$" outer section, "/" section, ">" block, ")" sub-block, blank data, "@"
 * attribute, "+" continuation, "!" and "#" comments). The writer gives one molecule section per
 * ensemble with its nodes, bonds, charges, isotopes, radicals and display coordinates; the global
 * and default sections come before the first molecule of a file.
 *
 * The reader reads what the writer writes: the global and default sections, and molecule sections
 * with those blocks. Fragment, variable and reaction sections and content blocks are not read (a
 * record that holds one fails). */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "chem/tselement.h"
#include "io/mdlcommon.h"
#include "io/textfmt.h"
#include "io/tstext.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"

using namespace kvortext;

namespace {

// Reads, checks, skips and writes records of a tagged-line text format, one ensemble per record.
// The reader takes its lines through nextLine, sorts them by lineTag and hands molecule sections
// to readMolecule, which fills the ensemble through a MolReader that maps node numbers to atoms.
// Default codes outlive a record in an SmdAux hung on the FileInfo. The skipper tracks the nesting
// on its own, so it can pick up in the middle of a record after a failed read. The writer numbers
// the atoms in their scratch fields first, because its later blocks name atoms by those numbers.
// Reading, skipping and writing each advance status.rc on success.
inline ChemobjP C(void *p) { return reinterpret_cast<ChemobjP>(p); }

// Sizes the table and both code arrays in SmdAux, so a new keyword needs this count raised
// together with a new table row.
constexpr int kDefaults = 14;
// Deepest nesting that TScheckSMD5File follows; it sizes the stack there.
constexpr int kMaxDepth = 50;
constexpr double kUnits = 2730.0;  /* display units per bond length */
// With kUnits this gives a box of 12 * 2730 = 32760 display units on a side.
constexpr double kBoxBonds = 12.0; /* the box is 12 bond lengths wide and high */

struct DefaultSetting {
    const char *keyword;
    // Stored when the keyword has its named value. The rows use 0, 1, 3, 4 and 5, which leaves 2
    // free to mean "any" in readDefaultSection.
    int code;
    const char *value; /* the value that is not "any" */
};

const DefaultSetting kDefaultTable[kDefaults] = {
    {"charge", 0, "zero"},       {"radical", 1, "none"},     {"hcount", 3, "implied"},   {"valency", 3, "implied"},
    {"attachment", 3, "implied"}, {"ring_conn", 3, "implied"}, {"bond_env", 3, "implied"}, {"site", 3, "implied"},
    {"bond_change", 3, "implied"}, {"atom_change", 3, "implied"}, {"isotope", 4, "natural"}, {"stereo", 5, "unknown"},
    {"cip_atom", 5, "unknown"},  {"cip_bond", 5, "unknown"}};

// State that lasts from one record to the next. It is allocated with calloc and released with free
// in smd_auxdata_free, so its members must not need constructors. The datasets are set up and
// destroyed by explicit calls instead.
struct SmdAux {
    Dataset global;
    Dataset scope;
    int globalDefaults[kDefaults];
    int scopeDefaults[kDefaults];
};

// Null until smd_auxdata_attach has run for this file.
SmdAux *aux(FileInfo *fi) { return static_cast<SmdAux *>(fi->auxdata); }

// Adapts smd_auxdata_free, which returns an int, to the void callback kept in auxdata_free_func.
void freeAux(FileInfo *fi) { smd_auxdata_free(fi); }

/* The tag of a line by its first character. */
int lineTag(const char *l) {
    switch (l ? l[0] : '\0') {
    case '$': return 0;
    case '/': return 1;
    case '>': return 2;
    case ')': return 3;
    case ' ':
    case '\t': return 4;
    case '@': return 5;
    case '+': return 6;
    case '!': return 7;
    case '#': return 8;
    default: return 9;
    }
}

/* The first word of a section line after its tag character. */
std::string sectionName(const char *l) {
    std::string_view s(l ? l + 1 : "");
    return std::string(word(s, 0));
}

bool named(const char *l, const char *name) { return strlazycmp(sectionName(l).c_str(), name) == 0; }

/* The next line (continuations joined) that is no comment or attribute; null at the end. */
char *nextLine(FileInfo *fi) {
    // Since attributes are dropped here, the @SOURCE_PROG, @SMD_VERSION and @DATE lines of the
    // writer have no effect on reading.
    for (;;) {
        int len = 0;
        char *l = TSgetFileContinuationLine(&len, fi, '+');
        if (!l) return nullptr;
        const int t = lineTag(l);
        if (t == 5 || t == 7 || t == 8) continue;
        return l;
    }
}

/* A default block into codes; the "/DEFAULT" line has been read. */
bool readDefaultSection(FileInfo *fi, int *codes) {
    // Keywords the block leaves out keep their table codes, so an empty block as the writer makes
    // it is the same as a reset.
    smd_init_default(codes);
    for (;;) {
        char *l = nextLine(fi);
        if (!l) return false;
        const int t = lineTag(l);
        // Only "/END" closes the block. The end of the file, another section or a keyword missing
        // from the table makes the read fail, with the codes set so far left in place.
        if (t == 1 && named(l, "END")) return true;
        if (t != 4) return false;
        const char *p = l;
        while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
        const char *k = p;
        while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
        std::string keyword(k, static_cast<size_t>(p - k));
        if (*p) ++p;
        std::string value(p);
        while (!value.empty() && isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
        int idx = -1;
        for (int i = 0; i < kDefaults; ++i)
            if (strcasecmp(keyword.c_str(), kDefaultTable[i].keyword) == 0) idx = i;
        if (idx < 0) return false;
        // For example "charge any" stores 2 and "charge zero" stores 0, while "charge none" fails
        // because each keyword has just one named value. A keyword given twice keeps the later
        // code.
        if (strcasecmp(value.c_str(), "any") == 0)
            codes[idx] = 2;
        else if (strcasecmp(value.c_str(), kDefaultTable[idx].value) == 0)
            codes[idx] = kDefaultTable[idx].code;
        else
            return false;
    }
}

/* ---- Molecule sections ---- */

struct MolReader {
    MolReader(FileInfo *f, ErrorFuncP e, EnsP en) : fi(f), errf(e), ep(en) {}
    FileInfo *fi;
    ErrorFuncP errf;
    EnsP ep;
    PropAccess symbol{}, type{}, charge{}, isotope{}, radical{}, xy{}, btype{}, border{}, search{}, blabel{};
    // Holds raw atom pointers, so it must follow when atoms trade places in addBond.
    std::unordered_map<long, AtomP> nodes;

    // Attaches the properties that every molecule needs. Isotope, radical, coordinate and search
    // slots are only initialised here, and they are attached when a line first calls for them,
    // which the code sees by a null ps.
    bool attach() {
        TSinitPacs(errf, &symbol, &type, &charge, &isotope, &radical, &xy, &btype, &border, &search, &blabel, nullptr);
        return TSattachMultiProp(ep, errf, (PropCode)A_SYMBOL, 0, &symbol, (PropCode)A_TYPE, 0, &type,
                                 (PropCode)A_NOM_CHARGE, 1, &charge, (PropCode)B_TYPE, 1, &btype, (PropCode)B_ORDER, 1,
                                 &border, (PropCode)0) != 0;
    }
    // Null for a number that no node line has given yet; the callers turn that into a failed read.
    AtomP node(long k) {
        auto it = nodes.find(k);
        return it == nodes.end() ? nullptr : it->second;
    }
    // Appends one atom and sets its type and symbol from the text after the node number. It
    // refuses a number already in use, an empty text and an atom beyond kMaxObjects.
    bool addNode(long k, std::string_view text) {
        if (nodes.count(k)) return false;
        if (static_cast<long>(ep->a.n) >= kMaxObjects) return false;
        // The new atom is found through its predecessor, so the old tail has to be saved before
        // the chain grows. With an empty list the new atom is the first one.
        AtomP last = reinterpret_cast<AtomP>(ep->a.last);
        if (!TSaddAtomChain(1, ep, errf)) return false;
        AtomP ap = reinterpret_cast<AtomP>(last ? C(last)->next : ep->a.first);
        if (!ap) return false;
        text = trim(text);
        if (text.empty()) return false;
        if (text == ":") {
            // The writer uses the same pair: atoms of type 4 go out as ":".
            V(ap, type).l = 4;
        } else if (text.front() == '[' || text == "DUMMY") {
            V(ap, type).l = ATYPE_SEARCH;
            // The property is attached once, at the first search atom. DUMMY needs it too but has
            // no list to decode, so it comes back as a search atom without elements.
            if (!search.ps && !TSattachProp(A_SEARCHINFO, ep, 1, errf, &search)) return false;
            if (text != "DUMMY" && !TSdecodeSearchList(std::string(text).c_str(), ap, &search, errf)) return false;
            kvorcoord::setShort(V(ap, symbol), "Q");
        } else {
            V(ap, type).l = ATYPE_NORMAL;
            std::string s(text.substr(0, 8));
            // Only the letters after the first are lowered, so "CL" becomes "Cl" and "C" stays as
            // it is.
            for (size_t i = 1; i < s.size(); ++i) s[i] = static_cast<char>(tolower(static_cast<unsigned char>(s[i])));
            kvorcoord::setShort(V(ap, symbol), s);
        }
        // The number is registered last, so a node whose text was refused can't be reached by
        // later lines.
        nodes.emplace(k, ap);
        return true;
    }
    // Links two nodes that have already been read. Unknown numbers, a bond from an atom to itself,
    // a second bond between the same pair and a kind other than SIN, DOU or TRI in capitals all
    // fail.
    bool addBond(long k1, long k2, std::string_view kind) {
        AtomP a1 = node(k1), a2 = node(k2);
        if (!a1 || !a2 || a1 == a2) return false;
        int order = 0;
        if (kind == "SIN") order = 1;
        else if (kind == "DOU") order = 2;
        else if (kind == "TRI") order = 3;
        else return false;
        if (TSfindBond(a1, a2, nullptr, 0)) return false;
        // The label property of the bonds is needed for linking; it is looked up for the first
        // bond and reused after that.
        if (!blabel.ps) {
            PropCode label = ep->b.typeinfo && ep->b.typeinfo->keyprop ? ep->b.typeinfo->keyprop : (PropCode)B_LABEL;
            if (!TSneed(label, ep, 0, errf, &blabel)) return false;
        }
        // TSlinkBond gets pair and may change it, so before keeps the atoms as they were for
        // comparison.
        AtomP pair[2] = {a1, a2}, before[2] = {a1, a2};
        BondP bp = TSlinkBond(ep, errf, &blabel, 2, pair);
        if (pair[0] != before[0] || pair[1] != before[1]) {
            TSglobalAtomPointerExchange(ep, 2, before, pair);
            for (auto &[num, ap] : nodes) {
                // If A and B trade places, the entry for A must become B and the entry for B must
                // become A. The else keeps an entry that was just changed from being changed
                // straight back. Without this step later charge or coordinate lines would reach
                // the wrong atom.
                if (ap == before[0]) ap = pair[0];
                else if (ap == before[1]) ap = pair[1];
            }
        }
        // Tested only after the map has been put right, so the pointers are consistent even when
        // no bond was made.
        if (!bp) return false;
        V(bp, btype).l = BTYPE_NORMAL;
        V(bp, border).l = order;
        return true;
    }
};

/* Reads one molecule section; the "/MOLECULE" line has been read. */
bool readMolecule(FileInfo *fi, ErrorFuncP errf, EnsP ep, const char *header) {
    MolReader m(fi, errf, ep);
    if (!m.attach()) return false;
    // Skips the eight letters of MOLECULE, so "/MOLECULE Water" gives "Water". The min keeps
    // substr from throwing on a shorter header. The title is copied out before nextLine is called
    // again.
    std::string title(trim(std::string_view(header + 1).substr(std::min<size_t>(strlen(header + 1), 8))));
    if (!title.empty() && !kvorcoord::setEnsText(ep, E_NAME, title, errf)) return false;
    std::string block, sub;
    for (;;) {
        char *l = nextLine(fi);
        if (!l) return false;
        const int t = lineTag(l);
        if (t == 1) {
            if (named(l, "END")) break;
            return false;
        }
        if (t == 2) {
            block = named(l, "END") ? "" : sectionName(l);
            // A new block forgets the old sub-block, so lines directly under it aren't taken for,
            // say, bonds of the block before.
            sub.clear();
            continue;
        }
        if (t == 3) {
            sub = named(l, "END") ? "" : sectionName(l);
            continue;
        }
        // Inside a molecule only data lines are left at this point; an outer "$" line or an
        // unknown one means broken nesting.
        if (t != 4) return false;
        std::string line(l);
        std::string_view text(line);
        long k = 0, k2 = 0;
        char kind[32];
        // Node lines need both names to match. Bond, charge, isotope and radical lines go by the
        // sub-block alone, whatever block holds it, and coordinates go by the block alone.
        if (strlazycmp(block.c_str(), "NODE") == 0 && strlazycmp(sub.c_str(), "ATOM") == 0) {
            std::string_view w = word(text, 0);
            if (w.empty()) return false;
            k = strtol(std::string(w).c_str(), nullptr, 10);
            // The rest of the line is passed on whole, because a search list such as "[N O]"
            // contains blanks that splitting into words would break up.
            const size_t at = text.find(w) + w.size();
            if (!m.addNode(k, text.substr(at))) return false;
        } else if (strlazycmp(sub.c_str(), "BOND") == 0) {
            // The width 31 leaves room for the terminator in kind[32].
            if (sscanf(line.c_str(), "%ld%ld%31s", &k, &k2, kind) != 3 || !m.addBond(k, k2, kind)) return false;
        } else if (strlazycmp(sub.c_str(), "CHARGE") == 0) {
            // The explicit plus sign of the writer is accepted by %ld, so " 3 +1" sets charge 1 on
            // node 3.
            if (sscanf(line.c_str(), "%ld%ld", &k, &k2) != 2 || !m.node(k)) return false;
            V(m.node(k), m.charge).l = static_cast<int32_t>(k2);
        } else if (strlazycmp(sub.c_str(), "ISOTOPE") == 0) {
            if (sscanf(line.c_str(), "%ld%ld", &k, &k2) != 2 || !m.node(k)) return false;
            if (!m.isotope.ps && !TSattachProp(A_ISOTOPE, ep, 1, errf, &m.isotope)) return false;
            V(m.node(k), m.isotope).l = static_cast<int32_t>(k2);
        } else if (strlazycmp(sub.c_str(), "RADICAL") == 0) {
            if (sscanf(line.c_str(), "%ld%31s", &k, kind) != 2 || !m.node(k)) return false;
            // Codes 1, 2 and 3 mirror the switch in the writer. Any other word gives 0 and fails
            // the read.
            const int r = strcasecmp(kind, "SINGLET") == 0 ? 1 : strcasecmp(kind, "DOUBLET") == 0 ? 2
                          : strcasecmp(kind, "TRIPLET") == 0 ? 3 : 0;
            if (!r) return false;
            if (!m.radical.ps && !TSattachProp(A_RADICAL, ep, 1, errf, &m.radical)) return false;
            V(m.node(k), m.radical).l = r;
        } else if (strlazycmp(block.c_str(), "DISPLAYCOORD") == 0) {
            long x = 0, y = 0, n = 0;
            if (sscanf(line.c_str(), "%ld%ld%ld", &n, &x, &y) != 3 || !m.node(n)) return false;
            if (!m.xy.ps && !TSattachProp(A_XY, ep, 1, errf, &m.xy)) return false;
            /* display units back to bond lengths */
            V(m.node(n), m.xy).fp = FPair{static_cast<float>(x / kUnits), static_cast<float>(y / kUnits)};
        }
        /* lines of other blocks (bond pictures, conventions) carry nothing read here */
    }
    TSsetEnsPropsValid(ep);
    // These are the properties attached on demand. A null ps means no line asked for the property,
    // so there is nothing to look at.
    PropAccess *empties[] = {&m.isotope, &m.radical, &m.xy, &m.search};
    for (PropAccess *p : empties)
        if (p->ps) TSzapEmptyPropInPac(p);
    return true;
}

/* The information-section dispatcher: molecules are read, the other kinds are not. */
bool informationSection(FileInfo *fi, ErrorFuncP errf, EnsP ep, const char *l) {
    const std::string name = sectionName(l);
    if (strlazycmp(name.c_str(), "molecule") == 0) return readMolecule(fi, errf, ep, l);
    return false;
}

/* The global part: default blocks up to its "$END". */
bool readGlobal(FileInfo *fi, SmdAux *a) {
    for (;;) {
        char *l = nextLine(fi);
        if (!l) return false;
        const int t = lineTag(l);
        // A "$GLOBAL" part without any default block is accepted and leaves the global codes as
        // they were.
        if (t == 0 && named(l, "END")) return true;
        if (t != 1) return false;
        if (named(l, "default")) {
            if (!readDefaultSection(fi, a->globalDefaults)) return false;
            continue;
        }
        /* content blocks and other sections are not read */
        return false;
    }
}

/* After a molecule: the "$" end lines that close outer sections are passed over; the first other
 * line is left for the next record. */
void passOuterEnds(FileInfo *fi, FileInfo *copy, bool &ended) {
    ended = false;
    for (;;) {
        int len = 0;
        // Raw lines are read here, not those of nextLine, so a comment or attribute after the
        // record is put back and belongs to the next one.
        char *l = TSgetFileLine(&len, fi);
        if (!l) {
            ended = true;
            return;
        }
        if (lineTag(l) != 0 || !named(l, "END")) {
            TSpushFileLine(l, fi, nullptr, len);
            return;
        }
        if (copy) kvorcoord::copyLine(copy, l);
    }
}

/* Lines of text as they stand, each counted. */
bool lines(FileInfo *fi, std::initializer_list<const char *> texts) {
    for (const char *t : texts)
        if (!TSoutputString(fi, 0, t)) return false;
    return true;
}

// Wider than what informationSection can read, so that records of the unreadable kinds can still
// be skipped whole.
bool informationName(const char *l) {
    return named(l, "molecule") || named(l, "fragment") || named(l, "variable") || named(l, "reaction");
}

}  // namespace

extern "C" {

void smd_init_default(int *codes) {
    if (!codes) return;
    for (int i = 0; i < kDefaults; ++i) codes[i] = kDefaultTable[i].code;
}

// Gives the file its SmdAux with all codes at their table values. A file that has one already
// keeps it unchanged, so repeated calls are harmless.
int smd_auxdata_attach(FileInfo *fi, ErrorFuncP errf) {
    if (!fi) return 0;
    if (fi->auxdata) return 1;
    auto *a = static_cast<SmdAux *>(calloc(1, sizeof(SmdAux)));
    if (!a) return TSerror(errf, 1);
    // The block and its callbacks are hooked up before the datasets are initialised, so that the
    // failure path can hand everything to smd_auxdata_free.
    fi->auxdata = a;
    fi->auxdata_free_func = freeAux;
    fi->auxdata_dup_func = smd_auxdata_dup;
    if (!TSinitDataset(&a->global, errf) || !TSinitDataset(&a->scope, errf)) {
        smd_auxdata_free(fi);
        return 0;
    }
    return smd_auxdata_reset(fi, errf);
}

// Empties both queues and restores the table codes but keeps the block itself. Returns 0 when
// nothing is attached.
int smd_auxdata_reset(FileInfo *fi, ErrorFuncP errf) {
    SmdAux *a = fi ? aux(fi) : nullptr;
    if (!a) return 0;
    TSclearEnsembleQueue(&a->global.q, errf);
    TSclearEnsembleQueue(&a->scope.q, errf);
    smd_init_default(a->globalDefaults);
    smd_init_default(a->scopeDefaults);
    return 1;
}

int smd_auxdata_free(FileInfo *fi) {
    SmdAux *a = fi ? aux(fi) : nullptr;
    if (!a) return 0;
    TSdestroyDataset(&a->global, 0, nullptr);
    TSdestroyDataset(&a->scope, 0, nullptr);
    free(a);
    // Clearing the pointer and the callbacks makes a second call return 0 instead of freeing
    // twice.
    fi->auxdata = nullptr;
    fi->auxdata_free_func = nullptr;
    fi->auxdata_dup_func = nullptr;
    return 1;
}

// Gives dup its own deep copy. Whatever dup held is freed first, and if orig has no block then dup
// ends up without one, which counts as success.
int smd_auxdata_dup(FileInfo *dup, FileInfo *orig, ErrorFuncP errf) {
    if (!dup || !orig) return 0;
    SmdAux *src = aux(orig);
    if (!src) {
        if (dup->auxdata) smd_auxdata_free(dup);
        dup->auxdata = nullptr;
        return 1;
    }
    if (dup->auxdata) smd_auxdata_free(dup);
    if (!smd_auxdata_attach(dup, errf)) return 0;
    SmdAux *dst = aux(dup);
    memcpy(dst->globalDefaults, src->globalDefaults, sizeof dst->globalDefaults);
    memcpy(dst->scopeDefaults, src->scopeDefaults, sizeof dst->scopeDefaults);
    const std::pair<Dataset *, Dataset *> sets[] = {{&src->global, &dst->global}, {&src->scope, &dst->scope}};
    for (auto [from, to] : sets) {
        // Ensembles are duplicated one at a time, so the two files never share one. A copy belongs
        // to the target queue once it is requeued; until then it has to be destroyed here on
        // failure.
        for (ChemobjP cp = from->q.first; cp; cp = cp->next) {
            EnsP copy = TSdupEns(reinterpret_cast<EnsP>(cp), errf);
            if (!copy || !TSrequeueChemobj(C(copy), &to->q, -1, errf)) {
                if (copy) TSdestroyEns(copy, errf);
                return 0;
            }
        }
    }
    return 1;
}

// Decides whether the text is this format by its nesting alone, without looking at section names
// other than END.
int TScheckSMD5File(FileInfo *fi) {
    if (!fi) return 0;
    int stack[kMaxDepth];
    int depth = 0, opened = 0;
    int len = 0;
    for (long lineno = 1;; ++lineno) {
        char *l = TSgetFileCheckLine(&len, fi);
        // At the end of the file at least one section must have been opened and all of them
        // closed.
        if (!l) return opened > 0 && depth == 0 ? 1 : 0;
        const int t = lineTag(l);
        if (t == 9) return 0;
        if (t <= 3) {
            if (named(l, "END")) {
                // An end line must carry the tag of the innermost open section. After "/MOLECULE",
                // ">NODE", ")ATOM" the stack holds 1, 2, 3, so ")END" is accepted there but "/END"
                // is not.
                if (depth == 0 || stack[depth - 1] != t) return 0;
                --depth;
            } else {
                if (depth >= kMaxDepth) return 0;
                stack[depth++] = t;
                ++opened;
            }
        } else if (t == 4 && depth == 0) {
            // Data lines make sense only inside a section, so ordinary indented text is turned
            // down here.
            return 0;
        }
        if (lineno >= 20 && depth == 0 && opened > 0) return 1;
    }
}

// Moves past one record, copying its lines to out if given. It only looks for the closing line and
// does not judge the contents, so it also works on records the reader refused.
int TSskipSMD5File(FileInfo *fi, ErrorFuncP errf, int strict, FileInfo *out) {
    if (!fi) return 0;
    bool lines = false;
    int outer = 0;            /* open "$" sections */
    bool information = false; /* an information section ended inside them */
    bool defaults = false;    /* a default block open outside them */
    int len = 0;
    for (;;) {
        char *l = TSgetFileContinuationLine(&len, fi, '+');
        if (!l) break;
        lines = true;
        // A failed copy only ends the copying; the skip itself goes on.
        if (out && !kvorcoord::copyLine(out, l)) out = nullptr;
        const int t = lineTag(l);
        bool end = false;
        if (t == 0) {
            if (!named(l, "END")) ++outer;
            else if (outer > 0 && --outer == 0 && information) end = true;
        } else if (t == 1 && informationName(l)) {
            information = true;
        } else if (t == 1 && outer == 0 && named(l, "default")) {
            defaults = true;
        } else if (t == 1 && outer == 0 && named(l, "END")) {
            /* the end of an information section, also of one whose start a failed read took */
            end = !defaults;
            defaults = false;
        }
        if (!end) continue;
        bool ended = false;
        passOuterEnds(fi, out, ended);
        fi->status.eor = ended ? EOR_REACTION : EOR_ENS;
        fi->status.rc++;
        fi->status.error = 0;
        return 1;
    }
    // Text that runs out before a closing line still counts as a last record; a file already at
    // its end does not.
    if (lines && fi->status.eof) {
        fi->status.rc++;
        fi->status.eor = EOR_REACTION;
        fi->status.error = 0;
        return 1;
    }
    if (errf && strict) {
        if (fi->status.eof) TSerror(errf, 26);
        else TSerror(errf, 29, fi->status.lc, static_cast<long>(fi->status.rc) - 1);
    }
    return 0;
}

// Reads one record into ep. Global parts before it are taken in and the loop goes on; the first
// molecule or scope ends it. A failure returns 0 without advancing the record counter.
int TSreadSMD5File(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    if (!fi->auxdata && !smd_auxdata_attach(fi, errf)) return 0;
    SmdAux *a = aux(fi);
    for (;;) {
        char *l = nextLine(fi);
        if (!l) return 0;
        const int t = lineTag(l);
        if (t == 0 && named(l, "global")) {
            if (!readGlobal(fi, a)) return 0;
            continue;
        }
        if (t == 0 && named(l, "scope")) {
            // A scope starts out with the global codes, which stay in force unless it has a
            // default block of its own.
            memcpy(a->scopeDefaults, a->globalDefaults, sizeof a->scopeDefaults);
            TSclearEnsembleQueue(&a->scope.q, errf);
            bool info = false;
            for (;;) {
                l = nextLine(fi);
                if (!l) return 0;
                const int s = lineTag(l);
                // The scope may close only after at least one information section. Several
                // molecule sections in one scope are all added to the same ensemble.
                if (s == 0 && named(l, "END") && info) break;
                if (s != 1) return 0;
                if (named(l, "default")) {
                    if (!readDefaultSection(fi, a->scopeDefaults)) return 0;
                    continue;
                }
                if (named(l, "content") || !informationSection(fi, errf, ep, l)) return 0;
                info = true;
            }
        } else if (t == 0) {
            return 0;
        } else if (!informationSection(fi, errf, ep, l)) {
            return 0;
        }
        bool ended = false;
        // The "$END" of a scope has been consumed by now; this takes further outer ends, and the
        // outer ends after a bare molecule.
        passOuterEnds(fi, nullptr, ended);
        fi->status.rc++;
        fi->status.eor = ended ? EOR_REACTION : EOR_ENS;
        return 1;
    }
}

// Writes the ensemble that owns cp, which may be any object with a control block and a father.
int TSwriteSMD5File(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control || !cp->control->father) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    PropAccess type, order, btype, symbol, charge;
    TSinitPacs(errf, &type, &order, &btype, &symbol, &charge, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_TYPE, 0u, &type, (PropCode)B_ORDER, 0u, &order, (PropCode)B_TYPE, 0u, &btype,
                     (PropCode)A_SYMBOL, 0u, &symbol, (PropCode)A_NOM_CHARGE, 0u, &charge, (PropCode)0))
        return 0;
    PropAccess ident, name, search, isotope, radical, xy, bflags, ble, ext;
    TSinitPacs(errf, &ident, &name, &search, &isotope, &radical, &xy, &bflags, &ble, &ext, nullptr);
    // These are optional, so no error function is passed: a missing property just leaves its part
    // out. Coordinates also call for the extent and the standard bond length, and without those
    // the write fails.
    const bool hasIdent = TSneedValid(E_IDENT, ep, nullptr, &ident), hasName = TSneedValid(E_NAME, ep, nullptr, &name),
               hasSearch = TSneedValid(A_SEARCHINFO, ep, nullptr, &search),
               hasIso = TSneedValid(A_ISOTOPE, ep, nullptr, &isotope),
               hasRad = TSneedValid(A_RADICAL, ep, nullptr, &radical), hasXY = TSneedValid(A_XY, ep, nullptr, &xy),
               hasFlags = TSneedValid(B_FLAGS, ep, nullptr, &bflags);
    if (hasXY && (!TSneed(E_XYEXTENT, ep, 0, errf, &ext) || !TSneed(E_STDBLE, ep, 0, errf, &ble))) return 0;
    // The record goes through this capture and is committed only at the very end, after all parts
    // have been written.
    RecordCapture capture(fi);
    if (!capture.ok()) return TSerror(errf, 1), 0;
    /* the first record of a file (the record counter counts from 1) */
    if (fi->status.rc <= 1 && !lines(fi, {"$GLOBAL", "/DEFAULT", "/END", "$END"})) return 0;
    auto usable = [](const char *s) {
        return s && strnonempty(s) && strncmp(s, "??", 2) != 0;
    };
    std::string title;
    if (hasIdent && usable(V(ep, ident).s)) title = V(ep, ident).s;
    else if (hasName && usable(V(ep, name).s)) title = V(ep, name).s;
    else title = std::to_string(static_cast<long>(fi->status.rc));
    while (!title.empty() && isspace(static_cast<unsigned char>(title.back()))) title.pop_back();
    for (char &c : title)
        if (c == '\n' || c == '\r') c = ' ';
    const char *prog = mdata.script && *mdata.script ? mdata.script : (mdata.pgm ? mdata.pgm : "");
    char date[80];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %Z", &tmv);
    if (!TSoutputMulti(fi, 0, "/MOLECULE %s\n", title.c_str()) || !TSoutputMulti(fi, 0, "@SOURCE_PROG %s\n", prog) ||
        !TSoutputMulti(fi, 0, "@SMD_VERSION %s\n", "5.0") || !TSoutputMulti(fi, 0, "@DATE %s\n", date) ||
        !lines(fi, {">NODE", ")ATOM"}))
        return 0;
    // From here on scratch.l is the node number of an atom, and 0 means the atom was not written.
    // The blocks below rely on that zero.
    TSclearScratchFields(&ep->a);
    long node = 0;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        const int t = V(a, type).l;
        std::string text;
        if (t == ATYPE_NORMAL) {
            std::string s = kvorcoord::shortText(V(a, symbol));
            // Isotope numbers travel in their own sub-block, so the symbol goes out as plain H.
            if (s == "T" || s == "D") s = "H";
            text = s.substr(0, 8);
        } else if (t == 4) {
            text = ":";
        } else if (t == ATYPE_SEARCH) {
            int stype = 0;
            std::vector<int> list;
            if (hasSearch) {
                PropValue *f = kvormdl::compoundField(&search, a, "type");
                stype = f ? f->l : 0;
                PropValue *lf = kvormdl::compoundField(&search, a, "list");
                for (uint32_t i = 0; lf && i < lf->iv.size; ++i) list.push_back(lf->iv.elements[i]);
            }
            std::vector<int> els;
            // Type 2 uses the stored list: 8, 7, 8 is sorted and made unique, giving "[N O]". The
            // others are ranges of atomic numbers: 3 and 7 take 2 to 103 without 6, 5 keeps 6, 6
            // starts from 1 without 6, and 8 picks the metals.
            switch (stype) {
            case 2:
                for (int e : list)
                    if (e > 0) els.push_back(e);
                std::sort(els.begin(), els.end());
                els.erase(std::unique(els.begin(), els.end()), els.end());
                break;
            case 3:
                for (int e = 2; e <= 103; ++e)
                    if (e != 6) els.push_back(e);
                break;
            case 5:
                for (int e = 2; e <= 103; ++e) els.push_back(e);
                break;
            case 6:
                for (int e = 1; e <= 103; ++e)
                    if (e != 6) els.push_back(e);
                break;
            case 7:
                for (int e = 2; e <= 103; ++e)
                    if (e != 6) els.push_back(e);
                break;
            case 8:
                for (int e = 1; e <= 103; ++e)
                    if (const ElementData *d = TSelementRecord(e); d && d->ismetal) els.push_back(e);
                break;
            default: break;
            }
            if (stype == 4) text = "[F, CL, BR, I]";
            else if (stype == 9) text = "[N, O, CL, BR]";
            else if (stype == 10) text = "[N, O, F, S, CL, BR]";
            else if (els.empty()) text = "DUMMY";
            else {
                text = "[";
                for (size_t i = 0; i < els.size(); ++i) {
                    const ElementData *d = TSelementRecord(els[i]);
                    std::string sym = d && d->symbol ? d->symbol : "?";
                    for (char &c : sym) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
                    if (i) text += ' ';
                    text += sym;
                }
                text += "]";
            }
        } else {
            // Atoms of other types get no number, which later drops their bonds, charges and
            // coordinates as well.
            continue;
        }
        a->scratch.l = static_cast<int32_t>(++node);
        if (!TSoutputMulti(fi, 0, " %ld %s\n", node, text.c_str())) return 0;
    }
    if (!lines(fi, {")END", ">END", ">CONVENTION SIMPLE", ")BOND"})) return 0;
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        BondP bp = reinterpret_cast<BondP>(b);
        const int o = V(b, order).l;
        // The order test also guards the index into kinds. Of a bond with more than two atoms only
        // the first two are used.
        if (V(b, btype).l != BTYPE_NORMAL || o < 1 || o > 3 || bp->nbatoms < 2) continue;
        const long n1 = C(bp->atoms[0])->scratch.l, n2 = C(bp->atoms[1])->scratch.l;
        if (!n1 || !n2) continue;
        static const char *kinds[] = {"", "SIN", "DOU", "TRI"};
        if (!TSoutputMulti(fi, 0, " %ld %ld %s\n", n1, n2, kinds[o])) return 0;
    }
    if (!TSoutputMulti(fi, 0, ")END\n")) return 0;
    /* charges, isotopes and radicals: a sub-block each when any atom has one */
    auto atomBlock = [&](const char *head, auto value) {
        bool open = false;
        for (ChemobjP a = ep->a.first; a; a = a->next) {
            if (!a->scratch.l) continue;
            std::string v = value(a);
            if (v.empty()) continue;
            if (!open && !TSoutputMulti(fi, 0, ")%s\n", head)) return false;
            open = true;
            if (!TSoutputMulti(fi, 0, " %ld %s\n", static_cast<long>(a->scratch.l), v.c_str())) return false;
        }
        return !open || TSoutputMulti(fi, 0, ")END\n") != 0;
    };
    if (!atomBlock("CHARGE", [&](ChemobjP a) {
            // Only the low byte counts, taken as signed: a stored 255 is written as -1. Zero
            // charges are left out.
            const long q = static_cast<signed char>(V(a, charge).l);
            char buf[16];
            snprintf(buf, sizeof buf, "%+ld", q);
            return q ? std::string(buf) : std::string();
        }))
        return 0;
    if (hasIso && !atomBlock("ISOTOPE", [&](ChemobjP a) {
            const long i = V(a, isotope).l;
            return i ? std::to_string(i) : std::string();
        }))
        return 0;
    if (hasRad && !atomBlock("RADICAL", [&](ChemobjP a) {
            switch (V(a, radical).l) {
            case 1: return std::string("SINGLET");
            case 2: return std::string("DOUBLET");
            case 3: return std::string("TRIPLET");
            default: return std::string();
            }
        }))
        return 0;
    /* the convention block holding the bond, charge, isotope and radical sub-blocks is closed */
    if (!lines(fi, {">END"})) return 0;
    if (hasXY) {
        // A missing or zero bond length is replaced by 1 to keep the divisions below defined.
        const double L = V(ep, ble).d > 0 ? V(ep, ble).d : 1.0;
        const FVec &e = V(ep, ext).fv;
        // Elements 0 to 3 are used as lowest x, highest x, lowest y and highest y; a short vector
        // gives 0 instead of a read past its end.
        auto ev = [&](uint32_t i) { return i < e.size && e.elements ? static_cast<double>(e.elements[i]) : 0.0; };
        const double w = (ev(1) - ev(0)) / L, h = (ev(3) - ev(2)) / L;
        double s = 1;
        // Drawings are only shrunk, never enlarged. For w = 24 and h = 6 the factor is min(0.5, 2)
        // = 0.5. A flat drawing has a zero side, which must not be divided by.
        if (w > kBoxBonds || h > kBoxBonds) s = std::min(w > 0 ? kBoxBonds / w : 1.0, h > 0 ? kBoxBonds / h : 1.0);
        const double k = kUnits * s / L;
        // Centres the drawing in the box. In the same example xm = (12 - 12) / 2 * 2730 = 0 and ym
        // = (12 - 3) / 2 * 2730 = 12285.
        const double xm = (kBoxBonds - w * s) / 2 * kUnits, ym = (kBoxBonds - h * s) / 2 * kUnits;
        if (!TSoutputMulti(fi, 0, ">DISPLAY_COORD\n")) return 0;
        // The loop below tests a status bit per atom, so the bits have to be worked out first if
        // they aren't valid yet.
        if (!(xy.ctl->propdesc[xy.slot].status & PD_NONMAGICVALID)) TSpacGetMagicBits(&xy);
        for (ChemobjP a = ep->a.first; a; a = a->next) {
            if (!a->scratch.l || !(a->ok[xy.slot] & FILTER_STATUS_NONMAGIC)) continue;
            const FPair p = V(a, xy).fp;
            if (!TSoutputMulti(fi, 0, " %ld %d %d\n", static_cast<long>(a->scratch.l),
                               static_cast<int>(k * (p.fp_x - ev(0)) + xm), static_cast<int>(k * (p.fp_y - ev(2)) + ym)))
                return 0;
        }
        if (!TSoutputMulti(fi, 0, ">END\n")) return 0;
    }
    // The block is empty and only marks that bond flags were present.
    if (hasFlags && !lines(fi, {">BOND_PIC", ">END"})) return 0;
    if (!TSoutputMulti(fi, 0, "/END\n")) return 0;
    // Takes the node numbers out again, so later users of the scratch fields don't find them.
    TSclearScratchFields(&ep->a);
    fi->status.rc++;
    return capture.commit(errf) ? 1 : 0;
}

}  // extern "C"
