// Chemical Markup Language. The writer puts out the early CML document type: one MOL element per
// ensemble holding one MOL element per molecule, atoms and bonds as parallel ARRAY elements and the
// properties the write hint selects as XVAR or ARRAY elements. The reader takes every dialect in
// common use through libxml2: that early one, CML 1 with builtin-named scalars and arrays, and
// CML 2 with atom and bond attributes or attribute arrays. Each outermost molecule element is one
// record; molecules nested in it add their atoms and bonds to it.
//
// The parser runs in push mode over the file's lines and keeps its state in the file handle, so
// that records are handed out as their closing tags arrive. It never loads a DTD or anything from
// the network, and a document that declares entities is refused before any is expanded.
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/coordfmt.h"
#include "io/tsmdl.h"
#include "kvor.h"

using namespace kvorcoord;

namespace {

// ---- Reading ----

struct CmlAtom {
    // Attributes and builtin child elements of an atom fill the same map, so a child that closes
    // later replaces an attribute of the same name. Keys have already gone through fieldName().
    std::map<std::string, std::string> f;  // normalised field name -> text
};

// The ends are kept as the atom ids written in the file. buildEnsemble() resolves them once all
// atoms of the record are known, so a bond may come before its atoms.
struct CmlBond {
    std::string a1, a2, order, stereo;
};

// Collects one outermost molecule element. The title and id are those of that outer element; the
// title and id of nested molecules are not kept.
struct CmlMol {
    std::string title, id;
    std::vector<CmlAtom> atoms;
    std::vector<CmlBond> bonds;
};

// Text of one element kept at most this long; a longer text makes the record fail.
constexpr size_t kMaxText = 64u << 20;
// Checked for one array at a time, in columnsToAtoms() for atoms and in columnsToBonds() for
// bonds.
constexpr size_t kMaxAtoms = 5000000;

// The cast to unsigned char is needed because tolower() is undefined for negative values, which
// UTF-8 bytes give where char is signed.
std::string lower(std::string_view s) {
    std::string r(s);
    for (char &c : r) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return r;
}

// The dialects' names of one field, reduced to one name.
std::string fieldName(std::string_view raw) {
    // Names without an alias pass through in lower case. "elSym" becomes "elsym" and then
    // "elementtype"; "X" becomes "x" and then "x3", so coordinates without a dimension are read as
    // 3D.
    std::string n = lower(raw);
    static const std::unordered_map<std::string, std::string> alias = {
        {"atid", "id"},          {"atomid", "id"},        {"elsym", "elementtype"},
        {"formcharge", "formalcharge"}, {"atid1", "atomref1"}, {"atid2", "atomref2"},
        {"ster", "stereo"},      {"isotopenumber", "isotope"}, {"x", "x3"}, {"y", "y3"}, {"z", "z3"},
    };
    // One lookup is made on the lower-case name, so alias keys must be lower case and their
    // targets final names.
    auto it = alias.find(n);
    return it == alias.end() ? n : it->second;
}

// Other is pushed for every element that opens none of the four known contexts, so that ctx keeps
// one entry per open element.
enum class Ctx { Other, AtomArray, BondArray, Atom, Bond };

// The libxml2 callbacks reach this object through a raw pointer stored in the context, so it must
// not move after init(); State therefore holds it by unique_ptr. The order of use is init(), then
// feed() for each line, then one feed() with last set.
struct Parser {
    xmlParserCtxtPtr ctxt = nullptr;
    xmlSAXHandler sax{};
    // A queue, because one chunk of input can close several molecules. nextMolecule() takes the
    // records from the front, in file order.
    std::deque<CmlMol> done;
    // Set from the opening to the closing tag of an outermost molecule and null between records.
    std::unique_ptr<CmlMol> cur;
    // Number of open molecule elements. A molecule within a molecule raises it to 2, and only the
    // return to 0 completes a record.
    int moldepth = 0;
    // Grows and shrinks together with names: start() pushes to both and end() pops both.
    std::vector<Ctx> ctx;                 // one entry per open element
    std::vector<std::string> names;       // local names of the open elements (lower case)
    // columns of the open atom or bond array (attribute arrays and builtin child arrays)
    std::map<std::string, std::vector<std::string>> columns;
    // The first atomRef is the first end of the bond and every later one counts as the second. It
    // goes back to 0 at each array and each bond element.
    int atomrefs = 0;                     // builtin="atomRef" arrays or scalars seen so far
    CmlAtom atom;
    CmlBond bond;
    std::string capture;                  // builtin name of the element whose text is collected
    bool capturing = false;
    std::string text;
    // A non-empty text is also the failed state, so fail() must be given a non-empty reason.
    std::string failure;                  // why the document was refused
    bool finished = false;                // the parser has seen the end of the input

    // The first reason is kept, because errors that follow are often only its consequences.
    // Stopping the parser ends work on the current chunk, and the callbacks test failed() as well.
    // Records already in done stay there and are still handed out.
    void fail(const std::string &why) {
        if (failure.empty()) failure = why;
        if (ctxt) xmlStopParser(ctxt);
    }
    bool failed() const { return !failure.empty(); }
    // Finds the nearest meaningful context, looking outward past Other entries. start() calls it
    // before pushing the new element and end() after popping the closed one, so both see only the
    // surrounding elements.
    Ctx enclosing() const {
        for (auto it = ctx.rbegin(); it != ctx.rend(); ++it)
            if (*it != Ctx::Other) return *it;
        return Ctx::Other;
    }

