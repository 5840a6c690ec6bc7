/* The native ASCII format: the system's own text form of an ensemble, a nested brace structure of
 * ensemble, molecule, bond and ring-like blocks and property value blocks, in which any property
 * of any object can be stored together with the definitions the reading process may not know.
 *
 *   # Tavrix KVORAscii by user 01/31/2024 10:00 host >>>>
 *   Ensemble 1 {
 *   	Molecule 2 {
 *   		Bonds 1 {
 *   		<1,2>
 *   		} Bonds
 *   		A_ELEMENT#44 2 {
 *   		6
 *   		8
 *   		} A_ELEMENT#44
 *   	} Molecule
 *   } Ensemble
 *
 * Definitions embedded in a file bring their data only: code, computation servers and mail
 * computations named in them are dropped, and a definition already registered is never replaced. */
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/textfmt.h"
#include "io/tstext.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"
#include "tsattach.h"

using namespace kvortext;

namespace {

constexpr const char *kSeparators = " \t\n\r\v,:;";
constexpr size_t kMaxGroupAtoms = 10000; /* atom numbers taken from one bracket group */
constexpr size_t kMaxLetters = 80;       /* letters of a header line looked up as a class name */
constexpr size_t kMaxNameWord = 255;     /* the name word of a property header */
constexpr unsigned kValueFlags = 0x6433; /* quoted texts, braced lists, keywords, "undefined" */
constexpr int kClassTables = 50;

inline ChemobjP C(void *p) { return reinterpret_cast<ChemobjP>(p); }

/* Character classes: 1 white space of a line, 2 value separator. */
struct CharClasses {
    unsigned char cls[256] = {};
    constexpr CharClasses() {
        for (const char *p = " \t\n\r\v"; *p; ++p) cls[static_cast<unsigned char>(*p)] = 3;
        for (const char *p = ",:;"; *p; ++p) cls[static_cast<unsigned char>(*p)] = 2;
    }
};
constexpr CharClasses kChars;

inline bool isLineWhite(char c) { return kChars.cls[static_cast<unsigned char>(c)] & 1; }
inline bool isSeparator(char c) { return kChars.cls[static_cast<unsigned char>(c)] & 2; }

/* The letters (with digits) of a text, at most max of them; false when there were more. */
bool collect(std::string_view s, bool digits, size_t max, std::string &out) {
    char buf[kMaxNameWord + 1];
    const size_t cap = std::min(max, kMaxNameWord);
    size_t n = 0;
    for (char c : s) {
        const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
        if (upper || lower || (digits && c >= '0' && c <= '9')) {
            if (n >= cap) return false;
            buf[n++] = upper ? static_cast<char>(c + ('a' - 'A')) : c;
        }
    }
    out.assign(buf, n);
    return true;
}

/* Whether the letters (with digits when digits is set) of a text equal one of the words. */
bool wordsEqual(std::string_view s, bool digits, std::initializer_list<const char *> words) {
    std::string l;
    if (!collect(s, digits, kMaxLetters, l)) return false;
    for (const char *w : words)
        if (l == w) return true;
    return false;
}
bool lettersEqual(std::string_view s, std::initializer_list<const char *> words) { return wordsEqual(s, false, words); }
bool alnumEqual(std::string_view s, std::initializer_list<const char *> words) { return wordsEqual(s, true, words); }

/* A property name as files give it: a plain name of upper-case letters, digits, "_" and "*",
 * optionally followed by "#" and a registry number. No other part of the registry's name syntax
 * (instances, fields, backup and numbered copies) is taken from a file. */
bool plainPropertyName(const std::string &name) {
    const size_t hash = name.find('#');
    const size_t plain = hash == std::string::npos ? name.size() : hash;
    for (size_t i = 0; i < plain; ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '*')) return false;
    }
    if (hash != std::string::npos) {
        if (hash + 1 >= name.size()) return false;
        for (size_t i = hash + 1; i < name.size(); ++i)
            if (name[i] < '0' || name[i] > '9') return false;
    }
    /* names seen before passed the registry's test already */
    static thread_local std::unordered_map<std::string, bool> checked;
    auto it = checked.find(name);
    if (it != checked.end()) return it->second;
    const bool ok = TSlooksLikeProperty(name.substr(0, plain).c_str()) != 0;
    if (checked.size() < 4096) checked.emplace(name, ok);
    return ok;
}

int listType(ControlP ctl) { return ctl && ctl->typeinfo ? static_cast<int>(ctl->typeinfo->ltype) : -1; }

/* A class whose objects are written and read as bracket entries: one that stores atoms in an
 * atom array and can be made by its allocator (rings, sigma and pi systems, groups and classes
 * added at run time; spheres hold a single centre and are left out). */
bool ringlikeClass(const AttachmentDesc *ad) {
    return ad && ad->ltype >= LIST_RINGS && ad->ltype != LIST_SPHERE && ad->stores_atoms && ad->allocator;
}

/* The property that gives the molecule of an object of the list ("X_MOL_NUMBER"). */
PropStaticP molNumberDefinition(ControlP ctl) {
    if (!ctl || !ctl->typeinfo || !ctl->typeinfo->prefix) return nullptr;
    std::string name = std::string(ctl->typeinfo->prefix) + "_MOL_NUMBER";
    return TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 0);
}

/* ---- Writing ---- */

bool tabsOut(FILE *fp, int n) {
    for (int i = 0; i < n; ++i)
        if (fputc('\t', fp) == EOF) return false;
    return true;
}

/* The stream position the identification test looks at (captured output included). */
thread_local const RecordCapture *activeCapture = nullptr;

long streamPosition(FileInfo *fi) {
    if (activeCapture) return activeCapture->position();
    if (fi->gzfile && fi->writable) return gztell(fi->gzfile);
    return fi->fp ? ftell(fi->fp) : -1;
}

bool identDue(FileInfo *fi) { return fi->fspecial != FSPEC_NORMAL || streamPosition(fi) == 0; }

/* The object's position in its list, from 1. */
long positionOf(ChemobjP cp) {
    long k = 1;
    for (ChemobjP o = cp->control ? cp->control->first : nullptr; o; o = o->next, ++k)
        if (o == cp) return k;
    return 0;
}

/* The molecule number and atom-number offset of cp (a molecule or the ensemble). */
bool moleculeOf(ChemobjP cp, EnsP ep, ErrorFuncP errf, long &molnum, long &offset) {
    molnum = offset = 0;
    if (listType(cp->control) != LIST_MOLS) return true;
    PropAccess range;
    TSinitPac(&range, errf);
    if (!TSneed(M_ATOM_RANGE, ep, 0, errf, &range)) return false;
    molnum = positionOf(cp);
    offset = static_cast<long>(cp->pval[range.slot].ip.ip_x) - 1;
    return true;
}

/* The properties that carry the structure itself: written whenever they are valid (unless the
 * write hint leaves them out by name), so that a file written at any output level reads back as
 * the same structure. */
constexpr PropCode kStructureProps[] = {E_IDENT,          E_NAME,      E_MOLNAME, M_MOLNAME,   A_TYPE,
                                        A_ELEMENT,        A_LABEL,     A_ISOTOPE, A_NOM_CHARGE, A_FREE_ELECTRONS,
                                        A_FLAGS,          A_XY,        A_XYZ,     A_LABSTEREO, A_CIPSTEREO,
                                        A_DLSTEREO,       B_TYPE,      B_ORDER,   B_FLAGS,     B_LABSTEREO,
                                        B_CIPSTEREO,      B_CTSTEREO};

