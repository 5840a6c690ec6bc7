/* MDL molfile, SD, RXN and RD record reading: the content check and skip function of molfiles,
 * the record reader shared by the three MDL slots, SD data items and the dollar lines. */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "tsattach.h"
#include "chem/tselement.h"
#include "io/mdlcommon.h"
#include "io/tsmdl.h"
#include "objects/tserror.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "props/propinternal.h"
#include "props/tsprops.h"

using namespace kvormdl;

extern "C" {
// These four are weak references: where no definition is linked in, the name's address is null. A
// call to one must therefore be guarded by a test of the name, as in readMoleculeDatum, where a
// missing function counts as success or its step is left out.
int TShadd(ChemobjP cp, ErrorFuncP errf, int reserve, int normalbondsonly, HAddMode mode, struct PropAccess *bondpac,
           int no2d, int no3d) __attribute__((weak));
int TShstrip(ChemobjP cp, int keepspecial, int onlymarked, ErrorFuncP errf) __attribute__((weak));
int TSrecodeNitro(EnsP ep, ErrorFuncP errf, NitroStyle style) __attribute__((weak));
int TSputDoubleBondsInside(EnsP ep, int force, ErrorFuncP errf) __attribute__((weak));
}

namespace {

// Limit for SD item names and "$DTYPE" paths; longer ones are cut to it before the registry is
// asked.
constexpr size_t kNameMax = 199;

// Record number for error messages. The cast comes before the subtraction, so a counter of 0 gives
// -1 even if the field is unsigned.
long rec(FileInfo *fi) { return static_cast<long>(fi->status.rc) - 1; }

// A ruler line needs the run of equals signs and may otherwise hold only digits, dashes,
// underscores and white space. One letter is enough to make it ordinary data, so a title with a
// ruler in it is not passed over.
bool isSeparator(std::string_view s) {
    if (s.find("====================") == std::string_view::npos) return false;
    for (char c : s)
        if (!isdigit(static_cast<unsigned char>(c)) && !strchr("-=_\t\r\n ", c)) return false;
    return true;
}

// An asterisk becomes X because the callers put the result between asterisks of their own as a
// pattern. "Mol. Weight (g)" gives "MOL__WEIGHT__G_": the length stays the same, and runs of "_"
// are left for collapse().
std::string upperTranslated(std::string_view name) {
    std::string t;
    t.reserve(name.size());
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '*')
            t += 'X';
        else if (isalnum(u) || c == '_')
            t += static_cast<char>(toupper(u));
        else
            t += '_'; /* blanks, ".", "(", ")" and every other character the registry would read */
    }
    return t;
}

// Only the last character written is compared, so a run of any length shrinks to one "_":
// "MOL__WEIGHT" becomes "MOL_WEIGHT".
std::string collapse(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '_' && !out.empty() && out.back() == '_') continue;
        out += c;
    }
    return out;
}

PropStaticP resolveItemDefinition(const std::string &name, std::string &found);

/* The definition an SD item name stands for; never autoloaded. The name under which it was found
 * is remembered per item name, so that the misses before it are not repeated for every record,
 * and so is the definition itself while the registry stays as it was. */
PropStaticP itemDefinition(const std::string &name) {
    // One resolved item name. The definition pointer is used only while generation matches the
    // registry; found is the key for getting it again after a change.
    struct Known {
        std::string found;
        PropStaticP ps;
        unsigned long generation;
    };
    // One table per thread, so it needs no lock.
    static thread_local std::unordered_map<std::string, Known> known;
    const unsigned long generation = prop_registry_generation();
    auto it = known.find(name);
    if (it != known.end()) {
        Known &k = it->second;
        if (k.generation == generation) return k.ps;
        // The registry has changed, so the old pointer may be stale and is not touched. One lookup
        // by the name that worked before replaces the whole series of tries.
        PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(k.found.c_str()), 0);
        if (ps) {
            k.ps = ps;
            // The generation is read after the lookup, so a change made by the lookup itself is
            // already counted in.
            k.generation = prop_registry_generation();
            return ps;
        }
        // The remembered name no longer leads anywhere; the entry goes, and the full search below
        // may find the item under another name.
        known.erase(it);
    }
    std::string found;
    PropStaticP ps = resolveItemDefinition(name, found);
    // Misses are not stored, so a definition added later is found. Once the table holds 4096
    // names, new ones are resolved afresh on each call.
    if (ps && !found.empty() && known.size() < 4096) known.emplace(name, Known{found, ps, prop_registry_generation()});
    return ps;
}

// Three tries, from exact to loose. For "Mol. Weight" they are the name itself if it looks like a
// property, then "E_MOL__WEIGHT", then the pattern "E_*MOL_WEIGHT*". The name that worked goes to
// found; on a miss found stays as it was, and the result is null.
PropStaticP resolveItemDefinition(const std::string &name, std::string &found) {
    PropStaticP ps = nullptr;
    // A name with a slash or ".." is not looked up as written. It goes on to the translated tries,
    // where those characters have become "_".
    const bool unsafe = name.find('/') != std::string::npos || name.find("..") != std::string::npos;
    if (!unsafe && TSlooksLikeProperty(name.c_str())) ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 0);
    if (ps) return found = name, ps;
    std::string t = upperTranslated(name);
    std::string e = "E_" + t;
    if (e.size() <= PROP_NAMELEN) ps = TSgetPropDefinition(reinterpret_cast<PropCode>(e.c_str()), 0);
    if (ps) return found = e, ps;
    std::string s = "E_*" + collapse(t) + "*";
    ps = TSgetPropDefinition(reinterpret_cast<PropCode>(s.c_str()), 0);
    if (ps) found = s;
    return ps;
}