    // Turns the columns into rows when an atom array closes. An array without attributes that
    // holds only atom elements has no columns, so n is 0 and nothing is added twice.
    void columnsToAtoms() {
        size_t n = 0;
        // The longest column sets the number of atoms. With three ids and two x2 values there are
        // three atoms, the third without an x2 field.
        for (auto &[k, v] : columns) n = std::max(n, v.size());
        if (!cur || n > kMaxAtoms) return fail("atom array too large");
        for (size_t i = 0; i < n; ++i) {
            CmlAtom a;
            for (auto &[k, v] : columns)
                if (i < v.size()) a.f[k] = v[i];
            cur->atoms.push_back(std::move(a));
        }
    }
    // The counterpart of columnsToAtoms() for bonds. Two separate reference columns take
    // precedence over a single column of pairs.
    void columnsToBonds() {
        if (!cur) return;
        auto col = [&](const char *k) -> const std::vector<std::string> * {
            auto it = columns.find(k);
            return it == columns.end() ? nullptr : &it->second;
        };
        const auto *r1 = col("atomref1"), *r2 = col("atomref2"), *ord = col("order"), *st = col("stereo");
        const auto *pairs = col("atomrefs2");
        // Only complete pairs become bonds. Separate columns of 4 and 3 references give 3 bonds; a
        // pair column "a1 a2 a2 a3" has 4 words and gives 2 bonds, and an odd last word is
        // dropped.
        size_t n = r1 && r2 ? std::min(r1->size(), r2->size()) : pairs ? pairs->size() / 2 : 0;
        if (n > kMaxAtoms) return fail("bond array too large");
        for (size_t i = 0; i < n; ++i) {
            CmlBond b;
            b.a1 = r1 && r2 ? (*r1)[i] : (*pairs)[2 * i];
            b.a2 = r1 && r2 ? (*r2)[i] : (*pairs)[2 * i + 1];
            // A short or absent order column leaves the order empty, which bondOrder() reads as a
            // single bond.
            if (ord && i < ord->size()) b.order = (*ord)[i];
            if (st && i < st->size()) b.stereo = (*st)[i];
            cur->bonds.push_back(std::move(b));
        }
    }
    // Splits the text of an attribute or child array into one column of words. Two atomRef arrays
    // share one name, so the counter turns the first into atomref1 and the next into atomref2;
    // without it the second would replace the first.
    void addColumn(const std::string &name, std::string_view value) {
        std::string key = name;
        if (key == "atomref") key = ++atomrefs == 1 ? "atomref1" : "atomref2";
        // A column given again under the same name replaces the earlier one.
        columns[key] = TSsplitWords(value);
    }
    // Takes attributes as well as builtin children of a bond element. Keys it doesn't know, such
    // as the bond's own id, are ignored.
    void setBondField(const std::string &key, std::string_view value) {
        if (key == "atomrefs2") {
            auto w = TSsplitWords(value);
            // With fewer than two words the ends stay as they were. A bond whose end stays empty
            // is refused in buildEnsemble(), since an empty id is never entered in its index.
            if (w.size() >= 2) bond.a1 = w[0], bond.a2 = w[1];
        } else if (key == "atomref1") {
            bond.a1 = std::string(trim(value));
        } else if (key == "atomref2") {
            bond.a2 = std::string(trim(value));
        } else if (key == "atomref") {
            (++atomrefs == 1 ? bond.a1 : bond.a2) = std::string(trim(value));
        } else if (key == "order") {
            bond.order = std::string(trim(value));
        } else if (key == "stereo") {
            bond.stereo = std::string(trim(value));
        }
    }

    // Called for each opening tag. It works out the context of the element, starts records, rows
    // and columns, and pushes one entry on both stacks unless the document fails. end() relies on
    // that balance.
    void start(const xmlChar *localname, const xmlChar *uri, int nattr, const xmlChar **attrs) {
        if (failed()) return;
        // elements of other vocabularies embedded in a document are not CML
        const char *u = reinterpret_cast<const char *>(uri);
        // An element without a namespace counts as CML; one with a namespace does if its URI
        // contains "cml" in upper or lower case.
        const bool cml = !u || strcasestr(u, "cml");
        // A foreign element is entered with an empty name. If it happens to be called "molecule",
        // its closing tag then cannot lower moldepth in end().
        const std::string name = cml ? lower(reinterpret_cast<const char *>(localname)) : std::string();
        // Returning before the push leaves the stacks short of this element, which does no harm
        // because end() returns at once after a failure.
        if (names.size() > 10000) return fail("elements nested too deeply");
        names.push_back(name);
        Ctx c = Ctx::Other;
        if (!cml) {
            ctx.push_back(c);
            return;
        }
        std::string builtin, title, id;
        // attributes come in fives: local name, prefix, URI, value start, value end
        std::vector<std::pair<std::string, std::string_view>> at;
        // A deque leaves its elements in place when it grows at the end. A vector would move the
        // strings, and the views in at would then point to freed or moved text.
        std::deque<std::string> values;  // stable storage of the attribute values
        for (int i = 0; i < nattr; ++i) {
            // The value is given by two pointers and is not zero-terminated, so its length has to
            // come from their difference.
            const xmlChar **a = attrs + 5 * i;
            std::string an = lower(reinterpret_cast<const char *>(a[0]));
            // without entity substitution the parser hands out an ampersand of a value as "&#38;"
            std::string &v = values.emplace_back(reinterpret_cast<const char *>(a[3]), static_cast<size_t>(a[4] - a[3]));
            // The search goes on behind the ampersand just put in, so nothing is decoded twice:
            // "&#38;#38;" becomes "&#38;" and stays that.
            for (size_t k = v.find("&#38;"); k != std::string::npos; k = v.find("&#38;", k + 1)) v.replace(k, 5, "&");
            // A builtin name takes precedence over a dictRef whichever attribute comes first. The
            // dictionary prefix is cut off, so "cml:elementType" gives "elementtype".
            if (an == "builtin" || an == "dictref") {
                std::string b(v);
                if (size_t colon = b.find(':'); colon != std::string::npos) b = b.substr(colon + 1);
                if (an == "builtin" || builtin.empty()) builtin = fieldName(b);
            }
            if (an == "title") title = std::string(v);
            if (an == "id") id = std::string(v);
            at.emplace_back(fieldName(an), v);
        }
        if (name == "molecule" || name == "mol") {
            // Only the outermost molecule opens a record. A nested one just raises the depth, and
            // its atoms and bonds go to the same cur.
            if (moldepth++ == 0) {
                cur = std::make_unique<CmlMol>();
                cur->title = title;
                cur->id = id;
            }
        } else if (moldepth > 0 && (name == "atomarray" || name == "atoms")) {
            c = Ctx::AtomArray;
            // Attributes and child arrays both add to columns until the closing tag, so what the
            // previous array left must go first.
            columns.clear();
            atomrefs = 0;
            for (auto &[k, v] : at) addColumn(k, v);
        } else if (moldepth > 0 && (name == "bondarray" || name == "bonds")) {
            c = Ctx::BondArray;
            columns.clear();
            atomrefs = 0;
            for (auto &[k, v] : at) addColumn(k, v);
        } else if (moldepth > 0 && name == "atom" && enclosing() != Ctx::Atom) {
            // An atom element inside another atom does not come here, so it cannot reset the atom
            // being read.
            c = Ctx::Atom;
            atom = CmlAtom{};
            for (auto &[k, v] : at)
                if (k != "builtin") atom.f[k] = std::string(trim(v));
        } else if (moldepth > 0 && name == "bond" && enclosing() != Ctx::Bond) {
            c = Ctx::Bond;
            bond = CmlBond{};
            // Each bond counts its own references, otherwise the first atomRef of the second bond
            // would land in its second end.
            atomrefs = 0;
            for (auto &[k, v] : at) setBondField(k, v);
        } else if (moldepth > 0 && !builtin.empty() && enclosing() != Ctx::Other) {
            // Text is collected only for builtin elements inside an atom, a bond or one of their
            // arrays. A scalar directly below the molecule has no such context and is passed over.
            capture = builtin;
            capturing = true;
            text.clear();
        }
        // Pushed last, because the enclosing() tests above must not see the element itself.
        ctx.push_back(c);
    }