bool listedName(const char *list, const char *name) {
    if (!list || !name) return false;
    std::string l(list);
    char *state = nullptr;
    bool hit = false;
    for (char *w = xstrtok(l.c_str(), kSeparators, &state); w; w = xstrtok(nullptr, kSeparators, &state))
        if (strlazycmp(w, name) == 0) hit = true;
    free(state);
    return hit;
}

void markStructureProps(EnsP ep, const WriteHint *wh) {
    for (PropCode pid : kStructureProps) {
        PropStaticP ps = TSgetPropDefinition(pid, 0);
        if (!ps || listedName(wh->negative_list, ps->bio.name)) continue;
        ControlP ctl = TSfindPropControl(ps, C(ep), 0, nullptr);
        if (!ctl) continue;
        const int slot = TSfindControlPropSlot(ps, ctl, 1, 1);
        if (slot >= 0) ctl->propdesc[slot].status |= PD_FILEWRITE;
    }
}

bool writeMolecule(FileInfo *fi, WriteHint *wh, ChemobjP mol, EnsP ep, ErrorFuncP errf);

/* The lists of an ensemble in the order property blocks are written: atoms, bonds, molecules,
 * rings, then the auxiliary lists (the ensemble's own list left out). */
std::vector<ControlP> propertyLists(EnsP ep) {
    std::vector<ControlP> out = {&ep->a, &ep->b, &ep->m, &ep->r};
    for (int i = 0; i < ep->nauxctl; ++i)
        if (ep->auxctl && ep->auxctl[i]) out.push_back(ep->auxctl[i]);
    return out;
}

/* The lists whose objects are written as bracket entries. */
std::vector<ControlP> ringlikeLists(EnsP ep) {
    std::vector<ControlP> out;
    std::vector<ControlP> all = {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r};
    for (int i = 0; i < ep->nauxctl; ++i)
        if (ep->auxctl && ep->auxctl[i]) all.push_back(ep->auxctl[i]);
    for (ControlP ctl : all)
        if (ctl->typeinfo && ringlikeClass(ctl->typeinfo) && ctl->status.setup) out.push_back(ctl);
    return out;
}

/* The molecule block an object of a bond or ring-like list is written in: its molecule number when
 * all its atoms lie in that molecule, else 0 (the ensemble level, whose entries number the atoms
 * of the whole ensemble). */
long blockOf(ChemobjP o, ControlP ctl, const PropAccess &molpac, const PropAccess &atommol) {
    const long m = o->pval[molpac.slot].l;
    if (m == 0) return 0;
    const bool bond = listType(ctl) == LIST_BONDS;
    const int n = bond ? reinterpret_cast<BondP>(o)->nbatoms : reinterpret_cast<AtomSetP>(o)->natoms;
    for (int k = 0; k < n; ++k) {
        ChemobjP a = bond ? C(reinterpret_cast<BondP>(o)->atoms[k]) : C(reinterpret_cast<AtomSetP>(o)->atoms[k]);
        if (!a || a->pval[atommol.slot].l != m) return 0;
    }
    return m;
}

/* One bracket block: the objects of the list with the molecule number, numbered in their scratch
 * fields from 1 (others 0). */
bool writeBracketBlock(FileInfo *fi, WriteHint *wh, ControlP ctl, const char *name, PropAccess &molpac,
                       PropAccess &atommol, PropAccess &seqpac, long molnum, long offset) {
    long count = 0;
    for (ChemobjP o = ctl->first; o; o = o->next)
        if (blockOf(o, ctl, molpac, atommol) == molnum) ++count;
    TSclearScratchFields(ctl);
    if (count <= 0) return true;
    if (!TSwriteAsciiHeader(fi, wh, name, count)) return false;
    const int ind = wh->indent - 1;
    long entry = 0;
    FILE *fp = fi->fp;
    for (ChemobjP o = ctl->first; o; o = o->next) {
        if (blockOf(o, ctl, molpac, atommol) != molnum) continue;
        if (!tabsOut(fp, ind) || fputc('<', fp) == EOF) return false;
        const int n = listType(ctl) == LIST_BONDS ? reinterpret_cast<BondP>(o)->nbatoms
                                                  : reinterpret_cast<AtomSetP>(o)->natoms;
        for (int k = 0; k < n; ++k) {
            ChemobjP a = listType(ctl) == LIST_BONDS ? C(reinterpret_cast<BondP>(o)->atoms[k])
                                                      : C(reinterpret_cast<AtomSetP>(o)->atoms[k]);
            const long num = a ? static_cast<long>(a->pval[seqpac.slot].l) - offset : 0;
            if (fprintf(fp, k ? ",%ld" : "%ld", num) < 0) return false;
        }
        if (fputc('>', fp) == EOF) return false;
        if (wh->compact < 2) {
            if (fputc('\n', fp) == EOF) return false;
            fi->status.lc++;
        }
        o->scratch.l = static_cast<int32_t>(++entry);
    }
    return TSwriteAsciiTail(fi, wh, name, '\n') != 0;
}

/* The definition block of a definition without registry number. */
bool writeDefinition(FileInfo *fi, PropStaticP ps, int depth) {
    const uint32_t saved = ps->pstatus;
    ps->pstatus &= ~PSTAT_VIAREFERENCE;
    int lines = 0;
    const int r = TSwriteWithIOTable(fi->fp, io_property, ps, depth, 2, &lines);
    ps->pstatus = saved;
    fi->status.lc += lines;
    return r != 0;
}

/* ---- Reading ---- */

/* The state of one record being read. */
struct ClassMark {
    ChemobjP first = nullptr; /* first object made by the latest block */
    long before = 0;          /* objects of the list before that block */
};

struct Reader {
    Reader(FileInfo *f, ErrorFuncP e, EnsP en, ReadScope s) : fi(f), errf(e), ep(en), scope(s) {}
    FileInfo *fi;
    ErrorFuncP errf;
    EnsP ep;
    ReadScope scope;
    bool molread = false;
    bool inmol = false;
    ChemobjP firstmol = nullptr;
    long molsbefore = 0;
    ChemobjP curmol = nullptr;
    int molblocks = 0;
    ClassMark atoms, bonds;
    ClassMark classes[kClassTables];
};

ChemobjP firstNew(ControlP ctl, ChemobjP last) { return last ? last->next : ctl->first; }

/* The object at 0-based place idx of a list, or null. */
ChemobjP objectAt(ControlP ctl, long idx) {
    if (idx < 0 || idx >= static_cast<long>(ctl->n)) return nullptr;
    if (ctl->array && ctl->array_alloc >= ctl->n) return ctl->array[idx];
    ChemobjP o = ctl->first;
    for (long i = 0; o && i < idx; ++i) o = o->next;
    return o;
}

/* The count word after the block name ("%*s%ld"), bounded. */
bool headerCount(std::string_view line, long &count) {
    std::string_view w = word(line, 1);
    if (w.empty()) return false;
    std::string s(w);
    char *end = nullptr;
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || errno == ERANGE) return false;
    count = v;
    return true;
}

bool syntaxError(Reader &r) {
    TSerror(r.errf, 42, r.fi->status.lc, static_cast<long>(r.fi->status.rc));
    return false;
}

/* Makes n molecules; the first new one. */
ChemobjP addMolecules(EnsP ep, long n, ErrorFuncP errf) {
    ChemobjP last = ep->m.last;
    if (n <= 0) return nullptr;
    if (!TSaddMoleculeChain(static_cast<int>(n), ep, errf)) return nullptr;
    TSsetControlLocks(&ep->m);
    return firstNew(&ep->m, last);
}