// The slow half of setOrigName, which looks only at the first character. A name such as " x" comes
// here too and is kept, since the whole of it is tested again.
[[gnu::noinline]] void storeOrigName(PropStaticP ps, std::string_view origview, bool desc) {
    if (ps->porigname && !blank(ps->porigname)) return;
    // strdup needs a terminating zero, which a view does not promise; the copy also keeps the text
    // alive while the old strings are freed.
    const std::string orig(origview);
    TSdynamizePropdef(ps);
    free(ps->porigname);
    ps->porigname = strdup(orig.c_str());
    if (desc) {
        free(ps->pdesc);
        ps->pdesc = strdup(orig.c_str());
    }
}

/* The item name as the definition's original name, unless it has one that is not blank (told
 * at once for a name that starts with other than a blank). */
inline void setOrigName(PropStaticP ps, std::string_view origview, bool desc) {
    if (!ps || (ps->porigname && ps->porigname[0] && !spaceByte(ps->porigname[0]))) return;
    storeOrigName(ps, origview, desc);
}

/* itemDefinition for the record's next item. The records of a file mostly bring the same items
 * in the same order: the definition found for the item at the same place of the record before
 * is taken again while its name and the registry are as they were. */
PropStaticP knownItem(BlockState *st, std::string_view name) {
    constexpr size_t kKeptItems = 256;
    // The place advances for every item, found or not, so places stay comparable between records.
    const size_t k = st->itemno++;
    const unsigned long generation = prop_registry_generation();
    if (k < st->items.size()) {
        const BlockState::KnownItem &known = st->items[k];
        // If the record before had items A, B, C and this one has A, C, place 1 holds B. The names
        // differ, so C is looked up and takes over place 1.
        if (known.generation == generation && known.ps && known.name == name) return known.ps;
    }
    const std::string text(name);
    PropStaticP ps = itemDefinition(text);
    if (ps && k < kKeptItems) {
        // Places of items that were not found may be passed over here. They are left with a null
        // definition, which the test above rejects.
        if (k >= st->items.size()) st->items.resize(k + 1);
        st->items[k] = BlockState::KnownItem{text, ps, prop_registry_generation()};
    }
    return ps;
}

/* Gives a data-field definition the value type the field needs, unless values of its old type
 * are attached somewhere: then the mismatch is reported and the field fails. */
bool adoptType(PropStaticP ps, PropValueType type, ErrorFuncP errf) {
    if (ps->pvtype == type) return true;
    if (ps->prefcount > 0) return TSerror(errf, 190, pvtab[type].bio.name), false;
    // The default and magic values must be freed while pvtype still names their old type. They are
    // then nulled and their status bits cleared, so that nothing reads them as values of the new
    // type.
    if (ps->pstatus & PSTAT_DEFAULT_OK) TSfreePropValue(&ps->default_pval, ps->pvtype, nullptr);
    if (ps->pstatus & PSTAT_MAGIC_OK) TSfreePropValue(&ps->magic_pval, ps->pvtype, nullptr);
    ps->default_pval = ps->magic_pval = pv_null;
    ps->pstatus &= ~(PSTAT_DEFAULT_OK | PSTAT_MAGIC_OK);
    ps->pvtype = type;
    return true;
}

// What a line after the block did to the record: Continue means it was dealt with, End closes the
// current block through blockEnd, and Fail makes TSreadMolfile return 0.
enum class Step { Continue, End, Fail };

/* A string value set on the holder of the access record's list: a copy of the text, which the
 * slot takes over. */
bool setText(PropAccess *pac, ChemobjP holder, std::string_view text) {
    PropValue v{};
    v.s = static_cast<char *>(malloc(text.size() + 1));
    if (!v.s) return TSerror(pac->errf, 1), false;
    // The view may have no terminating zero, so the bytes are copied by length and the zero is
    // added after them.
    memcpy(v.s, text.data(), text.size());
    v.s[text.size()] = '\0';
    if (!TSreplaceValue(pac, holder, &v, 1)) {
        // The slot did not take the text, so it still belongs to this function.
        free(v.s);
        return false;
    }
    TSpacSetPropStatus(pac, 1, PROP_ORIGIN_FILE, -1);
    return true;
}