    // Called for each closing tag. Both stacks are popped first, so that enclosing() names the
    // parent that receives the collected text.
    void end() {
        if (failed() || ctx.empty()) return;
        const Ctx c = ctx.back();
        const std::string name = names.back();
        ctx.pop_back();
        names.pop_back();
        if (capturing) {
            capturing = false;
            switch (enclosing()) {
                case Ctx::AtomArray:
                // An array collects whole columns here, while an atom or a bond takes the text as
                // a single field.
                case Ctx::BondArray: addColumn(capture, text); break;
                case Ctx::Atom: atom.f[capture] = std::string(trim(text)); break;
                case Ctx::Bond: setBondField(capture, text); break;
                default: break;
            }
            return;
        }
        switch (c) {
            case Ctx::AtomArray: columnsToAtoms(); return;
            case Ctx::BondArray: columnsToBonds(); return;
            case Ctx::Atom:
                // The member may be left moved-from, since start() assigns a fresh atom before the
                // next one is filled; the same holds for bond.
                if (cur) cur->atoms.push_back(std::move(atom));
                return;
            case Ctx::Bond:
                if (cur) cur->bonds.push_back(std::move(bond));
                return;
            default: break;
        }
        // For a molecule nested in another the depth falls from 2 to 1 and nothing happens; the
        // outer closing tag brings it to 0 and queues the record.
        if ((name == "molecule" || name == "mol") && moldepth > 0 && --moldepth == 0 && cur) {
            done.push_back(std::move(*cur));
            cur.reset();
        }
    }

    // libxml2 may hand out the text of one element in several pieces, so they are appended, and
    // the length is tested before each one is added.
    void characters(const xmlChar *ch, int len) {
        if (!capturing || failed()) return;
        if (text.size() + static_cast<size_t>(len) > kMaxText) return fail("element text too long");
        text.append(reinterpret_cast<const char *>(ch), static_cast<size_t>(len));
    }

    // The callbacks get the libxml2 context as their argument, not this object; init() stores the
    // way back in _private.
    static Parser *self(void *ctx) { return static_cast<Parser *>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

    // Returns false when no parser context can be made. The handler table has to be complete
    // before the context is created, because libxml2 copies it at that point.
    bool init() {
        LIBXML_TEST_VERSION;
        // Without this mark libxml2 would use neither the namespace-aware element callbacks nor
        // the structured error callback.
        sax.initialized = XML_SAX2_MAGIC;
        // Lambdas without captures convert to the plain function pointers libxml2 needs, which is
        // why each of them finds its object through self().
        sax.startElementNs = [](void *c, const xmlChar *ln, const xmlChar *, const xmlChar *uri, int, const xmlChar **,
                                int nattr, int, const xmlChar **attrs) { self(c)->start(ln, uri, nattr, attrs); };
        sax.endElementNs = [](void *c, const xmlChar *, const xmlChar *, const xmlChar *) { self(c)->end(); };
        sax.characters = [](void *c, const xmlChar *ch, int len) { self(c)->characters(ch, len); };
        sax.cdataBlock = sax.characters;
        // Entity declarations are refused outright: nothing is ever expanded or fetched.
        sax.entityDecl = [](void *c, const xmlChar *name, int, const xmlChar *, const xmlChar *, xmlChar *) {
            self(c)->fail(std::string("entity declaration refused: ") + reinterpret_cast<const char *>(name));
        };
        sax.serror = [](void *c, xmlErrorPtr err) {
            // Recoverable errors refuse the document just as fatal ones do; only warnings are let
            // through.
            if (err && err->level >= XML_ERR_ERROR) {
                std::string m = err->message ? err->message : "XML error";
                while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
                // The appended line number also keeps the reason non-empty when libxml2 gives no
                // usable text.
                self(c)->fail(m + " (line " + std::to_string(err->line) + ")");
            }
        };
        // No data is passed here, so no callback can run before _private and userData are set
        // below.
        ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
        if (!ctxt) return false;
        ctxt->_private = this;
        xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOWARNING);
        // the context is handed to the callbacks in place of user data
        ctxt->userData = ctxt;
        return true;
    }

    // The result of xmlParseChunk() is not needed, as errors arrive through the error callback and
    // set failure. Once the last chunk is in, or the document has failed, further calls do
    // nothing.
    void feed(const char *data, int len, bool last) {
        if (failed() || finished) return;
        xmlParseChunk(ctxt, data, len, last ? 1 : 0);
        if (last) finished = true;
    }

    // xmlFreeParserCtxt() does not free the document attached to the context, so that goes first.
    ~Parser() {
        if (ctxt) {
            if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
            xmlFreeParserCtxt(ctxt);
        }
    }
};

// Hangs on the file handle between calls. Reading uses the parser and writing the flag.
struct State {
    std::unique_ptr<Parser> parser;
    bool wroteHeader = false;
};

// Deleting the state also destroys the parser and, through its destructor, the libxml2 context.
void freeState(FileInfo *fi) {
    delete static_cast<State *>(fi->auxdata);
    fi->auxdata = nullptr;
}

// Creates the state on first use and registers its release with the handle. The result is null
// when memory is short, so callers must test it.
State *state(FileInfo *fi) {
    if (!fi->auxdata) {
        fi->auxdata = new (std::nothrow) State;
        fi->auxdata_free_func = freeState;
    }
    return static_cast<State *>(fi->auxdata);
}

// One parser serves the whole file, since after a record it stands in the middle of the document.
// It is stored only when init() succeeded, so a failed start leaves nothing half made behind.
Parser *parser(FileInfo *fi) {
    State *st = state(fi);
    if (!st) return nullptr;
    if (!st->parser) {
        auto p = std::make_unique<Parser>();
        if (!p->init()) return nullptr;
        st->parser = std::move(p);
    }
    return st->parser.get();
}

// Feeds lines until a record is complete, the document fails or the input ends. copy: lines go
// there too. Sets *lines when a line was read. The next record, or null.
std::unique_ptr<CmlMol> nextMolecule(FileInfo *fi, Parser *p, FileInfo *copy, bool *lines) {
    // After copyLine() has failed once no more lines are copied, but parsing goes on.
    bool copying = true;
    // The queue is looked at before any line is read. If one line closes two molecules, this call
    // returns the first and the next call returns the second without reading.
    while (p->done.empty() && !p->failed() && !p->finished) {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) {
            // The empty last chunk tells libxml2 that the input is over, so that elements still
            // open are reported as an error.
            p->feed("", 0, true);
            break;
        }
        *lines = true;
        if (copying) copying = copyLine(copy, l);
        p->feed(l, len, false);
    }
    // Tests the queue and not the failure, so records completed before an error are still
    // delivered.
    if (p->done.empty()) return nullptr;
    auto m = std::make_unique<CmlMol>(std::move(p->done.front()));
    p->done.pop_front();
    return m;
}

// Returns the order, or -1 for a code it doesn't know. A missing order is a single bond, and "4"
// means a quadruple bond.
int bondOrder(const std::string &o, bool *aromatic) {
    *aromatic = false;
    if (o.empty() || o == "1" || o == "S" || o == "s") return 1;
    if (o == "2" || o == "D" || o == "d") return 2;
    if (o == "3" || o == "T" || o == "t") return 3;
    if (o == "4" || o == "Q" || o == "q") return 4;
    // partial orders of delocalised bonds are read as the lower order
    if (o == "partial01" || o == "partial12") return 1;
    if (o == "partial23") return 2;
    // Aromatic bonds get order 1 together with the flag, which buildEnsemble() stores as a
    // property of its own: "1.5" gives 1 and true.
    if (o == "A" || o == "a" || o == "1.5" || o == "5") {
        *aromatic = true;
        return 1;
    }
    return -1;
}