/* Data-only form of a definition taken from a file: what would run code, contact a host, name a
 * local file or carry attached files is dropped. */
void dataOnly(PropStaticP ps, ErrorFuncP errf) {
    TSrefuseDefinitionCode(ps, errf);
    /* the procedure names an untrusted definition may keep elsewhere go too: these bring data only */
    for (char **f : {&ps->pfuncname, &ps->mfuncname, &ps->vfuncname, &ps->afuncname, &ps->cfuncname, &ps->dfuncname}) {
        free(*f);
        *f = nullptr;
    }
    if (ps->pftype == PF_SYNCSERVER || ps->pftype == PF_ASYNCSERVER || ps->pftype == PF_MAIL ||
        ps->pftype == PF_TCLSCRIPT)
        ps->pftype = PF_NONE;
    free(ps->host);
    ps->host = nullptr;
    free(ps->passwd);
    ps->passwd = nullptr;
    ps->port = 0;
    ps->pfunc = nullptr;
    ps->mfunc = nullptr;
    free(ps->plogfile);
    ps->plogfile = nullptr;
    ps->plogmode = PLOG_NONE;
    /* attached data arrives as temporary files of this process: they go with their names */
    TSclearFileList(&ps->pauxdata, 1);
    TSclearFileList(&ps->ptestdata, 1);
    TSclearDatabaseHistory(ps->dbstore);
}

/* While a definition is read from a data file its origin is untrusted, so that the procedures it
 * carries are passed over and never registered or run. */
struct UntrustedOrigin {
    std::string saved;
    bool had;
    UntrustedOrigin() : had(TSgetDefinitionOrigin() != nullptr) {
        if (had) saved = TSgetDefinitionOrigin();
        TSsetDefinitionOrigin("");
    }
    ~UntrustedOrigin() { TSsetDefinitionOrigin(had ? saved.c_str() : nullptr); }
};

/* Reads the stream of an embedded definition through the file's own line reader, one line per
 * read, so that the definition reader takes exactly the lines of the definition. */
ssize_t cookieRead(void *cookie, char *buf, size_t size) {
    auto *fi = static_cast<FileInfo *>(cookie);
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    if (!l) return 0;
    size_t n = strlen(l);
    /* a line longer than the stream's buffer is cut there (no definition line is that long) */
    if (n > size) n = size;
    memcpy(buf, l, n);
    return static_cast<ssize_t>(n);
}

/* An embedded definition of name: the registered definition of that name when there is one (the
 * file's text is read and dropped), else the file's definition, registered in data-only form. */
PropStaticP readEmbeddedDefinition(Reader &r, const std::string &name) {
    if (PropStaticP known = definitionByName(name)) {
        /* its text is passed over up to the line that closes it and opens the values ("}  {") */
        auto closing = [](const char *l, size_t n, void *) {
            bool open = false;
            for (size_t i = 0; i < n; ++i) {
                if (!(isLineWhite(l[i]) || l[i] == '{' || l[i] == '}')) return 0;
                open |= l[i] == '{';
            }
            return open ? 1 : 0;
        };
        return TSskipFileLines(r.fi, closing, nullptr, '{') ? known : nullptr;
    }
    cookie_io_functions_t io{cookieRead, nullptr, nullptr, nullptr};
    FILE *fp = fopencookie(r.fi, "r", io);
    if (!fp) return TSerror(r.errf, 1), nullptr;
    int lines = 0;
    const long lc = r.fi->status.lc;
    PropStaticP ps = TSadoptFileDefinition(fp, r.fi->name, name.c_str(), &lines, r.errf);
    fclose(fp);
    r.fi->status.lc = lc + lines;
    return ps;
}

/* The name word of a definition's end line as the block header gave it. */
bool propEndLine(std::string_view line, PropStaticP ps, const std::string &header) {
    if (line.empty() || line[0] != '}') return false;
    std::string_view rest = line.substr(1);
    std::string l, n;
    if (!collect(rest, true, kMaxNameWord, l)) return false;
    if (ps->bio.name && collect(ps->bio.name, true, kMaxNameWord, n) && l == n) return true;
    return collect(header, true, kMaxNameWord, n) && l == n;
}

/* A value cursor over the lines of a property block. The text is the file's own line buffer
 * (valid up to the next line read, and written into only to end a token for a moment), or the
 * lines joined while a quote or brace stays open. */
struct ValueCursor {
    FileInfo *fi;
    char *text = nullptr;
    size_t size = 0;
    size_t pos = 0;
    std::string joined;

    std::string_view view() const { return {text, size}; }
    bool atEnd() {
        while (pos < size && isLineWhite(text[pos])) ++pos;
        return pos >= size;
    }
    bool nextLine() {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) return false;
        text = l;
        size = strlen(l);
        pos = 0;
        return true;
    }
    /* The next token, quotes or braces kept, as a position and length in text; lines are joined
     * while a quote or brace is open. */
    bool token(size_t &start, size_t &len) {
        for (;;) {
            while (pos < size && isSeparator(text[pos])) ++pos;
            if (pos < size) break;
            if (!nextLine()) return false;
        }
        start = pos;
        const char open = text[start];
        if (open == '"' || open == '{') {
            if (open == '"') {
                /* a quoted text without escapes ends at the next quote */
                const char *s = text + start + 1;
                const size_t k = strcspn(s, "\"\\");
                if (s[k] == '"') {
                    const size_t end = start + 1 + k;
                    len = end - start + 1;
                    pos = end + 1;
                    return true;
                }
            }
            for (;;) {
                const char *close = closequote(text + start, open == '"' ? "\"" : "{");
                if (close && *close) {
                    const size_t end = static_cast<size_t>(close - text);
                    len = end - start + 1;
                    pos = end + 1;
                    return true;
                }
                /* the line buffer is taken over before the next line replaces it */
                if (text != joined.data()) joined.assign(text, size);
                int n = 0;
                char *l = TSgetFileLine(&n, fi);
                if (!l) return false;
                joined.append(l);
                text = joined.data();
                size = joined.size();
            }
        }
        size_t end = start;
        while (end < size && !isSeparator(text[end])) ++end;
        len = end - start;
        pos = end;
        return true;
    }
};