/* One SD data item; its header line is given. */
Step dataItem(FileInfo *fi, ErrorFuncP errf, EnsP ep, std::string_view header, MdlInfo *mi) {
    size_t lt = header.find('<');
    // The search for ">" starts two places after "<", so a name has at least one character. In ">
    // <MW> (1)" the "<" is at 3 and the ">" at 6, which gives the two characters "MW"; the ">"
    // that opens the line lies before the search.
    size_t gt = lt == std::string_view::npos || lt + 2 > header.size() ? std::string_view::npos : header.find('>', lt + 2);
    if (lt == std::string_view::npos || gt == std::string_view::npos) {
        TSerror(errf, 143, fi->status.lc, rec(fi));
        return Step::Fail;
    }
    const std::string_view name = header.substr(lt + 1, gt - lt - 1).substr(0, kNameMax);
    PropStaticP ps = knownItem(state(mi), name);
    if (!ps) return Step::Fail;
    setOrigName(ps, name, false);
    PropAccess pac;
    TSinitPac(&pac, errf);
    // The flag picks between two readings of the lines below. A synthetic definition takes them
    // all as one string; any other decodes one line for each object of its list.
    const bool synthetic = (ps->pflags & PFLAG_SYNTHETIC) != 0;
    /* the text of an ensemble's item replaces its one value at once: no default is filled first */
    const bool whole = synthetic && ps->pattach == P_ENS;
    if (!TSattachPropPS(ps, ep, whole ? 0 : 1, errf, &pac)) return Step::Fail;
    if (synthetic && !adoptType(ps, P_STRING, errf)) return Step::Fail;
    /* an item may give values to the atom and bond properties of the block */
    if (!synthetic && ps->pattach != P_ENS) {
        // The item may write to A_SEARCHINFO, whose defaults can still be left out, so they are
        // filled in first. Setting all bits of touched marks every optional property as possibly
        // given a value, since the one concerned is not worked out here.
        if (!fillSearchDefaults(mi)) return Step::Fail;
        state(mi)->touched = ~0u;
    }
    // The block state's string is reused, so its room carries over from item to item.
    std::string &text = state(mi)->itemtext;
    text.clear();
    bool first = true;
    ChemobjP next = pac.ctl ? pac.ctl->first : nullptr;
    // An ensemble property has no list to walk; the ensemble itself is the one holder.
    if (pac.ctl && (pac.ctl == &ep->e)) next = reinterpret_cast<ChemobjP>(ep);
    bool stored = false;
    for (;;) {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) break;
        std::string_view v = body(l);
        if (blank(v)) break;
        if (startsWith(v, "$$$$")) {
            /* a record separator ends the value even without the empty line before it */
            if (!TSpushFileLine(l, fi, errf, len)) return Step::Fail;
            break;
        }
        if (synthetic) {
            // Lines are trimmed and joined by tabs: "a" and " b " are stored as "a", a tab and
            // "b".
            if (!first) text += '\t';
            text += trim(v);
            first = false;
            continue;
        }
        // There are more lines than objects. The surplus is read and dropped, so that the item
        // still ends at its empty line and the next header is found.
        if (!next) continue;
        PropValue value{};
        std::string s(v);
        if (!TSdecodePropString(&value, s.c_str(), ps, -1, errf)) return Step::Fail;
        PropValue &slot = next->pval[pac.slot];
        int ok = TSreplacePropValue(&slot, &value, ps, -1, 0, errf);
        if (!ok) {
            // The decoded value did not reach the slot and must be released here.
            TSfreePropValue(&value, ps->pvtype, errf);
            return Step::Fail;
        }
        stored = true;
        // An ensemble has a single value, so null follows it; otherwise the next line belongs to
        // the next object in list order.
        next = next == reinterpret_cast<ChemobjP>(ep) && pac.ctl == &ep->e ? nullptr : next->next;
    }
    if (synthetic) {
        ChemobjP holder = pac.ctl == &ep->e ? reinterpret_cast<ChemobjP>(ep) : (pac.ctl ? pac.ctl->first : nullptr);
        if (!holder || !setText(&pac, holder, text)) return Step::Fail;
    } else if (stored) {
        // Without a stored line the status stays as the attachment left it.
        TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
    }
    return Step::Continue;
}

bool dateLine(FileInfo *fi, ErrorFuncP errf, EnsP ep, MdlInfo *mi, std::string_view line) {
    // Both callers have matched "$DATM", so the line has at least the five characters dropped
    // here.
    std::string t(trim(line.substr(5)));
    long when = 0;
    // A date that cannot be decoded is passed over; it does not fail the record.
    if (!TSdecodeTime(t.c_str(), &when)) return true;
    // The history is enlarged once per MdlInfo. A second date line in the same record overwrites
    // the first one's value.
    if (!mi->history_made) {
        if (!TSenlargeHistory(ep, &mi->historypac, errf)) return false;
        mi->history_made = 1;
    }
    PropValue *f = compoundField(&mi->historypac, reinterpret_cast<ChemobjP>(ep), "DATE");
    if (f && f->iv.size >= 1 && f->iv.elements) f->iv.elements[0] = static_cast<int32_t>(when);
    (void)fi;
    return true;
}

/* Digits after a keyword of a field path: letters, "_" and "(" are passed over first. */
std::string keywordDigits(std::string_view text, size_t pos) {
    // Passing over letters lets a longer form of the keyword match too: after ":REACTANT", both
    // "(2)" and "S(2)" give "2". With no digit there the result is empty.
    while (pos < text.size() && (isalpha(static_cast<unsigned char>(text[pos])) || text[pos] == '_' || text[pos] == '('))
        ++pos;
    std::string d;
    while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos]))) d += text[pos++];
    return d;
}

int readMoleculeDatum(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, EnsP ep, PropStaticP ps, std::string_view rest,
                      int role);