// A whole number, also when written with a point ("1.0").
bool integer(const std::string &s, long *v) {
    // "1.0" gives 1, while "1.5" and anything beyond a million are refused. The magnitude test
    // comes before the conversion to long, and *v is left alone on failure.
    double d;
    if (!wholeDouble(s, &d) || d != std::floor(d) || std::fabs(d) > 1e6) return false;
    *v = static_cast<long>(d);
    return true;
}

// An absent and an empty field both give null, so callers need only one test. The pointer is valid
// as long as the atom is unchanged.
const std::string *field(const CmlAtom &a, const char *k) {
    auto it = a.f.find(k);
    return it == a.f.end() || it->second.empty() ? nullptr : &it->second;
}

// Posts the reason as a warning, then raises the general syntax error with the current line and
// record counters. Callers return its result as their own.
int syntaxError(FileInfo *fi, ErrorFuncP errf, const std::string &why) {
    TScustomError(errf, ERRLEV_WARNING, "CML: %s", why.c_str());
    return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc));
}

// Builds the ensemble of one record.
int buildEnsemble(FileInfo *fi, ErrorFuncP errf, EnsP ep, const CmlMol &m) {
    // The id and title are set before the atoms are looked at, so a record without atoms still
    // keeps them.
    if (!m.id.empty() && !setEnsText(ep, E_IDENT, m.id, errf)) return 0;
    if (!m.title.empty() && !setEnsText(ep, E_NAME, m.title, errf)) return 0;
    const size_t n = m.atoms.size();
    // A molecule without atoms is accepted as an empty ensemble; its bonds, if it has any, are not
    // looked at.
    if (n == 0) return 1;
    // A first pass finds out which optional properties occur at all, so that only those are
    // attached. One atom with a complete coordinate set is enough; x2 without y2 does not count.
    bool has2 = false, has3 = false, charges = false, isotopes = false;
    for (const CmlAtom &a : m.atoms) {
        has2 = has2 || (field(a, "x2") && field(a, "y2"));
        has3 = has3 || (field(a, "x3") && field(a, "y3") && field(a, "z3"));
        charges = charges || field(a, "formalcharge");
        isotopes = isotopes || field(a, "isotope");
    }
    PropAccess elem, type, sym, label, xy, xyz, charge, iso, btype, border, barom;
    TSinitPacs(errf, &elem, &type, &sym, &label, &xy, &xyz, &charge, &iso, &btype, &border, &barom, nullptr);
    if (!TSaddAtomChain(static_cast<int>(n), ep, errf) || !TSattachProp(A_ELEMENT, ep, 0, errf, &elem) ||
        !TSattachProp(A_TYPE, ep, 0, errf, &type) || !TSattachProp(A_SYMBOL, ep, 0, errf, &sym) ||
        (has2 && !TSattachProp(A_XY, ep, 1, errf, &xy)) || (has3 && !TSattachProp(A_XYZ, ep, 1, errf, &xyz)) ||
        (charges && !TSattachProp(A_NOM_CHARGE, ep, 1, errf, &charge)) ||
        (isotopes && !TSattachProp(A_ISOTOPE, ep, 1, errf, &iso)))
        return 0;
    // Links position i of the record with atom i of the new chain. Bonds and added hydrogens are
    // reached through this list.
    std::vector<AtomP> list;
    list.reserve(n);
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) list.push_back(reinterpret_cast<AtomP>(cp));
    std::unordered_map<std::string, size_t> byId;
    // A value of -1 marks an atom for which the file gives no count; the last loop passes over it.
    std::vector<long> hcount(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const CmlAtom &a = m.atoms[i];
        AtomP ap = list[i];
        // emplace() does nothing for an id already present, so bonds to a repeated id go to the
        // first atom that has it.
        if (const std::string *id = field(a, "id")) byId.emplace(*id, i);
        const std::string *es = field(a, "elementtype");
        // An atom without an element type is read as carbon.
        std::string symbol = es ? *es : std::string("C");
        int t = 0, isotope = 0;
        int z = 0;
        if (!TSdecodeAtomSymbol(symbol.c_str(), 0, &t, &z, &isotope, nullptr)) z = 0;
        // Reached both when the symbol cannot be decoded and when decoding gives no atomic number.
        if (!z) {
            // dummy and R-group atoms of the dialects
            if (symbol == "Du" || symbol == "R" || symbol == "*" || symbol == "X" || symbol == "Xx" || symbol == "R#")
                t = ATYPE_3DPOINT, z = 0;
            else
                return syntaxError(fi, errf, "unknown element type " + symbol);
        }
        I(ap, elem) = z;
        I(ap, type) = t ? t : ATYPE_NORMAL;
        // The symbol is stored as the file spells it, cut to eight characters.
        setShort(V(ap, sym), std::string_view(symbol).substr(0, 8));
        double x = 0, y = 0, zz = 0;
        // In a mixed record an atom may lack coordinates that others have; it is passed over
        // without an error. Text that is not a number fails the record.
        if (has2 && field(a, "x2") && field(a, "y2")) {
            if (!wholeDouble(*field(a, "x2"), &x) || !wholeDouble(*field(a, "y2"), &y))
                return syntaxError(fi, errf, "bad 2D coordinate");
            V(ap, xy).fp = FPair{static_cast<float>(x), static_cast<float>(y)};
        }
        if (has3 && field(a, "x3") && field(a, "y3") && field(a, "z3")) {
            if (!wholeDouble(*field(a, "x3"), &x) || !wholeDouble(*field(a, "y3"), &y) || !wholeDouble(*field(a, "z3"), &zz))
                return syntaxError(fi, errf, "bad 3D coordinate");
            if (!setXYZ(ap, xyz, x, y, zz, errf)) return 0;
        }
        long v = 0;
        if (const std::string *q = field(a, "formalcharge")) {
            if (!integer(*q, &v) || v < -20 || v > 20) return syntaxError(fi, errf, "bad formal charge " + *q);
            I(ap, charge) = static_cast<int32_t>(v);
        }
        // An isotope field of its own takes precedence over one that came with the element symbol.
        if (const std::string *s = field(a, "isotope")) {
            if (!integer(*s, &v) || v < 0 || v > 999) return syntaxError(fi, errf, "bad isotope " + *s);
            I(ap, iso) = static_cast<int32_t>(v);
        } else if (isotopes && isotope) {
            I(ap, iso) = isotope;
        }
        if (const std::string *h = field(a, "hydrogencount")) {
            if (!integer(*h, &v) || v < 0 || v > 12) return syntaxError(fi, errf, "bad hydrogen count " + *h);
            hcount[i] = v;
        }
    }
    if (!m.bonds.empty() && (!TSattachProp(B_TYPE, ep, 1, errf, &btype) || !TSattachProp(B_ORDER, ep, 1, errf, &border)))
        return 0;
    bool anyAromatic = false;
    for (const CmlBond &b : m.bonds) {
        // Both ends must be known atoms. The message names the first unknown one, and the second
        // only if the first was found.
        auto i1 = byId.find(b.a1), i2 = byId.find(b.a2);
        if (i1 == byId.end() || i2 == byId.end())
            return syntaxError(fi, errf, "bond to unknown atom " + (i1 == byId.end() ? b.a1 : b.a2));
        if (i1->second == i2->second) return syntaxError(fi, errf, "bond from atom " + b.a1 + " to itself");
        bool aromatic = false;
        int order = bondOrder(b.order, &aromatic);
        if (order < 0) return syntaxError(fi, errf, "unknown bond order " + b.order);
        AtomP a1 = list[i1->second], a2 = list[i2->second];
        BondP bp = TSaddBond(&a1, &a2, BTYPE_NORMAL, order, 0, errf, &btype, &border);
        // TSaddBond() takes the addresses of the atom pointers, so the list is refreshed from them
        // and later bonds use the current pointers.
        list[i1->second] = a1;
        list[i2->second] = a2;
        if (!bp) return 0;
        if (aromatic) {
            // The aromatic flag is attached at the first aromatic bond only, so a record without
            // any does not carry the property.
            if (!anyAromatic && !TSattachProp(B_ISAROMATIC, ep, 1, errf, &barom)) return 0;
            anyAromatic = true;
            I(bp, barom) = 1;
        }
    }
    TSsetEnsPropsValid(ep);
    // atoms with 3D positions and no bonds at all: the bonds follow from the positions
    if (m.bonds.empty() && n > 1 && has3 && !TSgetConnectivity(ep, 0, errf)) return 0;
    // hydrogen counts name all hydrogens of an atom: the ones not drawn are added
    for (size_t i = 0; i < n; ++i) {
        if (hcount[i] < 0) continue;
        AtomP ap = list[i];
        // Counts the neighbours with atomic number 1, that is, the hydrogens the file already
        // holds as atoms.
        long have = 0;
        for (int k = 0; k < ap->nabonds; ++k) {
            BondP bp = ap->bonds[k];
            for (int j = 0; bp && j < bp->nbatoms; ++j)
                if (bp->atoms[j] != ap && I(bp->atoms[j], elem) == 1) ++have;
        }
        // With a count of 3 and one hydrogen drawn, two are added. When more are drawn than
        // counted the loop does not run and nothing is removed.
        for (long h = have; h < hcount[i]; ++h)
            if (!TSaddSingleHydrogen(ep, &list[i], errf)) return TSerror(errf, 149);
    }
    return 1;
}