/* A plain decimal integer (no sign but "-", no leading zero) that fits 32 bits. */
bool plainDecimal(const char *s, size_t n, int32_t &out) {
    size_t i = s[0] == '-' ? 1 : 0;
    if (i >= n || n - i > 9 || s[i] < '0' || s[i] > '9' || (s[i] == '0' && n - i > 1)) return false;
    int32_t v = 0;
    for (; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = s[0] == '-' ? -v : v;
    return true;
}

/* Decodes one value token (n characters at tok) into value: a token in double quotes is handed
 * over with its quotes, so that the escapes the writer made are resolved; braces are taken off.
 * A plain number of an integer type without keywords is taken as it stands. */
bool decodeToken(char *tok, size_t n, PropStaticP ps, PropValue &value, ErrorFuncP errf) {
    if (n && tok[0] == '{') {
        ++tok;
        n = n >= 2 ? n - 2 : 0;
    }
    const PropStrInFunc in = pvtab[ps->pvtype].strin;
    int32_t number = 0;
    /* a bit set given as one unsigned number is that number whatever its keywords; an integer
     * with keywords may have a keyword spelt as a number */
    if (((in == TSintStringInput && !ps->penum) || (in == TSbitStringInput && tok[0] != '-')) &&
        plainDecimal(tok, n, number)) {
        value = pv_null;
        value.l = number;
        return true;
    }
    if (in == TSstringStringInput && n >= 2 && tok[0] == '"' && tok[n - 1] == '"' &&
        !memchr(tok + 1, '\\', n - 2) && !memchr(tok + 1, '"', n - 2)) {
        /* a quoted text without escapes is its inner text */
        char *copy = static_cast<char *>(malloc(n - 1));
        if (!copy) return TSerror(errf, 1), false;
        memcpy(copy, tok + 1, n - 2);
        copy[n - 2] = '\0';
        value = pv_null;
        value.s = copy;
        return true;
    }
    const char saved = tok[n];
    tok[n] = '\0';
    bool ok;
    if (n == 0) {
        /* an empty value: the definition's default (texts stay empty) */
        ok = TSdecodePropString(&value, tok, ps, -1, errf) != 0;
    } else {
        int status = 0;
        value = pvtab[ps->pvtype].strin(tok, ps->penum, ps, -1, errf, &status);
        ok = status != 0;
        if (!ok) TSfreePropValue(&value, ps->pvtype, errf);
    }
    tok[n] = saved;
    return ok;
}

bool isUndefined(const char *tok, size_t n) {
    return n == 9 && (tok[0] == 'u' || tok[0] == 'U') && strncasecmp(tok, "undefined", 9) == 0;
}

bool readableType(PropStaticP ps) {
    const int t = valueType(ps);
    if (t < 0) return false;
    /* file names taken from data would name local files: such values are not read */
    if (t == P_FILE || t == P_MAPFILE) return false;
    const PropStrInFunc in = pvtab[t].strin;
    return in && !TS_IS_UNSUPPORTED(in);
}

int readProperty(Reader &r, PropStaticP ps, long n, ChemobjP target, long base, const std::string &header) {
    FileInfo *fi = r.fi;
    EnsP ep = r.ep;
    PropAccess pac;
    TSinitPac(&pac, r.errf);
    bool found = base != 0 && target && target->control && TSfindPropOnCtl(ps, target->control, 1, r.errf, &pac);
    ControlP list = target && target->control ? target->control : nullptr;
    const long objects = list ? static_cast<long>(list->n) - base : 0;
    const bool indexed = ps->pattach != P_MOL && n != objects;
    /* a block that gives every object of the list a value needs no defaults first */
    const bool full = !indexed && base == 0 && list && ps->pattach != P_ENS && ps->pattach != P_MOL;
    if (!found && !TSattachPropPS(ps, ep, full ? 0 : 1, r.errf, &pac)) return 0;
    if (n == 0) return 1;
    ControlP ctl = pac.ctl;
    if (indexed && !TScreateControlItemArray(ctl, r.errf)) return 0;
    const int width = ps->pwidth > 0 ? ps->pwidth : 1;
    const bool readable = readableType(ps);
    const bool plainValues = readable && !pvtab[ps->pvtype].fre;
    ValueCursor cur{fi, nullptr, 0, 0, {}};
    ChemobjP next = target;
    for (long v = 0; v < n; ++v) {
        while (cur.atEnd()) {
            if (!cur.nextLine()) return 0;
            if (propEndLine(cur.view(), ps, header)) return 1;
        }
        ChemobjP obj = nullptr;
        if (indexed) {
            const char *p = cur.text + cur.pos;
            if (!isdigit(static_cast<unsigned char>(*p))) return 0;
            char *end = nullptr;
            const long k = strtol(p, &end, 10);
            if (k < 1 || k > objects) return 0;
            cur.pos = static_cast<size_t>(end - cur.text);
            obj = ctl->array[base + k - 1];
        } else {
            if (!next) return 0;
            obj = next;
            next = ps->pattach == P_ENS ? nullptr : next->next;
        }
        for (int k = 0; k < width; ++k) {
            size_t at = 0, n = 0;
            if (!cur.token(at, n)) return 0;
            if (isUndefined(cur.text + at, n) || !readable) continue;
            if (pac.slot + k >= obj->pvslot_alloc) return 0;
            PropValue value = pv_null;
            if (!decodeToken(cur.text + at, n, ps, value, r.errf)) return 0;
            if (plainValues) {
                /* a value type that holds nothing to release is simply overwritten */
                obj->pval[pac.slot + k] = value;
            } else if (!TSreplacePropValue(&obj->pval[pac.slot + k], &value, ps, -1, 0, r.errf)) {
                TSfreePropValue(&value, ps->pvtype, r.errf);
                return 0;
            }
        }
    }
    /* the block's end line */
    int len = 0;
    TSgetFileLine(&len, fi);
    return 1;
}

/* A property block: the header has been read. 1 goes on, 0 fails the read. */
int propertyBlock(Reader &r, const std::string_view (&w)[3]) {
    const std::string_view w0 = w[0], w1 = w[1], w2 = w[2];
    if (w0.empty() || w1.empty()) return syntaxError(r);
    std::string name(w0.substr(0, kMaxNameWord));
    std::string countText(w1);
    char *end = nullptr;
    errno = 0;
    const long n = strtol(countText.c_str(), &end, 10);
    if (end == countText.c_str() || errno == ERANGE) return syntaxError(r);
    const bool embedded = w2.size() >= 2 && strncasecmp(std::string(w2.substr(0, 3)).c_str(), "is", 3) == 0;
    if (n < 0 || n > kMaxObjects) return syntaxError(r);
    /* the plain name (without "#" registry number) must be a property name */
    std::string plain = name.substr(0, name.find('#'));
    PropStaticP ps = nullptr;
    if (plainPropertyName(name)) {
        if (embedded) {
            ps = readEmbeddedDefinition(r, plain);
            if (!ps) return 0;
        } else {
            ps = definitionByName(name);
        }
    } else if (embedded) {
        /* the definition text is passed over with the block */
        return skip_propend(r.fi, name.c_str());
    }
    if (!ps) {
        TSerror(r.errf, 44, name.c_str());
        return skip_propend(r.fi, name.c_str());
    }
    ChemobjP target = nullptr;
    long base = 0;
    switch (ps->pattach) {
    case P_ENS: target = C(r.ep); break;
    case P_MOL:
        target = r.inmol && r.curmol ? r.curmol : r.firstmol;
        base = target ? positionOf(target) - 1 : 0;
        break;
    case P_ATOM:
        /* bonds read since may have moved atom records: the atom is found again by its place */
        target = r.atoms.first ? objectAt(&r.ep->a, r.atoms.before) : nullptr;
        base = r.atoms.before;
        break;
    case P_BOND:
        target = r.bonds.first;
        base = r.bonds.before;
        break;
    default:
        if (ps->pattach >= 0 && ps->pattach < kClassTables) {
            target = r.classes[ps->pattach].first;
            base = r.classes[ps->pattach].before;
        }
        break;
    }
    if (!target) return skip_propend(r.fi, name.c_str());
    return readProperty(r, ps, n, target, base, name) ? 1 : 0;
}

/* A header line (one with "{"). 1 goes on, 0 fails the read. */
int headerLine(Reader &r, std::string_view line) {
    FileInfo *fi = r.fi;
    EnsP ep = r.ep;
    std::string letters;
    /* a header whose first word has "_" is a property block unless its letters spell one of the
     * block names, none longer than eight letters: no more letters are collected then */
    std::string_view w[3];
    words(line, w, 3);
    const bool property = w[0].find('_') != std::string_view::npos;
    const bool fits = collect(line, false, property ? 8 : kMaxLetters, letters);
    if (fits && (letters == "ens" || letters == "ensemble")) {
        long n = 0;
        if (!headerCount(line, n) || n < 0 || n > kMaxObjects) return syntaxError(r);
        if (r.scope == READ_MOL) return 1;
        r.molsbefore = static_cast<long>(ep->m.n);
        r.firstmol = n > 0 ? addMolecules(ep, n, r.errf) : nullptr;
        if (n > 0 && !r.firstmol) return 0;
        r.molblocks = 0;
        r.curmol = nullptr;
        return 1;
    }
    if (fits && (letters == "mol" || letters == "molecule")) {
        long n = 0;
        if (!headerCount(line, n) || n < 0 || n > kMaxObjects) return syntaxError(r);
        r.molread = true;
        if (r.scope == READ_MOL) {
            r.molsbefore = static_cast<long>(ep->m.n);
            r.firstmol = r.curmol = addMolecules(ep, 1, r.errf);
            if (!r.curmol) return 0;
        } else {
            r.curmol = r.molblocks == 0 ? r.firstmol : (r.curmol ? r.curmol->next : nullptr);
            if (!r.curmol) {
                r.curmol = addMolecules(ep, 1, r.errf);
                if (!r.curmol) return 0;
                if (!r.firstmol) {
                    r.firstmol = r.curmol;
                    r.molsbefore = static_cast<long>(ep->m.n) - 1;
                }
            }
        }
        ++r.molblocks;
        ChemobjP last = ep->a.last;
        r.atoms.before = static_cast<long>(ep->a.n);
        if (n > 0) {
            /* the molecules read so far stay while atoms are added */
            TSsetControlLocks(&ep->m);
            if (!TSaddAtomChain(static_cast<int>(n), ep, r.errf) || !TScreateControlItemArray(&ep->a, r.errf))
                return 0;
        }
        r.atoms.first = firstNew(&ep->a, last);
        r.inmol = true;
        return 1;
    }
    if (fits && (letters == "bonds" || letters == "bond")) {
        long n = 0;
        ChemobjP last = ep->b.last;
        r.bonds.before = static_cast<long>(ep->b.n);
        if (!headerCount(line, n) || n < 0 || n > kMaxObjects) return syntaxError(r);
        const long atomsbefore = r.inmol ? r.atoms.before : 0;
        if (r.scope != READ_MOL || r.inmol) {
            if (!TSreadAsciiBonds(fi, ep, atomsbefore, n, r.errf)) return 0;
        } else if (!TSskipBrackets(fi, n)) {
            return 0;
        }
        r.bonds.first = firstNew(&ep->b, last);
        return 1;
    }
    /* a class name is one word without "_" (property names have one) */
    if (fits && !letters.empty() && !property) {
        const int row = TSdecodeAttachment(letters.c_str(), 0);
        if (row >= 0 && ringlikeClass(&attachtab[row])) {
            ControlP ctl = TSfindTypedControl(letters.c_str(), ep, 1, r.errf);
            if (!ctl) return 0;
            const int lt = listType(ctl);
            ChemobjP last = ctl->last;
            const long before = static_cast<long>(ctl->n);
            long n = 0;
            if (!headerCount(line, n) || n < 0 || n > kMaxObjects) return syntaxError(r);
            const long atomsbefore = r.inmol ? r.atoms.before : 0;
            if (r.scope != READ_MOL || r.inmol) {
                if (!TSreadAsciiRinglikeObjects(fi, ep, ctl, atomsbefore, n, r.errf)) return 0;
                ctl->status.setup = 1;
            } else if (!TSskipBrackets(fi, n)) {
                return 0;
            }
            if (lt >= 0 && lt < kClassTables) {
                r.classes[lt].first = firstNew(ctl, last);
                r.classes[lt].before = before;
            }
            return 1;
        }
    }
    if (line.find('_') == std::string_view::npos) return 1;
    return propertyBlock(r, w);
}

/* Atom numbers of the groups "<...>" of a line, in turn. */
struct BracketScan {
    std::string_view line;
    size_t pos = 0;
    /* The next group's tokens; false when the line has no complete group left. */
    bool next(std::vector<long> &atoms, bool &bad, long limit) {
        atoms.clear();
        bad = false;
        const size_t lt = line.find('<', pos);
        if (lt == std::string_view::npos) return false;
        const size_t gt = line.find('>', lt + 1);
        if (gt == std::string_view::npos) {
            pos = line.size();
            return false;
        }
        pos = gt + 1;
        std::string_view g = line.substr(lt + 1, gt - lt - 1);
        size_t i = 0;
        while (i < g.size()) {
            while (i < g.size() && isSeparator(g[i])) ++i;
            if (i >= g.size()) break;
            if (atoms.size() >= kMaxGroupAtoms) {
                bad = true;
                return true;
            }
            /* a token is an atom number when it is all digits and lies from 1 to the limit */
            long k = 0;
            const size_t b = i;
            for (; i < g.size() && !isSeparator(g[i]); ++i) {
                const char c = g[i];
                if (c < '0' || c > '9' || k > limit) {
                    bad = true;
                    return true;
                }
                k = k * 10 + (c - '0');
            }
            if (i == b || k < 1 || k > limit) {
                bad = true;
                return true;
            }
            atoms.push_back(k);
        }
        return true;
    }
};

/* Reads n bracket entries; make(atoms) builds one object. */
template <class Make>
int readBrackets(FileInfo *fi, EnsP ep, long atomsbefore, long n, Make make) {
    if (n <= 0) return 1;
    const long limit = static_cast<long>(ep->a.n) - atomsbefore;
    if (!TScreateControlItemArray(&ep->a, nullptr)) return 0;
    long made = 0;
    std::vector<long> nums;
    while (made < n) {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) return 0;
        BracketScan scan{l, 0};
        bool bad = false;
        while (made < n && scan.next(nums, bad, limit)) {
            if (bad) return 0;
            if (nums.empty()) continue;
            if (!make(nums)) return 0;
            ++made;
        }
    }
    return 1;
}

}  // namespace