/* "$DTYPE" and its "$DATUM". */
int dataField(FileInfo *fi, std::string_view line, ReadHint *rh, EnsP ep, ErrorFuncP errf) {
    // Turns the field path into a registry pattern. With ep->R set,
    // "RXN:VARIATION(1):REACTANT(2):MW" gives the tail "REA2_MW" and the instance "/2", so
    // "X_*REA2_MW/2*" is looked up.
    std::string text = cut(trim(line.substr(6)), kNameMax);
    /* the last component follows the line's last ":", or its last blank */
    std::string whole(trim(line));
    size_t lsep = whole.rfind(':');
    // A path without a colon, as in "$DTYPE MW", is split at the blank after the keyword. This
    // works on the uncut line, so an overlong path still gives its true last component.
    if (lsep == std::string::npos) lsep = whole.find_last_of(" \t");
    if (lsep == std::string::npos) return TSerror(errf, 143, fi->status.lc, rec(fi)), 0;
    std::string last = whole.substr(lsep + 1);
    size_t sep = text.rfind(':');
    // Zero stands for a path without a colon and switches off the instance test below.
    if (sep == std::string::npos) sep = 0;
    std::string tail;
    std::string upper = text;
    for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    size_t p = upper.find(":STEPNO");
    // The 7 is the length of ":STEPNO", so ":STEPNO(3)" adds "STEP3_".
    if (p != std::string::npos) tail += "STEP" + keywordDigits(upper, p + 7) + "_";
    struct Role {
        const char *kw, *abbrev;
        int role;
    };
    // The table's order decides, not the path's: the first keyword found anywhere in the path
    // wins. The number is stored later as E_REACTION_ROLE when the datum is a molecule.
    static const Role roles[] = {{":REACTANT", "REA", 1}, {":SOLVENT", "SOL", 5}, {":CATALYST", "CAT", 4},
                                 {":PRODUCT", "PRD", 2}};
    int role = 0;
    for (const Role &r : roles) {
        size_t q = upper.find(r.kw);
        if (q == std::string::npos) continue;
        tail += std::string(r.abbrev) + keywordDigits(upper, q + strlen(r.kw)) + "_";
        role = r.role;
        break;
    }
    for (char c : last) tail += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string t = upperTranslated(tail);
    while (!t.empty() && t.back() == '_') t.pop_back();
    t = collapse(t);
    std::string name = std::string(ep->R ? "X_" : "E_") + "*" + t;
    /* an instance such as MOL(2) before the last component */
    std::string inst;
    if (sep > 0 && text[sep - 1] == ')') {
        size_t k = sep - 1;
        while (k > 0 && isdigit(static_cast<unsigned char>(text[k - 1]))) --k;
        // Only digits directly between "(" and ")" count as an instance; a closing bracket after
        // other text adds nothing.
        if (k < sep - 1 && k > 0 && text[k - 1] == '(') {
            std::string num = text.substr(k, sep - 1 - k);
            // Instance 1 gets no suffix, so "MOL(1)" and "MOL" lead to the same definition.
            if (atol(num.c_str()) != 1) inst = "/" + std::to_string(atol(num.c_str()));
        }
    }
    name += inst + "*";
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    // The input ended. TSreadDollarLine passes the -1 on, the same value it gives for "$$$$", so
    // the record reader stops there.
    if (!l) return -1;
    std::string_view datum = body(l);
    if (!startsWith(datum, "$DATUM ")) return TSerror(errf, 143, fi->status.lc, rec(fi)), 0;
    if (name.size() > PROP_NAMELEN + 8) return 0;
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 0);
    if (!ps) return 0;
    setOrigName(ps, text, true);
    std::string_view rest = trim(datum.substr(7));
    // The datum is a structure, not text; the 5 drops "$MFMT" and leaves any registry numbers.
    if (startsWithNoCase(rest, "$MFMT")) return readMoleculeDatum(fi, errf, rh, ep, ps, rest.substr(5), role);
    if (!adoptType(ps, P_STRING, errf)) return 0;
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSattachPropPS(ps, ep, 1, errf, &pac)) return 0;
    // With ep->R set the value belongs to the reaction as a whole, so it goes on the father object
    // and not on the ensemble being read.
    ChemobjP holder = ep->R ? ep->R->father : reinterpret_cast<ChemobjP>(ep);
    std::string value(rest);
    int result = 1;
    for (;;) {
        char *n = TSgetFileLine(&len, fi);
        if (!n) {
            // The text gathered so far is still stored below; only the result tells the caller
            // that the input ended.
            result = -1;
            break;
        }
        std::string_view nv = body(n);
        // Unlike an SD item, a datum is not ended by an empty line; it runs until a line starts
        // with "$". That line goes back for the caller.
        if (!nv.empty() && nv[0] == '$') {
            if (!TSpushFileLine(n, fi, errf, len)) return 0;
            break;
        }
        value += '\t';
        value += trim(nv);
    }
    if (!setText(&pac, holder, value)) return 0;
    return result;
}

int readMoleculeDatum(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, EnsP ep, PropStaticP ps, std::string_view rest,
                      int role) {
    // Takes the next word and moves the view past it. A word is cut to 31 characters, but the view
    // skips all of it, so the rest is not read as another word.
    auto takeWord = [](std::string_view &r) {
        r = trim(r);
        size_t e = r.find_first_of(" \t");
        std::string w(r.substr(0, std::min<size_t>(e, 31)));
        r = e == std::string_view::npos ? std::string_view() : r.substr(e);
        return w;
    };
    std::string mireg, mereg;
    rest = trim(rest);
    if (startsWithNoCase(rest, "$MIREG")) {
        rest.remove_prefix(6);
        mireg = takeWord(rest);
        rest = trim(rest);
    }
    if (startsWithNoCase(rest, "$MEREG")) {
        rest.remove_prefix(6);
        mereg = takeWord(rest);
    }
    if (!adoptType(ps, P_STRUCTURE, errf)) return 0;
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSattachPropPS(ps, ep, 0, errf, &pac)) return 0;
    ChemobjP holder = ep->R ? ep->R->father : reinterpret_cast<ChemobjP>(ep);
    MdlInfo mi;
    // With priv null, state() hands the nested molecule a block state of its own, so the atoms and
    // counters of the record around it are not disturbed.
    mi.priv = nullptr;
    TSinitMdlInfo(&mi);
    EnsP mol = TScreateEns(errf, 1);
    if (!mol) return 0;
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    // The chain stops at the first failure: no line, an unreadable block or failed postprocessing.
    // The working record is cleared either way, before ok is looked at.
    bool ok = l && TSreadBasicMdlBlock(l, fi, errf, mol, &mi) &&
              TSpostprocessMdlRead(mol, &mi, (rh->rflags & READFLAG_ARORESOLVER) != 0, errf);
    TSclearMdlInfo(&mi);
    if (ok) {
        if (rh->haddmode == H_ADDBLIND || rh->haddmode == H_ADD)
            ok = !TShadd || TShadd(reinterpret_cast<ChemobjP>(mol), errf, 0, 0, rh->haddmode, nullptr, 0, 0);
        else if (rh->haddmode == H_STRIP || rh->haddmode == H_STRIPALL)
            ok = !TShstrip || TShstrip(reinterpret_cast<ChemobjP>(mol), rh->haddmode == H_STRIP, 0, errf);
        if (ok && rh->nitrostyle != NITROSTYLE_IGNORE && TSrecodeNitro) ok = TSrecodeNitro(mol, errf, rh->nitrostyle);
    }
    if (!ok) {
        TSdestroyEns(mol, errf);
        return 0;
    }
    PropAccess xy;
    TSinitPac(&xy, errf);
    // Needs atoms and valid A_XY coordinates. The result is ignored, since the molecule is usable
    // without this step.
    if (mol->a.n > 0 && TSneedValid(A_XY, mol, nullptr, &xy) && TSputDoubleBondsInside) TSputDoubleBondsInside(mol, 0, errf);
    PropStaticP rps = extraDefinition("E_REACTION_ROLE");
    PropValue rv{};
    // The role is 0 when the path named none of the keywords, and it is set in that case as well.
    rv.l = role;
    if (!rps || !TSensProp(reinterpret_cast<PropCode>("E_REACTION_ROLE"), mol, &rv, errf, nullptr)) {
        TSdestroyEns(mol, errf);
        return 0;
    }
    for (auto [pname, text] : {std::pair<const char *, std::string *>{"E_MIREG", &mireg}, {"E_MEREG", &mereg}}) {
        if (text->empty()) continue;
        PropValue v{};
        v.s = text->data();
        if (!extraDefinition(pname) || !TSensProp(reinterpret_cast<PropCode>(pname), mol, &v, errf, nullptr)) {
            TSdestroyEns(mol, errf);
            return 0;
        }
    }
    // Marked before it becomes a property value of the holder. If the holder does not take it, the
    // mark is removed again ahead of the destruction.
    mol->status.undeletable = 1;
    PropValue v{};
    v.ep = mol;
    if (!TSreplaceValue(&pac, holder, &v, 1)) {
        mol->status.undeletable = 0;
        TSdestroyEns(mol, errf);
        return 0;
    }
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
    return 1;
}