// ---- Writing ----

std::string escape(std::string_view s) {
    // Serves element text as well as attribute values. The writer puts attributes in double
    // quotes, so a single quote needs no escape. Bytes from 0x80 up pass unchanged, which keeps
    // UTF-8 sequences whole.
    std::string r;
    r.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += "&quot;"; break;
            default:
                // control characters other than white space are not allowed in XML text
                if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r') r += ' ';
                else r += c;
        }
    }
    return r;
}

// Writes one line and keeps the line counter in step. Callers chain it with && so that writing
// stops at the first failure.
bool out(FileInfo *fi, ErrorFuncP errf, const std::string &line) {
    if (!TSwriteFileLine((line + "\n").c_str(), fi, 0, errf)) return false;
    fi->status.lc++;
    // Every line written raises the flag, not just the document opening, so TSwriteCml() puts that
    // opening out at most once until the file is closed.
    if (State *st = state(fi)) st->wroteHeader = true;
    return true;
}

// Gives the value as text, not yet escaped; callers pass it through escape(). A failed conversion
// gives an empty text.
std::string valueText(PropAccess &pac, ChemobjP cp) {
    std::vector<char> buf(1 << 16);
    if (!TSpropValueToString(buf.data(), static_cast<int>(buf.size()), &pac, cp, 0, 0, -1)) return "";
    return buf.data();
}

// Tells the lists apart by address. The letter is also the prefix of property names such as
// A_MOL_NUMBER; any other list, the ensemble's own included, gives 0.
int listClass(ControlP ctl, EnsP ep) {
    if (ctl == &ep->a) return 'A';
    if (ctl == &ep->b) return 'B';
    if (ctl == &ep->m) return 'M';
    return 0;
}

// The strings hold the whole attribute and not just its value, so a type without a CML equivalent
// adds nothing to the tag.
const char *xmlTypeName(int vt) {
    switch (vt) {
        case P_BYTE: case P_SHORT: case P_INT: case P_BVEC: case P_SVEC: case P_IVEC: return "TYPE=\"INTEGER\"";
        case P_FLOAT: case P_DOUBLE: case P_FVEC: case P_DVEC: return "TYPE=\"FLOAT\"";
        case P_STRING: case P_SHORTSTRING: return "TYPE=\"STRING\"";
        default: return "";
    }
}

// One value of these types is already several numbers, so TSwriteCmlProperty() writes it as an
// ARRAY even for a single object.
bool isVector(int vt) {
    return vt == P_BVEC || vt == P_CVEC || vt == P_SVEC || vt == P_IVEC || vt == P_FVEC || vt == P_DVEC || vt == P_ZVEC;
}

}  // namespace

// The URL attribute of a definition: empty for built-in definitions and definitions without URL.
KVOR_MODULE_EXPORT const char *TSxmlUrl(PropStaticP ps, char *buf, int size) {
    // The result is either buf or an empty literal, so it need not be freed and is valid only as
    // long as buf is.
    if (!buf || size <= 0) return "";
    *buf = '\0';
    if (!ps || ps->pbuiltin || !ps->purl || blank(ps->purl)) return buf;
    std::string u = std::string(trim(ps->purl));
    std::string a = "URL=\"" + escape(u);
    // A URL ending in a slash names a directory, and the file name is added from the property
    // name: A_FOO gives "a_foo.prp" behind the slash.
    if (!u.empty() && u.back() == '/') a += lower(ps->bio.name ? ps->bio.name : "") + ".prp";
    a += "\"";
    snprintf(buf, static_cast<size_t>(size), "%s", a.c_str());
    return buf;
}

KVOR_MODULE_EXPORT const char *TSxmlTypeName(int vtype) { return xmlTypeName(vtype); }

