/* Small helpers shared by the MDL readers and writers (not part of the public interface). */
#ifndef KVOR_MDLCOMMON_H
#define KVOR_MDLCOMMON_H

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/tsmdl.h"
#include "objects/objmodel.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"

namespace kvormdl {

/* A line without its line end. */
inline std::string_view body(const char *line) {
    if (!line) return {};
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    return {line, n};
}

/* isspace, with the ASCII characters answered without the call. */
inline bool spaceByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 ? (u == ' ' || (u >= '\t' && u <= '\r')) : isspace(u) != 0;
}

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && spaceByte(s.front())) s.remove_prefix(1);
    while (!s.empty() && spaceByte(s.back())) s.remove_suffix(1);
    return s;
}

inline bool blank(std::string_view s) { return trim(s).empty(); }

/* atol of the text from the place from of s on (0 from its end on), without a copy of the text. */
inline long atolAt(std::string_view s, size_t from) {
    size_t i = from;
    while (i < s.size() && spaceByte(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    const size_t digits = i;
    long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        /* a number that may not fit is left to atol */
        if (i - digits >= 18) return from < s.size() ? atol(std::string(s.substr(from)).c_str()) : 0;
        v = v * 10 + (s[i] - '0');
    }
    return neg ? -v : v;
}

inline bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

inline bool startsWithNoCase(std::string_view s, std::string_view p) {
    if (s.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
        if (tolower(static_cast<unsigned char>(s[i])) != tolower(static_cast<unsigned char>(p[i]))) return false;
    return true;
}

/* Loose comparison: letters and digits only, case folded. */
inline bool lazyEq(std::string_view a, const char *b) { return TSlazyCompare(a, b) == 0; }
inline bool veryLazyEq(std::string_view a, const char *b) { return TSlazyCompare(a, b, true) == 0; }

/* The columns [from, from+width) of a line (1-based from), cut at its end. */
inline std::string_view cols(std::string_view s, size_t from, size_t width) {
    if (from - 1 >= s.size()) return std::string_view("", 0);  // empty, but with data to copy from
    return s.substr(from - 1, width);
}

/* Atoms of a record in list order, kept in step with the ensemble's atom list. */
struct BlockState {
    std::vector<AtomP> atoms;      /* every atom of the ensemble, in order */
    std::vector<float> coords;     /* x, y, z per atom of the current block */
    std::vector<char> have3;       /* the atom line had all four items */
    std::vector<std::string> jstdata;
    std::string itemtext;          /* the text of the SD item being read */
    /* the definitions of the SD items of the records read before, by their place in the record
       (kept from record to record) */
    struct KnownItem {
        std::string name;
        PropStaticP ps = nullptr;
        unsigned long generation = 0;
    };
    std::vector<KnownItem> items;
    size_t itemno = 0;             /* the items of the record so far */
    PropAccess labelpac{};         /* the bond list's key property */
    PropAccess elementpac{};       /* A_ELEMENT, set from the symbols as they are read */
    kvor::DefaultRow bondrow;      /* defaults of the bond list, for the bonds the block adds */
    PropStaticP flagsps = nullptr; /* the search-info definition whose "flags" field is at flagsidx */
    int flagsidx = -1;
    PropStaticP textlabelps = nullptr; /* the text-label definition whose "label" field is at textlabelidx */
    int textlabelidx = -1;
    bool newbonds = false;         /* bonds were linked since the last invalidation */
    unsigned touched = 0;          /* optional properties given a value in this record */
    /* A_SEARCHINFO was attached without its default values: they are filled in when anything
     * reads or writes the property (fillSearchDefaults), so that a record that never uses it drops
     * it without having copied the default to every atom. searchDefaultFlags holds the default's
     * "flags" field: a flag word that clears a bit the default does not have changes nothing. */
    bool searchDefaults = false;
    int32_t searchDefaultFlags = 0;
    bool recordReader = false;     /* the blocks are read by TSreadMolfile, which finishes the record */
    void *symbols = nullptr;       /* the thread's table of atom symbol meanings (mdlblock.cpp) */

    /* As made, with the room of the vectors kept. */
    void reset() {
        atoms.clear();
        coords.clear();
        have3.clear();
        jstdata.clear();
        itemno = 0;
        labelpac = PropAccess{};
        elementpac = PropAccess{};
        bondrow = kvor::DefaultRow();
        flagsps = nullptr;
        flagsidx = -1;
        textlabelps = nullptr;
        textlabelidx = -1;
        newbonds = false;
        touched = 0;
        searchDefaults = false;
        searchDefaultFlags = 0;
        recordReader = false;
    }
};

/* The block states of the records read one after another come from a few kept ones, so that their
 * vectors are not grown anew for every record (a record read inside another takes a second). */
struct BlockStates {
    std::vector<BlockState *> spare;
    ~BlockStates() {
        for (BlockState *st : spare) delete st;
    }
    static BlockStates &kept() {
        static thread_local BlockStates states;
        return states;
    }
};

inline BlockState *state(MdlInfo *mi) {
    if (!mi->priv) {
        std::vector<BlockState *> &spare = BlockStates::kept().spare;
        if (spare.empty()) {
            mi->priv = new BlockState();
        } else {
            mi->priv = spare.back();
            spare.pop_back();
        }
    }
    return static_cast<BlockState *>(mi->priv);
}

/* Gives a block state back (TSclearMdlInfo). */
inline void releaseState(MdlInfo *mi) {
    auto *st = static_cast<BlockState *>(mi->priv);
    mi->priv = nullptr;
    if (!st) return;
    std::vector<BlockState *> &spare = BlockStates::kept().spare;
    if (spare.size() >= 4) {
        delete st;
        return;
    }
    st->reset();
    spare.push_back(st);
}

inline PropValue *compoundField(PropAccess *pac, ChemobjP cp, const char *name) {
    if (!pac || !pac->ps || pac->slot < 0 || !cp || pac->slot >= cp->pvslot_alloc) return nullptr;
    int idx = TSgetNamedFieldIndex(pac->ps, name);
    if (idx < 0) {
        TSscanPropDefinitionCompoundStructure(pac->ps, nullptr);
        idx = TSgetNamedFieldIndex(pac->ps, name);
        if (idx < 0) return nullptr;
    }
    PropValue &v = cp->pval[pac->slot];
    if (!v.c.fields) {
        PropValue zero{};
        if (!TSreplaceCompoundField(pac, cp, name, &zero, 1)) return nullptr;
    }
    return v.c.fields ? &v.c.fields[idx] : nullptr;
}

inline int searchFlags(PropAccess *pac, ChemobjP cp) {
    PropValue *f = pac->ps ? compoundField(pac, cp, "flags") : nullptr;
    return f ? f->l : 0;
}

/* Fills in the default values of A_SEARCHINFO when its attachment left them out (see BlockState);
 * false when they could not be made. */
bool fillSearchDefaults(MdlInfo *mi);

/* Property definitions the MDL and JCAMP formats use that are not built in: made on first use. */
PropStaticP extraDefinition(const char *name);

/* The ensemble a write function writes for the object cp: cp itself when it is an ensemble, else
 * the owner of its list. */
inline EnsP writtenEnsemble(ChemobjP cp) {
    if (!cp || !cp->control) return nullptr;
    if (cp->control->typeinfo && cp == cp->control->father) return reinterpret_cast<EnsP>(cp);
    return reinterpret_cast<EnsP>(cp->control->father);
}

/* Trailing-trimmed copy of at most max characters. */
inline std::string cut(std::string_view s, size_t max) { return std::string(s.substr(0, max)); }

}  // namespace kvormdl

#endif