extern "C" {

PropStaticP TSadoptFileDefinition(FILE *fp, const char *path, const char *name, int *lines, ErrorFuncP errf) {
    PropStaticP ps = TSallocatePropDefinition(errf, 1);
    if (!ps) return nullptr;
    int count = 0;
    int got;
    {
        UntrustedOrigin untrusted;
        got = TSreadPropDefinition(fp, path, ps, &count, errf);
    }
    if (lines) *lines = count;
    if (got < 0 || (!name && !ps->bio.name)) {
        TSfreePropDefinition(ps);
        return nullptr;
    }
    const std::string own = name ? name : ps->bio.name;
    PropStaticP known = TSgetPropDefinition(reinterpret_cast<PropCode>(own.c_str()), 0);
    if (known) {
        TSfreePropDefinition(ps);
        return known;
    }
    strrpl(&ps->bio.name, own.c_str());
    dataOnly(ps, errf);
    if (ps->pvtype == P_COMPOUND && ps->structure && !TSscanPropDefinitionCompoundStructure(ps, errf)) {
        TSfreePropDefinition(ps);
        return nullptr;
    }
    if (TSgetAttachmentFromName(ps->bio.name) < 0) {
        TSfreePropDefinition(ps);
        return nullptr;
    }
    ps->pattach = static_cast<PropAttachment>(TSgetAttachmentFromName(ps->bio.name));
    ps->pid = globcontrol.prop_db.maxpid + 1;
    TSupdatePropDescription(ps);
    if (!TSlinkPropertyDefinition(ps, &globcontrol.prop_db, errf)) {
        TSfreePropDefinition(ps);
        return nullptr;
    }
    return ps;
}

/* ---- Line levels ---- */

int file_line_eor(const char *line) {
    if (!line) return EOR_NOT;
    const char *p = line;
    while (isLineWhite(*p)) ++p;
    if (*p != '}' || !(isLineWhite(p[1]) || p[1] == '\0')) return EOR_NOT;
    std::string_view rest(p + 1);
    if (alnumEqual(rest, {"ens", "ensemble"})) return EOR_ENS;
    if (alnumEqual(rest, {"mol", "molecule"})) return EOR_MOL;
    if (alnumEqual(rest, {"reaction"})) return EOR_REACTION;
    if (alnumEqual(rest, {"dataset"})) return EOR_DATASET;
    return EOR_NOT;
}

int file_line_sor(const char *line) {
    if (!line) return SOR_NOT;
    std::string_view s(line);
    while (!s.empty() && isLineWhite(s.back())) s.remove_suffix(1);
    if (s.size() < 5 || s.back() != '{' || !isLineWhite(s[s.size() - 2])) return SOR_NOT;
    if (lettersEqual(s, {"ens", "ensemble"})) return SOR_ENS;
    if (lettersEqual(s, {"mol", "molecule"})) return SOR_MOL;
    if (lettersEqual(s, {"reaction"})) return SOR_REACTION;
    if (lettersEqual(s, {"dataset"})) return SOR_DATASET;
    return SOR_NOT;
}

int escalate_eor(FileInfo *fi, FileInfo *fcopy, ErrorFuncP errf) {
    if (!fi) return 0;
    int level = fi->status.eor;
    for (;;) {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) {
            fi->status.eor = static_cast<EorType>(level);
            return 1;
        }
        if (file_line_sor(l) != SOR_NOT) {
            if (!TSpushFileLine(l, fi, errf, len)) return 0;
            fi->status.eor = static_cast<EorType>(level);
            return 1;
        }
        if (fcopy && !kvorcoord::copyLine(fcopy, l)) fcopy = nullptr;
        const int e = file_line_eor(l);
        if (e > level) level = e;
    }
}