// One selected property of a list, for the molecule written (null: all objects).
KVOR_MODULE_EXPORT int TSwriteCmlProperty(FileInfo *fi, ErrorFuncP errf, PropAccess *pac, EnsP ep, MolP mp) {
    if (!fi || !pac || !pac->ps || !pac->ctl || !ep) return 0;
    PropStaticP ps = pac->ps;
    const int cls = listClass(pac->ctl, ep);
    std::vector<ChemobjP> objs;
    // A property of the ensemble has one object, the ensemble itself.
    if (pac->ctl == &ep->e || cls == 0) {
        objs.push_back(reinterpret_cast<ChemobjP>(ep));
    } else if (cls == 'M') {
        if (mp) objs.push_back(reinterpret_cast<ChemobjP>(mp));
        else
            for (ChemobjP c = pac->ctl->first; c; c = c->next) objs.push_back(c);
    } else if (mp) {
        // Molecules are counted from 1. For the second molecule in the list pos is 2, and the
        // atoms or bonds whose molecule number is 2 are picked.
        long pos = 1;
        for (ChemobjP c = ep->m.first; c && c != reinterpret_cast<ChemobjP>(mp); c = c->next) ++pos;
        char molprop[32];
        snprintf(molprop, sizeof molprop, "%c_MOL_NUMBER", cls);
        PropAccess mn;
        TSinitPac(&mn, errf);
        if (!TSneed(reinterpret_cast<PropCode>(molprop), ep, 0, errf, &mn)) return 0;
        for (ChemobjP c = pac->ctl->first; c; c = c->next)
            if (I(c, mn) == pos) objs.push_back(c);
    } else {
        for (ChemobjP c = pac->ctl->first; c; c = c->next) objs.push_back(c);
    }
    // Having no objects counts as success, so the caller carries on with the next property.
    if (objs.empty()) return 1;
    char url[2048];
    TSxmlUrl(ps, url, sizeof url);
    // Atom and bond values are written as an ARRAY even when there is just one; XVAR is left for a
    // single plain value of an ensemble or a molecule.
    const bool xvar = objs.size() == 1 && !isVector(ps->pvtype) && cls != 'A' && cls != 'B';
    // The first match decides: built-in, then a URL of its own, then synthetic, which is
    // considered for arrays only, and otherwise autoload.
    const char *dict = ps->pbuiltin ? "TAVRIX/BUILTIN" : *url ? "TAVRIX/WEB"
                       : (!xvar && (ps->pflags & PFLAG_SYNTHETIC)) ? "TAVRIX/SYNTHETIC" : "TAVRIX/AUTOLOAD";
    // The type number is tested against the table size before it is used as an index.
    const char *vtname = ps->pvtype >= 0 && ps->pvtype < PVTAB_SIZE && pvtab[ps->pvtype].official ? pvtab[ps->pvtype].official : "";
    char head[4096];
    snprintf(head, sizeof head, "<%s %s CONVENTION=\"TAVRIX\" DICTNAME=\"%s\" FULLTYPE=\"%s\" %s TITLE=\"%s\">",
             xvar ? "XVAR" : "ARRAY", url, dict, vtname, xmlTypeName(ps->pvtype), escape(ps->bio.name ? ps->bio.name : "").c_str());
    std::string body;
    for (ChemobjP c : objs) {
        if (!body.empty()) body += ' ';
        body += escape(valueText(*pac, c));
    }
    return out(fi, errf, head) && out(fi, errf, body) && out(fi, errf, xvar ? "</XVAR>" : "</ARRAY>");
}

// An XVAR element with the attributes that are given.
KVOR_MODULE_EXPORT int TSoutputCmlXvarPval(FileInfo *fi, ErrorFuncP errf, const char *builtin, const char *dictname,
                                           const char *title, const char *convention, const char *value) {
    std::string h = "<XVAR";
    auto attr = [&](const char *n, const char *v) {
        // A null value leaves the attribute out, while an empty string writes it empty.
        if (v) h += std::string(" ") + n + "=\"" + escape(v) + "\"";
    };
    attr("BUILTIN", builtin);
    attr("DICTNAME", dictname);
    attr("TITLE", title);
    attr("CONVENTION", convention);
    h += ">";
    return out(fi, errf, h) && out(fi, errf, escape(value ? value : "")) && out(fi, errf, "</XVAR>");
}

// A built-in array of the written objects (field >= 0: that field of a multi-field value).
KVOR_MODULE_EXPORT int TSoutputCmlProp(FileInfo *fi, ErrorFuncP errf, const char *builtin, PropAccess *pac,
                                       const std::vector<ChemobjP> *objs, int field) {
    std::string body;
    for (ChemobjP c : *objs) {
        if (!body.empty()) body += ' ';
        // Fields 0, 1 and 2 pick x, y and z. A negative field writes the whole value as text.
        if (field >= 0) {
            // 2D positions are a pair, 3D positions a vector
            double x = 0;
            if (pac->ps && pac->ps->pvtype == P_FPAIR) {
                x = field == 0 ? V(c, *pac).fp.fp_x : V(c, *pac).fp.fp_y;
            } else {
                const FVec &v = V(c, *pac).fv;
                // A vector too short for the field gives 0, so the array still has one number per
                // object.
                x = field < static_cast<int>(v.size) && v.elements ? v.elements[field] : 0.0;
            }
            char b[64];
            // %g keeps six significant digits: 1.2345678 is written as 1.23457.
            snprintf(b, sizeof b, "%g", x);
            body += b;
        } else {
            body += escape(valueText(*pac, c));
        }
    }
    return out(fi, errf, std::string("<ARRAY BUILTIN=\"") + builtin + "\">") && out(fi, errf, body) &&
           out(fi, errf, "</ARRAY>");
}