/* Releases the working record's private state on every return. */
struct MdlGuard {
    MdlInfo *mi;
    ~MdlGuard() { TSclearMdlInfo(mi); }
};

}  // namespace

extern "C" {

// Results: 1 the line was dealt with, 2 a molecule block follows, 3 the next reaction begins and
// the line was pushed back, -1 the record or the input ended, 0 a failure or a line not known
// here.
int TSreadDollarLine(FileInfo *fi, const char *l, ReadHint *rh, int length, EnsP ep, ErrorFuncP errf, MdlInfo *mi) {
    if (!fi || !l || !ep) return 0;
    std::string_view line = body(l);
    if (line.empty() || line[0] != '$') return 0;
    if (startsWith(line, "$$$$")) return -1;
    // A date line that gets here is only passed over; dateLine is what reads the date.
    if (startsWithNoCase(line, "$RDFILE") || startsWithNoCase(line, "$DATM")) return 1;
    if (startsWithNoCase(line, "$MOL")) return 2;
    if (startsWithNoCase(line, "$DTYPE")) return dataField(fi, line, rh ? rh : &fi->readhint, ep, errf);
    if (startsWithNoCase(line, "$MIREG") || startsWithNoCase(line, "$MEREG")) {
        std::string_view text = trim(line.size() > 6 ? line.substr(6) : std::string_view());
        // A registry number stands for a molecule only inside a reaction. There it becomes an
        // atomless ensemble linked to the reaction; elsewhere, or without text, the line has no
        // effect.
        if (!ep->R || text.empty()) return 1;
        const char *pname = startsWithNoCase(line, "$MIREG") ? "E_MIREG" : "E_MEREG";
        EnsP mol = TScreateEns(errf, 1);
        if (!mol) return 0;
        if (!TSlinkEnsToReaction(mol, ep->R, errf)) {
            TSdestroyEns(mol, errf);
            return 0;
        }
        std::string s(text);
        PropValue v{};
        v.s = s.data();
        return extraDefinition(pname) && TSensProp(reinterpret_cast<PropCode>(pname), mol, &v, errf, nullptr) ? 1 : 0;
    }
    /* "$RFMT" with or without "$RIREG", "$RIREG" alone, and "$MFMT" (a molecule record) */
    size_t from = 0;
    const bool mfmt = startsWithNoCase(line, "$MFMT");
    if (startsWithNoCase(line, "$RFMT") || mfmt) {
        from = 5;
        std::string_view r = line.substr(5);
        size_t skip = r.find_first_not_of(" \t");
        if (skip != std::string_view::npos && (startsWithNoCase(r.substr(skip), "$RIREG") ||
                                               startsWithNoCase(r.substr(skip), "$MIREG") ||
                                               startsWithNoCase(r.substr(skip), "$MEREG")))
            from = 5 + skip + 6;
    } else if (startsWithNoCase(line, "$RIREG")) {
        from = 6;
    }
    if (from) {
        // This reaction already has its registry line, so another one opens the next. It is pushed
        // back unread for the next record.
        if (mi && mi->reactionid) {
            if (!TSpushFileLine(l, fi, errf, length)) return 0;
            return 3;
        }
        if (mi) mi->reactionid = 1;
        std::string_view text = trim(line.size() > from ? line.substr(from) : std::string_view());
        // A line without an identifier still counts as the registry line, but sets no property.
        if (text.empty()) return mfmt ? 2 : 1;
        std::string s(text);
        PropValue v{};
        v.s = s.data();
        int ok = ep->R ? (extraDefinition("X_IDENT") && TSensProp(reinterpret_cast<PropCode>("X_IDENT"), ep, &v, errf, nullptr))
                       : TSensProp(E_IDENT, ep, &v, errf, nullptr);
        if (!ok) return 0;
        return mfmt ? 2 : 1;
    }
    return 0;
}

int TScheckMolfile(FileInfo *fi) {
    if (!fi) return 0;
    int n = 0;
    unsigned A = 0, B = 0;
    bool three = false;
    const bool ped = (fi->readhint.rflags & READFLAG_PEDANTIC) != 0;
    for (;;) {
        int len = 0;
        char *l = TSgetFileCheckLine(&len, fi);
        // Input may end without "M  END" if all promised lines were there: with 2 atoms and 1
        // bond, exactly 2 + 1 + 4 = 7 lines.
        if (!l) return n == static_cast<int>(A + B + 4) && n >= 4 ? 1 : 0;
        std::string_view line = body(l);
        ++n;
        if (n < 4 && line.find(" V2000") != std::string_view::npos) {
            free(fi->version);
            fi->version = strdup("V2000");
            n = 4;
        }
        // After "Written by" the next line is taken as the counts line. A leading "$$$$" sets the
        // count back to 0, so the header starts after it, except in pedantic mode.
        if (n < 3 && startsWithNoCase(line, "Written by"))
            n = 3;
        else if (n == 1 && !ped && startsWith(line, "$$$$"))
            n = 0;
        if (n < 4) continue;
        std::string lz(line);
        if (n == 4) {
            // Both counts are fields of three columns: " 12 13" means 12 atoms and 13 bonds, and
            // the fields may touch.
            if (!struint(lz.c_str(), 0, 3, &A) || !struint(lz.c_str(), 3, 3, &B)) return 0;
            continue;
        }
        if (n <= static_cast<int>(A) + 4) {
            // Three coordinates of ten columns and four columns for the symbol make 34.
            if (line.size() < 34) return 0;
            std::string head(line.substr(0, 34));
            float x, y, z;
            int extra;
            // Exactly three values must match. A fourth means that a number stands where the
            // symbol belongs, so this is not an atom line.
            if (sscanf(head.c_str(), "%10f%10f%10f%d", &x, &y, &z, &extra) != 3) return 0;
            // One atom off the plane is enough; the subtype is set only once the tables have
            // passed.
            if (std::fabs(z) >= 1e-7f) three = true;
            std::string sym;
            for (size_t i = 30; i < head.size(); ++i) sym += static_cast<char>(toupper(static_cast<unsigned char>(head[i])));
            std::string_view st = trim(sym);
            if (st.empty() || st[0] == '*') continue;
            // Symbols accepted without asking the element decoder; an empty symbol or one starting
            // with "*" has already passed above.
            static const char *ok[] = {"LP", "R#", "A", "Q", "D", "T", "?", "M", "XX", "L"};
            bool accepted = false;
            for (const char *k : ok)
                if (st == k) accepted = true;
            if (accepted) continue;
            /* the symbol as written (the decoder wants its case); it ends at the first blank */
            std::string symbol(trim(std::string_view(head).substr(30)));
            if (!TSdecodeAtomSymbol(symbol.c_str(), 0, nullptr, nullptr, nullptr, nullptr) &&
                TSidentifySuperatom(symbol.c_str()) == -1)
                return 0;
            continue;
        }
        if (n <= static_cast<int>(A + B) + 4) {
            unsigned a1, a2;
            // The bond type is read freely from column 7 on. Only the presence of the numbers is
            // tested, not whether the atom numbers lie within the atom table.
            int t;
            if (!struint(lz.c_str(), 0, 3, &a1) || !struint(lz.c_str(), 3, 3, &a2) || lz.size() <= 6 ||
                sscanf(lz.c_str() + 6, "%d", &t) != 1)
                return 0;
            continue;
        }
        // Without atoms there was little to judge by, so the line after the tables must be an end
        // mark.
        if (A == 0 && !lazyEq(line, "M  END") && !startsWith(line, "$$$$")) return 0;
        if (three) fi->fsubtype = FILE_MOLECULE_3D;
        return 1;
    }
}

// Moves past one record without building anything, writing the lines it uses to copy if that is
// open. Returns 1 with the record counted, else 0.
int TSskipMolfile(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy) {
    if (!fi) return 0;
    bool copying = copy && copy->fp;
    auto put = [&](const char *l) {
        // A failed write ends the copying but not the skipping, and the result does not show it.
        if (copying && fputs(l, copy->fp) < 0) copying = false;
    };
    auto endRecord = [&]() {
        fi->status.rc++;
        fi->status.eor = EOR_ENS;
        fi->status.error = 0;
        return 1;
    };
    // If the last read stopped inside a record, the position is already past the block. Then only
    // "$$$$" or the end of the input closes the record.
    bool items = fi->status.eor == EOR_NOT;
    int n = 0;
    int len = 0;
    char *l;
    while ((l = TSgetFileLine(&len, fi))) {
        ++n;
        std::string_view line = body(l);
        put(l);
        if (startsWith(line, "$$$$")) return endRecord();
        if (!items && n < 4 && line.find(" V2000") != std::string_view::npos) n = 4;
        // From the first data header on, "M  END" is no longer looked for, so such text in an
        // item's value does not end the record.
        if (line.size() > 0 && line[0] == '>' && n > 4) {
            items = true;
            continue;
        }
        if (items || n <= 4) continue;
        if (lazyEq(line, "M  END")) {
            int nl = 0;
            // One line of lookahead tells an SD record from plain molfiles that follow one
            // another. It is copied only when it belongs to this record; otherwise it is pushed
            // back.
            char *next = TSgetFileLine(&nl, fi);
            if (!next) break;
            std::string_view nv = body(next);
            if (!nv.empty() && nv[0] == '>') {
                put(next);
                items = true;
                continue;
            }
            if (startsWith(nv, "$$$$")) {
                put(next);
                return endRecord();
            }
            if (!TSpushFileLine(next, fi, errf, nl)) return 0;
            return endRecord();
        }
    }
    // A last record without its separator counts as complete if more than one line was read.
    if (n > 1 && fi->status.eof) return endRecord();
    if (errf && report) {
        // Input that was at its end from the start gets error 26; a record broken off gets 29 and
        // sets the error status.
        if (!fi->status.eof || n > 0) {
            TSerror(errf, 29, fi->status.lc, rec(fi) - 1 + 1);
            fi->status.error = 1;
        } else {
            TSerror(errf, 26);
        }
    }
    return 0;
}

int TSreadMolfile(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, EnsP ep) {
    if (!fi || !ep) return 0;
    if (!rh) rh = &fi->readhint;
    MdlInfo mi;
    mi.priv = nullptr;
    TSinitMdlInfo(&mi);
    // Declared after mi, so it is destroyed first and clears a record that still exists.
    MdlGuard guard{&mi};
    state(&mi)->recordReader = true;
    EorType eor = EOR_ENS;
    if (!TSattachProp(E_HISTORY, ep, 0, errf, &mi.historypac)) return 0;
    const bool rxnfmt = fi->fmt == FILE_RXN || fi->fmt == FILE_RDF;
    const bool rdf = fi->fmt == FILE_RDF;
    const bool reac = rh->readscope == READ_REAC;
    if (rxnfmt && reac && ep->R) {
        ReactionP rp = reinterpret_cast<ReactionP>(ep->R->father);
        // With reactionid set, TSreadDollarLine pushes a "$RFMT" or "$RIREG" line back and returns
        // 3, so it cannot overwrite this reaction's identifier.
        if (rp && rp->nens == 2) mi.reactionid = 1;
    }
    /* while the products of a reaction are read, a registry line begins the next reaction */
    if (rxnfmt && fi->eductcount == 0 && fi->productcount > 0) mi.reactionid = 1;
    // Counts dollar lines dealt with. In an RD file they make a record without a molecule block
    // acceptable.
    int items = 0;
    // Formats other than RXN and RD have no lines around the block, so reading starts inside it.
    bool rxnSeen = false, inBlock = !rxnfmt, blockStarted = false;
    int nondollar = 0;
    bool recordEnd = false, afterMfmt = false;

    /* One line after the block (SD items, dates, aliases, ...). */
    auto dataLine = [&](char *l, int len) -> Step {
        std::string_view line = body(l);
        if (blank(line) || isSeparator(line)) return Step::Continue;
        if (line.size() < 4) {
            TSerror(errf, 42, fi->status.lc, rec(fi));
            return Step::Fail;
        }
        switch (line[0]) {
            case '$': {
                if (rxnfmt && lazyEq(line, "$RXN")) {
                    /* the next reaction begins: it is read by the next record */
                    if (!TSpushFileLine(l, fi, errf, len)) return Step::Fail;
                    if (reac) eor = EOR_REACTION;
                    return Step::End;
                }
                if (startsWith(line, "$DATM")) return dateLine(fi, errf, ep, &mi, line) ? Step::Continue : Step::Fail;
                int r = TSreadDollarLine(fi, l, rh, len, ep, errf, &mi);
                if (r == 1) {
                    ++items;
                    return Step::Continue;
                }
                if (r == 2) {
                    // A molecule header ends this block. It is pushed back so that the loop,
                    // outside a block again, reads it as the start of the next one.
                    if (!TSpushFileLine(l, fi, errf, len)) return Step::Fail;
                    return Step::End;
                }
                if (rxnfmt && reac && (r == 3 || r == -1)) eor = EOR_REACTION;
                return Step::End;
            }
            case '>': return dataItem(fi, errf, ep, line, &mi);
            case 'A': {
                long num = atolAt(line, 3);
                // The number counts from the current block's first atom. With 5 atoms from earlier
                // blocks, "A   12" needs at least 17 in the ensemble. The text line that follows
                // is read and dropped.
                if (num < 1 || num + mi.offset > static_cast<long>(ep->a.n)) {
                    TSerror(errf, 45, num, fi->status.lc, rec(fi) + 1);
                    return Step::Fail;
                }
                int nl = 0;
                if (!TSgetFileLine(&nl, fi)) {
                    TSerror(errf, 42, fi->status.lc, rec(fi) + 1);
                    return Step::Fail;
                }
                return Step::Continue;
            }
            case 'G': {
                int nl = 0;
                // The line after this one belongs to it and is passed over; unlike for "A", its
                // absence is no error here.
                TSgetFileLine(&nl, fi);
                return Step::Continue;
            }
            case 'S': return TSreadSkipMdlBlock(l, fi, errf, ep, &mi) ? Step::Continue : Step::Fail;
            default:
                if (!TSpushFileLine(l, fi, errf, len)) return Step::Fail;
                return Step::End;
        }
    };

    /* The end of a molfile block; true when the record ends. */
    auto blockEnd = [&]() -> int {
        // The block ended within its header lines, which only an RD record with data fields may
        // do.
        if (mi.blockline <= 3 && !(rdf && items > 0)) {
            TSerror(errf, 42, fi->status.lc, rec(fi));
            return -1;
        }
        if (!rxnfmt) return 1;
        bool reached = false;
        if (fi->eductcount) {
            // With counts of 2 and 1, two blocks bring eductcount to 0 and end the first record;
            // the product block is left for the next call, which brings productcount to 0.
            fi->eductcount--;
            // Products are still to come, so an end of reaction noted earlier is taken back.
            if (reac && fi->productcount && eor == EOR_REACTION) eor = EOR_ENS;
            if (fi->eductcount == 0) return 1;
        } else if (fi->productcount) {
            fi->productcount--;
            if (fi->productcount == 0) return 1;
        }
        (void)reached;
        /* the next block in the same record */
        mi.curatom = reinterpret_cast<AtomP>(ep->a.last);
        // Atom numbers start at 1 in each block. With 6 atoms already present, atom 1 of the next
        // block is the ensemble's seventh.
        mi.offset = static_cast<int>(ep->a.n);
        mi.blockline = 0;
        mi.firstblock = 0;
        mi.mend = 0;
        inBlock = false;
        blockStarted = false;
        // A scope below the ensemble makes each block a record of its own; with both counts at 0
        // no further block is expected.
        if (rh->readscope < READ_ENS || (fi->eductcount == 0 && fi->productcount == 0)) return 1;
        return 0;
    };

    while (!recordEnd) {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) {
            if (rxnfmt && reac) eor = EOR_REACTION;
            // Input that ends before a "$RXN", a block or an RD data field is an error, not an
            // empty record.
            if (rxnfmt && !inBlock && !rxnSeen && mi.blockline == 0 && !(rdf && items > 0)) {
                TSerror(errf, 42, fi->status.lc, rec(fi));
                return 0;
            }
            int r = blockEnd();
            if (r < 0) return 0;
            break;
        }
        std::string_view line = body(l);
        if (!inBlock) {
            /* reaction formats, outside a molfile block */
            if (!line.empty() && line[0] == '$') {
                if (lazyEq(line, "$RXN")) {
                    rxnSeen = true;
                    nondollar = 0;
                    continue;
                }
                if (startsWith(line, "$DATM")) {
                    if (!dateLine(fi, errf, ep, &mi, line)) return 0;
                    // After "$RXN" a date line takes the place of a header line, so it has to
                    // count towards the four.
                    if (rxnSeen) ++nondollar;
                    continue;
                }
                const bool molrecord = startsWithNoCase(line, "$MFMT");
                int r = TSreadDollarLine(fi, l, rh, len, ep, errf, &mi);
                if (r == 2) {
                    inBlock = true;
                    blockStarted = false;
                    // A "$MFMT" may be followed by a "$MOL" of the same molecule; the flag lets
                    // that one line be skipped and not taken as a new molecule.
                    afterMfmt = molrecord;
                    continue;
                }
                if (r == 1) {
                    ++items;
                    continue;
                }
                if (r == 3 || reac) eor = EOR_REACTION;
                if (mi.blockline <= 3 && !(rdf && items > 0) && mi.firstblock) {
                    TSerror(errf, 42, fi->status.lc, rec(fi));
                    return 0;
                }
                break;
            }
            // Three header lines follow "$RXN", and the fourth holds the counts: "  2  1" means 2
            // educts and 1 product. They live in fi because the reaction is spread over several
            // calls.
            if (rxnSeen && ++nondollar == 4) {
                unsigned e = 0, p = 0;
                std::string lz(line);
                if (!struint(lz.c_str(), 0, 3, &e) || !struint(lz.c_str(), 3, 3, &p)) return 0;
                fi->eductcount = static_cast<int>(e);
                fi->productcount = static_cast<int>(p);
            }
            continue;
        }
        if (!blockStarted) {
            if (rxnfmt && !line.empty() && line[0] == '$') {
                if (afterMfmt && startsWithNoCase(line, "$MOL")) {
                    afterMfmt = false;
                    continue;
                }
                if (startsWithNoCase(line, "$MOL")) {
                    // Another molecule begins before this one had a block, so the line is left for
                    // the next record.
                    if (!TSpushFileLine(l, fi, errf, len)) return 0;
                    break;
                }
                int r = TSreadDollarLine(fi, l, rh, len, ep, errf, &mi);
                if (r == 1) {
                    ++items;
                    continue;
                }
                if (r == 3 || reac) eor = EOR_REACTION;
                break;
            }
            blockStarted = true;
            afterMfmt = false;
            // The block reader gets the line already read and fetches the rest itself. If mend is
            // not set afterwards, the lines that follow go through dataLine one at a time.
            if (!TSreadBasicMdlBlock(l, fi, errf, ep, &mi)) return 0;
            char *n = nullptr;
            int nl = 0;
            if (mi.mend) {
                n = TSgetFileLine(&nl, fi);
                if (!n) {
                    if (rxnfmt && reac) eor = EOR_REACTION;
                    int r = blockEnd();
                    if (r < 0) return 0;
                    if (r) break;
                    continue;
                }
                std::string_view nv = body(n);
                if (fi->fmt == FILE_RXN && (lazyEq(nv, "M  END") || startsWith(nv, "$$$$"))) {
                    eor = EOR_REACTION;
                    int r = blockEnd();
                    if (r < 0) return 0;
                    if (r) break;
                    continue;
                }
                if (startsWith(nv, "$$$$") && !rxnfmt) break;
                // Only an SD header or a "$DTYPE" continues this molecule. Any other line is
                // pushed back before blockEnd decides whether the record goes on.
                if (!(nv.size() > 0 && nv[0] == '>') && !startsWithNoCase(nv, "$DTYPE")) {
                    if (!TSpushFileLine(n, fi, errf, nl)) return 0;
                    int r = blockEnd();
                    if (r < 0) return 0;
                    if (r) break;
                    continue;
                }
            } else {
                continue;
            }
            // The line read ahead becomes the current one, so that dataLine handles it without a
            // push back.
            l = n;
            len = nl;
        }
        Step s = dataLine(l, len);
        if (s == Step::Fail) return 0;
        if (s == Step::End) {
            int r = blockEnd();
            if (r < 0) return 0;
            if (r) break;
        }
    }
    // Repeats blockEnd's header test for the "$$$$" exit above, which leaves the loop without
    // calling it.
    if (!rxnfmt && mi.blockline <= 3) {
        TSerror(errf, 42, fi->status.lc, rec(fi));
        return 0;
    }
    // Runs once, after all blocks and data of the record are in. The record count and end state
    // change only if it succeeds; the failing returns above leave them alone.
    if (!TSpostprocessMdlRead(ep, &mi, (rh->rflags & READFLAG_ARORESOLVER) != 0, errf)) return 0;
    fi->status.rc++;
    fi->status.eor = eor;
    return 1;
}

}  // extern "C"