/* ---- Format functions ---- */

int TScheckAsciiFile(FileInfo *fi) {
    if (!fi) return 0;
    int len = 0;
    while (char *l = TSgetFileCheckLine(&len, fi)) {
        if (l[0] == '#') {
            if (strstr(l, "KVORAscii")) return 1;
            continue;
        }
        const char *p = l;
        while (isLineWhite(*p)) ++p;
        if (!*p) continue;
        const char *brace = strchr(p + 1, '{');
        if (!brace || !isLineWhite(brace[-1]) || !(isLineWhite(brace[1]) || !brace[1])) return 0;
        return alnumEqual(p, {"ens", "mol", "reaction"}) ? 1 : 0;
    }
    return 0;
}

int TSskipAsciiFile(FileInfo *fi, ErrorFuncP errf, int, FileInfo *fcopy) {
    if (!fi) return 0;
    const ReadScope scope = fi->readhint.readscope;
    bool lines = false;
    for (;;) {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) {
            if (!lines || !fi->status.eof) return 0;
            fi->status.error = 0;
            fi->status.rc++;
            fi->status.eor = EOR_DATASET;
            return 1;
        }
        lines = true;
        if (fcopy && !kvorcoord::copyLine(fcopy, l)) fcopy = nullptr;
        const int e = file_line_eor(l);
        bool stop = e == EOR_DATASET;
        if (scope == READ_REAC) stop = stop || e >= EOR_REACTION;
        if (scope == READ_ENS) stop = stop || e >= EOR_ENS;
        if (scope == READ_MOL) stop = stop || e != EOR_NOT;
        if (!stop) continue;
        fi->status.error = 0;
        fi->status.rc++;
        fi->status.eor = static_cast<EorType>(e);
        return escalate_eor(fi, fcopy, errf);
    }
}

int TSreadAsciiFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rhint, EnsP ep) {
    if (!fi || !ep) return 0;
    Reader r{fi, errf, ep, rhint ? rhint->readscope : fi->readhint.readscope};
    bool ended = false;
    while (!ended) {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) break;
        if (l[0] == '#') continue;
        std::string_view line(l);
        if (line.find('}') != std::string_view::npos) {
            const char *p = l;
            while (isLineWhite(*p)) ++p;
            std::string_view rest = *p == '}' ? std::string_view(p + 1) : line;
            if (alnumEqual(rest, {"mol", "molecule"})) {
                fi->status.eor = EOR_MOL;
                r.inmol = false;
                r.atoms = ClassMark{};
                r.bonds = ClassMark{};
                for (ClassMark &m : r.classes) m = ClassMark{};
                if (r.scope == READ_MOL) ended = true;
            } else if (alnumEqual(rest, {"ens", "ensemble"})) {
                fi->status.eor = EOR_ENS;
                ended = true;
            } else if (alnumEqual(rest, {"reaction"})) {
                fi->status.eor = EOR_REACTION;
                ended = true;
            } else {
                fi->status.eor = EOR_NOT;
            }
            continue;
        }
        if (line.find('{') == std::string_view::npos) continue;
        if (!headerLine(r, line)) return 0;
    }
    if (ended && !escalate_eor(fi, nullptr, errf)) return 0;
    if (!r.molread) return 0;
    if (ep->m.status.locked) TSresetControlLocks(&ep->m);
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    if (!ended) fi->status.eof = 1;
    return 1;
}

int TSreadAsciiBonds(FileInfo *fi, EnsP ep, long atomsbefore, long n, ErrorFuncP errf) {
    if (!fi || !ep) return 0;
    return readBrackets(fi, ep, atomsbefore, n, [&](const std::vector<long> &nums) {
        BondP bp = TScreateBond(errf, static_cast<int>(nums.size()));
        if (!bp) return false;
        if (!TSaddDefaultProperties(&ep->b, C(bp), errf) || !TSappendControl(&ep->b, C(bp), 1, errf)) {
            if (bp->control) TSunlinkChemobjFromControl(bp->control, C(bp));
            TSfreeChemobjProps(C(bp), nullptr, errf);
            TSfreeChemobj(C(bp));
            return false;
        }
        for (long k : nums) {
            const long idx = atomsbefore + k - 1;
            AtomP ap = reinterpret_cast<AtomP>(ep->a.array[idx]);
            /* a grown atom record takes its place everywhere, the index array included */
            AtomP moved = TSaddBondToAtom(ap, bp, errf, 0);
            if (!moved) return false;
            BondP grown = TSaddAtomToBond(bp, moved, errf, 0);
            if (!grown) return false;
            bp = grown;
        }
        return true;
    });
}

int TSreadAsciiRinglikeObjects(FileInfo *fi, EnsP ep, ControlP ctl, long atomsbefore, long n, ErrorFuncP errf) {
    if (!fi || !ep || !ctl || !ctl->typeinfo || !ringlikeClass(ctl->typeinfo)) return 0;
    AttachmentDesc *ad = ctl->typeinfo;
    return readBrackets(fi, ep, atomsbefore, n, [&](const std::vector<long> &nums) {
        ChemobjP cp = TSlinkChemobj(static_cast<int>(nums.size()), ep, errf, ctl, ad->keyprop, ad->invalmode,
                                    ad->allocator, ad->cleanupfunc);
        if (!cp) return false;
        auto *set = reinterpret_cast<AtomSetP>(cp);
        for (size_t k = 0; k < nums.size() && k < set->natoms; ++k)
            set->atoms[k] = reinterpret_cast<AtomP>(ep->a.array[atomsbefore + nums[k] - 1]);
        return true;
    });
}