namespace {

// Goes through the property slots of one list and writes those that hold valid data and are marked
// for file output. A slot with a non-zero set index is passed over.
bool writeSelected(FileInfo *fi, ErrorFuncP errf, ControlP ctl, EnsP ep, MolP mp) {
    for (int s = 0; ctl->propdesc && s < static_cast<int>(ctl->status.pvslot_alloc); ++s) {
        PropDesc &pd = ctl->propdesc[s];
        if (!pd.ref || !(pd.status & PD_VALID) || !(pd.status & PD_FILEWRITE) || PD_GET_NTHOFSET(&pd)) continue;
        // The accessor is filled in from the slot directly, as the property is known to be present
        // and needs no lookup or computation.
        PropAccess pac;
        TSinitPac(&pac, errf);
        pac.ctl = ctl;
        pac.slot = s;
        pac.ps = pd.ref;
        if (!TSwriteCmlProperty(fi, errf, &pac, ep, mp)) return false;
    }
    return true;
}

// Accessors obtained once in TSwriteCml() and shared by all molecules of the ensemble. molname, xy
// and xyz may be used only when their flag is set.
struct Needed {
    PropAccess atype, btype, sym, label, charge, order, molname, bflags, amol, bmol, mlabel, xy, xyz;
    bool has2 = false, has3 = false, hasMolname = false;
};

// Writes one inner MOL element. The atoms and bonds are picked once and then go through every
// array in the same order, as readers match the entries by position.
bool writeMolecule(FileInfo *fi, ErrorFuncP errf, EnsP ep, MolP mp, Needed &n) {
    const char *mname = n.hasMolname && V(mp, n.molname).s ? V(mp, n.molname).s : "";
    const int32_t ml = I(mp, n.mlabel);
    if (!out(fi, errf, "<MOL TITLE=\"" + escape(mname) + "\" CONVENTION=\"MDL\">") || !out(fi, errf, "<ATOMS>"))
        return false;
    std::vector<ChemobjP> atoms, bonds;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        // The scratch mark tells whether an atom is written with this molecule. It is set for all
        // atoms of the ensemble on each call, because the previous molecule has left its own
        // marks.
        a->scratch.l = 0;
        if (I(a, n.atype) == ATYPE_NORMAL && I(a, n.amol) == ml) {
            a->scratch.l = 1;
            atoms.push_back(a);
        }
    }
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        auto *bp = reinterpret_cast<BondP>(b);
        // Only ordinary bonds with two atoms, both of them written, are put out. Each ATID1 and
        // ATID2 entry therefore has its atom in the ATID array above.
        if (I(b, n.btype) != BTYPE_NORMAL || I(b, n.bmol) != ml || bp->nbatoms != 2) continue;
        if (reinterpret_cast<ChemobjP>(bp->atoms[0])->scratch.l && reinterpret_cast<ChemobjP>(bp->atoms[1])->scratch.l)
            bonds.push_back(b);
    }
    if (!TSoutputCmlProp(fi, errf, "ATID", &n.label, &atoms, -1) ||
        !TSoutputCmlProp(fi, errf, "ELSYM", &n.sym, &atoms, -1) ||
        !TSoutputCmlProp(fi, errf, "FORMCHARGE", &n.charge, &atoms, -1))
        return false;
    if (n.has2 && (!TSoutputCmlProp(fi, errf, "X2", &n.xy, &atoms, 0) || !TSoutputCmlProp(fi, errf, "Y2", &n.xy, &atoms, 1)))
        return false;
    if (n.has3 && (!TSoutputCmlProp(fi, errf, "X3", &n.xyz, &atoms, 0) || !TSoutputCmlProp(fi, errf, "Y3", &n.xyz, &atoms, 1) ||
                   !TSoutputCmlProp(fi, errf, "Z3", &n.xyz, &atoms, 2)))
        return false;
    if (!writeSelected(fi, errf, &ep->a, ep, mp) || !out(fi, errf, "</ATOMS>") || !out(fi, errf, "<BONDS>")) return false;
    std::string id1, id2, ster;
    for (ChemobjP b : bonds) {
        auto *bp = reinterpret_cast<BondP>(b);
        // The atom at the tip of a wedge goes first, so that the stereo code written below counts
        // from the ATID1 atom. Any result other than 1 keeps the stored order.
        int tip = TSwedgeTipAtomIndex(&n.bflags, nullptr, bp);
        ChemobjP first = reinterpret_cast<ChemobjP>(bp->atoms[tip == 1 ? 1 : 0]);
        ChemobjP second = reinterpret_cast<ChemobjP>(bp->atoms[tip == 1 ? 0 : 1]);
        id1 += std::to_string(I(first, n.label)) + " ";
        id2 += std::to_string(I(second, n.label)) + " ";
        ster += std::to_string(TSmdlBondStereoCode(&n.bflags, &n.order, bp)) + " ";
    }
    if (!out(fi, errf, "<ARRAY BUILTIN=\"ATID1\">") || !out(fi, errf, id1) || !out(fi, errf, "</ARRAY>") ||
        !out(fi, errf, "<ARRAY BUILTIN=\"ATID2\">") || !out(fi, errf, id2) || !out(fi, errf, "</ARRAY>") ||
        !TSoutputCmlProp(fi, errf, "ORDER", &n.order, &bonds, -1) || !out(fi, errf, "<ARRAY BUILTIN=\"STER\">") ||
        !out(fi, errf, ster) || !out(fi, errf, "</ARRAY>") || !writeSelected(fi, errf, &ep->b, ep, mp) ||
        !out(fi, errf, "</BONDS>") || !writeSelected(fi, errf, &ep->m, ep, mp))
        return false;
    // Holds one symbol per atom in atom order and is not summed up: two carbons and an oxygen give
    // "C C O".
    std::string stoich;
    for (ChemobjP a : atoms) {
        if (!stoich.empty()) stoich += ' ';
        stoich += escape(shortText(V(a, n.sym)));
    }
    return out(fi, errf, "<FORMULA>") && out(fi, errf, "<XVAR BUILTIN=\"STOICH\">") && out(fi, errf, stoich) &&
           out(fi, errf, "</XVAR>") && out(fi, errf, "</FORMULA>") && out(fi, errf, "</MOL>");
}

// Keeps a value on one line of the file; a null pointer gives an empty text.
std::string lineText(const char *s) {
    std::string t = s ? s : "";
    for (char &c : t)
        if (c == '\n' || c == '\r') c = ' ';
    return t;
}

}  // namespace