int TSskipBrackets(FileInfo *fi, long n) {
    if (!fi) return 0;
    long seen = 0;
    while (seen < n) {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) return 0;
        for (const char *p = strchr(l, '<'); p && seen < n; p = strchr(p, '<')) {
            const char *q = strchr(p + 1, '>');
            if (!q) break;
            ++seen;
            p = q + 1;
        }
    }
    return 1;
}

int skip_propend(FileInfo *fi, const char *name) {
    if (!fi || !name) return 0;
    const size_t n = strlen(name);
    for (;;) {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) return 0;
        const char *p = l;
        while (isLineWhite(*p)) ++p;
        if (*p != '}') continue;
        ++p;
        while (isSeparator(*p)) ++p;
        if (strncasecmp(p, name, n) == 0) return 1;
    }
}

int TSreadTasciiProp(FileInfo *fi, PropStaticP ps, long n, ChemobjP target, long base, ErrorFuncP errf) {
    if (!fi || !ps || !target || !target->control) return 0;
    ControlP ctl = target->control;
    EnsP ep = listType(ctl) == LIST_ENS ? reinterpret_cast<EnsP>(target) : reinterpret_cast<EnsP>(ctl->father);
    if (!ep) return 0;
    Reader r{fi, errf, ep, fi->readhint.readscope};
    char qual[64];
    TSgetQualifiedName(qual, &ps->bio);
    return readProperty(r, ps, n, target, base, qual);
}

/* ---- Writing ---- */

int TSwriteAsciiHeader(FileInfo *fi, WriteHint *whint, const char *name, long count) {
    if (!fi || !fi->fp) return 0;
    WriteHint *wh = whint ? whint : &fi->writehint;
    FILE *fp = fi->fp;
    bool ok = true;
    if (wh->compact >= 2 && name && (count >= 0 || strcasecmp(name, "Reaction") == 0)) {
        ok = fputs("{\n", fp) != EOF;
    } else {
        if (wh->compact < 2) ok = tabsOut(fp, wh->indent);
        if (ok && name) ok = fprintf(fp, "%s ", name) >= 0;
        if (ok && count != -1) ok = fprintf(fp, "%ld ", count) >= 0;
        if (ok) ok = fputs("{\n", fp) != EOF;
    }
    wh->indent++;
    fi->status.lc++;
    return ok ? 1 : 0;
}

int TSwriteAsciiTail(FileInfo *fi, WriteHint *whint, const char *name, int endchar) {
    if (!fi || !fi->fp) return 0;
    WriteHint *wh = whint ? whint : &fi->writehint;
    if (wh->indent <= 0) return 1;
    wh->indent--;
    FILE *fp = fi->fp;
    bool ok = wh->compact >= 2 || tabsOut(fp, wh->indent);
    if (ok) ok = fputc('}', fp) != EOF;
    if (ok && name) ok = fprintf(fp, " %s", name) >= 0;
    if (ok && endchar) ok = fputc(endchar, fp) != EOF;
    if (endchar == '\n') fi->status.lc++;
    return ok ? 1 : 0;
}

int TSwriteReactionHeader(FileInfo *fi) {
    if (!fi || fi->fmt != FILE_TASCII) return 1;
    return TSwriteAsciiHeader(fi, &fi->writehint, "Reaction", -1);
}

int TSwriteAsciiIDLine(FileInfo *fi) {
    if (!fi || !fi->fp) return 0;
    char when[64];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(when, sizeof when, "%m/%d/%Y %R", &tmv);
    const int r = fprintf(fi->fp, "%c %s %s by %s %s %s >>>>\n", '#', "Tavrix", "KVORAscii", mdata.user ? mdata.user : "",
                          when, mdata.hostname ? mdata.hostname : "");
    fi->status.lc++;
    return r >= 0 ? 1 : 0;
}

int TSwriteAsciiConnectivity(FileInfo *fi, WriteHint *whint, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    WriteHint *wh = whint ? whint : &fi->writehint;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    PropAccess seq, molnum, atommol, range;
    TSinitPacs(nullptr, &seq, &molnum, &atommol, &range, nullptr);
    if (!TSneedMulti(ep, nullptr, (PropCode)A_SEQ_NUMBER, 0u, &seq, (PropCode)B_MOL_NUMBER, 0u, &molnum,
                     (PropCode)A_MOL_NUMBER, 0u, &atommol, (PropCode)M_ATOM_RANGE, 0u, &range, (PropCode)0))
        return 0;
    long mol = 0, offset = 0;
    if (!moleculeOf(cp, ep, nullptr, mol, offset)) return 0;
    return writeBracketBlock(fi, wh, &ep->b, "Bonds", molnum, atommol, seq, mol, offset) ? 1 : 0;
}

int TSwriteAsciiRinglikes(FileInfo *fi, WriteHint *whint, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    WriteHint *wh = whint ? whint : &fi->writehint;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    for (ControlP ctl : ringlikeLists(ep)) {
        PropStaticP mps = molNumberDefinition(ctl);
        if (!mps) return 0;
        PropAccess seq, molnum, atommol, range;
        TSinitPacs(nullptr, &seq, &molnum, &atommol, &range, nullptr);
        if (!TSneed(A_SEQ_NUMBER, ep, 0, nullptr, &seq) || !TSneedPS(mps, ep, nullptr, 0, nullptr, &molnum) ||
            !TSneed(A_MOL_NUMBER, ep, 0, nullptr, &atommol) || !TSneed(M_ATOM_RANGE, ep, 0, nullptr, &range))
            return 0;
        long mol = 0, offset = 0;
        if (!moleculeOf(cp, ep, nullptr, mol, offset)) return 0;
        const char *name = ctl->typeinfo->bio.name ? ctl->typeinfo->bio.name : TSctlTypeName(ctl);
        if (!writeBracketBlock(fi, wh, ctl, name, molnum, atommol, seq, mol, offset)) return 0;
    }
    return 1;
}

int TSwriteAsciiControl(FileInfo *fi, WriteHint *whint, ControlP ctl, ChemobjP cp, ErrorFuncP errf) {
    if (!fi || !ctl || !cp) return 0;
    for (int s = 0; ctl->propdesc && s < static_cast<int>(ctl->status.pvslot_alloc); ++s) {
        PropDesc &pd = ctl->propdesc[s];
        if (!pd.ref || !(pd.status & PD_VALID) || !(pd.status & PD_FILEWRITE) || PD_GET_NTHOFSET(&pd)) continue;
        PropAccess pac;
        TSinitPac(&pac, errf);
        if (!TSfindPropOnCtl(pd.ref, ctl, 1, errf, &pac) || pac.slot != s) {
            pac.ctl = ctl;
            pac.slot = s;
            pac.ps = pd.ref;
        }
        if (!TSwriteAsciiProperty(fi, whint, cp, &pac)) return 0;
    }
    return 1;
}