KVOR_MODULE_EXPORT int TScheckCml(FileInfo *fi) {
    // The document type line of the early dialect, or an XML document whose first element is a
    // CML root or a molecule.
    bool xmldecl = false, first = true;
    // At most 40 lines are looked at. Blank lines count towards them but decide nothing.
    for (int i = 0; i < 40; ++i) {
        int len = 0;
        char *l = TSgetFileCheckLine(&len, fi);
        if (!l) return 0;
        std::string_view s = trim(chomp(l));
        if (s.substr(0, 3) == "\xEF\xBB\xBF") s = trim(s.substr(3));
        if (s.empty()) continue;
        // Looks for a root anywhere in a line, but only on lines after the one with the XML
        // declaration. A root on the declaration's own line is found by the loop below.
        if (xmldecl && (s.find("<molecule") != std::string_view::npos || s.find(":molecule") != std::string_view::npos ||
                        s.find("<cml") != std::string_view::npos))
            return 1;
        if (s.substr(0, 5) == "<?xml") xmldecl = true;
        // The size test has to come first because the view is not zero-terminated at its end and
        // 13 characters are compared.
        if (first && s.size() >= 13 && strncasecmp(s.data(), "<!DOCTYPE CML", 13) == 0) return 1;
        if (first && s[0] != '<') return 0;
        first = false;
        // pass over declarations, comments and document types
        while (!s.empty()) {
            if (s.substr(0, 2) == "<?" || s.substr(0, 2) == "<!") {
                size_t e = s.find('>');
                // A declaration or comment that goes on over several lines has no end here; its
                // remaining lines don't start with a tag as a rule and are passed over in turn.
                if (e == std::string_view::npos) break;
                s = trim(s.substr(e + 1));
                continue;
            }
            if (s[0] != '<') break;
            std::string_view name = s.substr(1);
            size_t e = name.find_first_of(" \t>/");
            name = name.substr(0, e);
            // A namespace prefix is dropped, so "cml:molecule" is recognised like "molecule".
            if (size_t colon = name.find(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
            const std::string n = lower(name);
            if (n == "cml" || n == "molecule" || n == "list") return 1;
            // Without an XML declaration the first element settles the matter. With one, the
            // search goes on, as a molecule may be embedded in another document.
            if (!xmldecl) return 0;
            break;
        }
    }
    return 0;
}

// Skipping parses the record in full and with the same parser as TSreadCml(), so both see the same
// record limits and may be mixed on one file.
KVOR_MODULE_EXPORT int TSskipCml(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    Parser *p = parser(fi);
    if (!p) return 0;
    bool lines = false;
    auto m = nextMolecule(fi, p, fcopy, &lines);
    if (m) {
        fi->status.rc++;
        fi->status.eor = EOR_ENS;
        return 1;
    }
    // nothing further can be read once the document failed: the rest goes too
    int len = 0;
    while (TSgetFileLine(&len, fi)) lines = true;
    fi->status.eof = 1;
    return skipAtEnd(fi, errf, errlev, lines && !p->failed(), 0);
}

// A record that cannot be turned into an ensemble has already left the queue, so the next call
// goes on with the one after it. The record counter moves only on success.
KVOR_MODULE_EXPORT int TSreadCml(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    Parser *p = parser(fi);
    if (!p) return 0;
    bool lines = false;
    auto m = nextMolecule(fi, p, nullptr, &lines);
    if (!m) {
        // A null record has two causes, a refused document or the plain end of the input, and the
        // failure has to be told apart first.
        if (p->failed()) return syntaxError(fi, errf, p->failure);
        fi->status.eor = EOR_DATASET;
        fi->status.eof = 1;
        return TSerror(errf, 26);
    }
    if (!buildEnsemble(fi, errf, ep, *m)) return 0;
    // Needed again after buildEnsemble(), which adds hydrogens after its own call and returns
    // before that call when there are no atoms.
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

// The ensemble is found through the list that holds the object passed in. Required properties are
// obtained first, so a failure there leaves the file untouched.
KVOR_MODULE_EXPORT int TSwriteCml(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    State *st = state(fi);
    if (!st) return 0;
    Needed n;
    PropAccess ident, name;
    TSinitPacs(errf, &n.atype, &n.btype, &n.sym, &n.label, &n.charge, &n.order, &n.molname, &n.bflags, &n.amol, &n.bmol,
               &n.mlabel, &n.xy, &n.xyz, &ident, &name, nullptr);
    if (!TSneed(M_LABEL, ep, 0, errf, &n.mlabel) || !TSneed(A_TYPE, ep, 0, errf, &n.atype) ||
        !TSneed(B_TYPE, ep, 0, errf, &n.btype) || !TSneed(A_SYMBOL, ep, 0, errf, &n.sym) ||
        !TSneed(A_LABEL, ep, 0, errf, &n.label) || !TSneed(A_NOM_CHARGE, ep, 0, errf, &n.charge) ||
        !TSneed(B_ORDER, ep, 0, errf, &n.order) ||
        !TSneed(B_FLAGS, ep, 0, errf, &n.bflags) || !TSneed(A_MOL_NUMBER, ep, 0, errf, &n.amol) ||
        !TSneed(B_MOL_NUMBER, ep, 0, errf, &n.bmol))
        return 0;
    // molecule names are written when there are any: a structure without them is still written
    n.hasMolname = TSneedValid(M_MOLNAME, ep, nullptr, &n.molname) != 0;
    // No error function is passed, since missing coordinates only mean that their arrays are left
    // out.
    n.has2 = TSneedValid(A_XY, ep, nullptr, &n.xy) != 0;
    n.has3 = TSneedValid(A_XYZ, ep, nullptr, &n.xyz) != 0;
    if (cp->control == &ep->m) return writeMolecule(fi, errf, ep, reinterpret_cast<MolP>(cp), n) ? 1 : 0;
    // The string pointer is tested too, so hasIdent and hasName guarantee a text that can be used
    // below.
    const bool hasIdent = TSneedValid(E_IDENT, ep, nullptr, &ident) && V(ep, ident).s;
    const bool hasName = TSneedValid(E_NAME, ep, nullptr, &name) && V(ep, name).s;
    if (!st->wroteHeader) {
        // the XML declaration and a system identifier make the document well-formed XML
        if (!out(fi, errf, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>") ||
            !out(fi, errf, "<!DOCTYPE CML PUBLIC \"-//CML//DTD CML//EN\" \"cml.dtd\">") || !out(fi, errf, "<CML>"))
            return 0;
    }
    // Line breaks are replaced before escaping, so the CONTENT attribute stays on one line.
    auto meta = [&](const std::string &key, const std::string &value) {
        return out(fi, errf, "<META NAME=\"DC:" + escape(key) + "\" CONTENT=\"" + escape(lineText(value.c_str())) + "\"/>");
    };
    char date[64];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M", &tmv);
    if (!meta("title", hasIdent ? V(ep, ident).s : "chemical structure data") ||
        !meta("creator", mdata.fullusername ? mdata.fullusername : "") || !meta("date", date))
        return 0;
    // The definition is looked up by name at run time and used only if it exists and is a
    // dictionary. Each entry then becomes one META element.
    if (PropStaticP mps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_METADATA"), 0)) {
        PropAccess md;
        TSinitPac(&md, errf);
        if (mps->pvtype == P_DICTIONARY && TSneedValidPS(mps, ep, nullptr, &md)) {
            int pos = 0;
            PropValue v{};
            while (const char *key = TSiterateDictionary(&V(ep, md).di, &pos, &v))
                if (!meta(key, v.s ? v.s : "")) return 0;
        }
    }
    const char *title = hasIdent ? V(ep, ident).s : hasName ? V(ep, name).s : "???";
    // This outer MOL encloses those of the molecules. When the file is read back, moldepth makes
    // the whole ensemble a single record.
    if (!out(fi, errf, "<MOL TITLE=\"" + escape(lineText(title)) + "\" CONVENTION=\"TAVRIX ENSEMBLE\">")) return 0;
    if (hasIdent && !TSoutputCmlXvarPval(fi, errf, nullptr, "TAVRIX", "E_IDENT", nullptr, V(ep, ident).s)) return 0;
    if (hasName && !TSoutputCmlXvarPval(fi, errf, nullptr, "TAVRIX", "E_NAME", nullptr, V(ep, name).s)) return 0;
    for (ChemobjP m = ep->m.first; m; m = m->next)
        if (!writeMolecule(fi, errf, ep, reinterpret_cast<MolP>(m), n)) return 0;
    if (!writeSelected(fi, errf, &ep->e, ep, nullptr) || !out(fi, errf, "</MOL>")) return 0;
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

// Uses auxdata directly instead of state(), so that closing a file to which nothing was written
// does not create a state.
KVOR_MODULE_EXPORT int TScloseCml(FileInfo *fi, ErrorFuncP errf, WriteHint *) {
    if (!fi || !fi->writable) return 1;
    State *st = static_cast<State *>(fi->auxdata);
    if (!st || !st->wroteHeader) return 1;
    // Cleared before the end tag is written, so a second call does not write another one.
    st->wroteHeader = false;
    return TSwriteFileLine("</CML>\n", fi, 1, errf);
}

// The const_casts are there because the table has plain char pointers. The texts are literals and
// must not be written to.
KVOR_MODULE_EXPORT FileTab cml_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("CML", "1.0", 897004800, 119, "`Chemical Markup Language' file format extension"),
    .official = const_cast<char *>("F_CML"),
    .recog = const_cast<char *>("cml"),
    .mimetype = const_cast<char *>("chemical/x-cml"),
    .suftyp = {{const_cast<char *>("cml"), FILE_MOLECULE}},
    .skip_function = TSskipCml,
    .read_record_function = TSreadCml,
    .write_record_function = TSwriteCml,
    .check_function = TScheckCml,
    .close_function = TScloseCml,
    .flags = FFLAG_MARKPROPS,
};