int TSwriteAsciiProperty(FileInfo *fi, WriteHint *whint, ChemobjP cp, PropAccess *pac) {
    if (!fi || !pac || !pac->ctl || !pac->ps || !cp || !cp->control) return 0;
    WriteHint *wh = whint ? whint : &fi->writehint;
    ControlP ctl = pac->ctl;
    PropDesc &pd = ctl->propdesc[pac->slot];
    if (PD_GET_NTHOFSET(&pd)) return 1;
    PropStaticP ps = pac->ps;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    const int lt = listType(ctl);
    if (wh->compact && !(pd.status & PD_NONDEFVALID)) TSpacGetMagicBits(pac);
    auto nondefault = [&](ChemobjP o) { return !wh->compact || (o->ok[pac->slot] & FILTER_STATUS_NONDEF); };
    long molnum = 0, offset = 0;
    if (!moleculeOf(cp, ep, pac->errf, molnum, offset)) return 0;
    /* the objects written and the index each is written with */
    std::vector<std::pair<ChemobjP, long>> objects;
    long total = 0;
    if (lt == LIST_ENS) {
        total = 1;
        if (nondefault(C(ep))) objects.emplace_back(C(ep), 1);
    } else if (lt == LIST_MOLS) {
        if (listType(cp->control) != LIST_MOLS) return 1;
        total = 1;
        if (nondefault(cp)) objects.emplace_back(cp, 1);
    } else {
        PropAccess member, seq, atommol;
        TSinitPacs(pac->errf, &member, &seq, &atommol, nullptr);
        if (!TSneed(A_MOL_NUMBER, ep, 0, pac->errf, &atommol) || !TSneed(A_SEQ_NUMBER, ep, 0, pac->errf, &seq))
            return 0;
        if (lt != LIST_ATOMS) {
            PropStaticP mps = molNumberDefinition(ctl);
            /* a class without molecule numbers cannot be placed in the file */
            if (!mps || (lt != LIST_BONDS && !(ctl->typeinfo && ringlikeClass(ctl->typeinfo)))) return 1;
            if (!TSneedPS(mps, ep, nullptr, 0, pac->errf, &member)) return 0;
            if (member.ctl != ctl) return 1;
        }
        for (ChemobjP o = ctl->first; o; o = o->next) {
            const long block = lt == LIST_ATOMS ? o->pval[atommol.slot].l : blockOf(o, ctl, member, atommol);
            if (block != molnum) continue;
            ++total;
            if (!nondefault(o)) continue;
            const long index = lt == LIST_ATOMS ? static_cast<long>(o->pval[seq.slot].l) - offset : o->scratch.l;
            objects.emplace_back(o, index);
        }
    }
    if (objects.empty()) return 1;
    const long count = static_cast<long>(objects.size());
    FILE *fp = fi->fp;
    char qual[64];
    TSgetQualifiedName(qual, &ps->bio);
    const int headind = wh->indent;
    if (wh->compact < 2 && !tabsOut(fp, headind)) return 0;
    if (fprintf(fp, "%s %ld", qual, count) < 0) return 0;
    wh->indent++;
    if (ps->bio.regid) {
        if (fputs(" {\n", fp) == EOF) return 0;
        fi->status.lc++;
    } else {
        if (fputs(" is {\n", fp) == EOF) return 0;
        fi->status.lc++;
        if (!writeDefinition(fi, ps, wh->indent)) return 0;
        if (wh->compact < 2 && !tabsOut(fp, headind)) return 0;
        if (fputs("} ", fp) == EOF || fputs(" {\n", fp) == EOF) return 0;
        fi->status.lc++;
    }
    const char *eol = wh->eolchars ? wh->eolchars : "\n";
    const bool withIndex = wh->compact && count != total;
    for (auto &[o, index] : objects) {
        if (wh->compact < 2 && !tabsOut(fp, headind)) return 0;
        if (withIndex && fprintf(fp, "%ld ", index) < 0) return 0;
        int lines = 0;
        if (TSpropValueToFile(fp, pac, o, eol, kValueFlags, &lines, headind, -1, nullptr) < 0) return 0;
        fi->status.lc += lines;
    }
    return TSwriteAsciiTail(fi, wh, qual, '\n');
}

int TSwriteAsciiFile(FileInfo *fi, ErrorFuncP errf, WriteHint *whint, ChemobjP cp) {
    if (!fi || !cp || !cp->control || !cp->control->father) return 0;
    WriteHint *wh = whint ? whint : &fi->writehint;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (listType(cp->control) == LIST_ENS) ep = reinterpret_cast<EnsP>(cp);
    PropAccess natoms;
    TSinitPac(&natoms, errf);
    PropAccess seq, amol, bmol, range;
    TSinitPacs(errf, &seq, &amol, &bmol, &range, nullptr);
    /* the numbers every block is written with, made before any scratch field is used */
    if (!TSneed(M_NATOMS, ep, 0, errf, &natoms) ||
        !TSneedMulti(ep, errf, (PropCode)A_SEQ_NUMBER, 0u, &seq, (PropCode)A_MOL_NUMBER, 0u, &amol,
                     (PropCode)B_MOL_NUMBER, 0u, &bmol, (PropCode)M_ATOM_RANGE, 0u, &range, (PropCode)0))
        return 0;
    markStructureProps(ep, wh);
    RecordCapture capture(fi);
    if (!capture.ok()) return TSerror(errf, 1), 0;
    activeCapture = &capture;
    struct Reset {
        ~Reset() { activeCapture = nullptr; }
    } reset;
    const int indent0 = wh->indent;
    bool ok = true;
    if (listType(cp->control) == LIST_MOLS) {
        ok = writeMolecule(fi, wh, cp, ep, errf);
    } else {
        if (identDue(fi)) ok = TSwriteAsciiIDLine(fi);
        ok = ok && TSwriteAsciiHeader(fi, wh, "Ensemble", static_cast<long>(ep->m.n));
        for (ChemobjP m = ep->m.first; ok && m; m = m->next) {
            ok = writeMolecule(fi, wh, m, ep, errf);
            fi->status.rc--;
        }
        ok = ok && TSwriteAsciiConnectivity(fi, wh, C(ep)) && TSwriteAsciiRinglikes(fi, wh, C(ep));
        /* values of the bonds and ring-like objects of the ensemble level (those in no molecule or
           between molecules), then of the ensemble */
        ok = ok && TSwriteAsciiControl(fi, wh, &ep->b, C(ep), errf);
        for (ControlP ctl : ringlikeLists(ep))
            if (ok) ok = TSwriteAsciiControl(fi, wh, ctl, C(ep), errf);
        ok = ok && TSwriteAsciiControl(fi, wh, &ep->e, C(ep), errf);
        if (ok) {
            fi->status.eor = EOR_ENS;
            fi->status.rc++;
            ok = TSwriteAsciiTail(fi, wh, "Ensemble", '\n');
        }
    }
    wh->indent = indent0;
    if (!ok) return 0;
    return capture.commit(errf) ? 1 : 0;
}

}  // extern "C"

namespace {

bool writeMolecule(FileInfo *fi, WriteHint *wh, ChemobjP mol, EnsP ep, ErrorFuncP errf) {
    PropAccess natoms;
    TSinitPac(&natoms, errf);
    if (!TSneed(M_NATOMS, ep, 0, errf, &natoms)) return false;
    if (identDue(fi) && !TSwriteAsciiIDLine(fi)) return false;
    if (!TSwriteAsciiHeader(fi, wh, "Molecule", static_cast<long>(mol->pval[natoms.slot].l))) return false;
    if (!TSwriteAsciiConnectivity(fi, wh, mol) || !TSwriteAsciiRinglikes(fi, wh, mol)) return false;
    for (ControlP ctl : propertyLists(ep))
        if (!TSwriteAsciiControl(fi, wh, ctl, mol, errf)) return false;
    if (!TSwriteAsciiTail(fi, wh, "Molecule", '\n')) return false;
    fi->status.rc++;
    fi->status.eor = EOR_MOL;
    return true;
}

}  // namespace
