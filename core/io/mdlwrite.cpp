/* MDL molfile and SD file writing (V2000), and the MDL stereo, wedge and isotope codecs. */
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "chem/tselement.h"
#include "io/mdlcommon.h"
#include "io/tsmdl.h"
#include "objects/tsglobal.h"
#include "objects/tserror.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"

using namespace kvormdl;

namespace {

// Values of A_TYPE. The code below compares them with == and does not test them as bits, so an
// atom has to hold exactly one of them to be recognised.
constexpr unsigned kTypeNormal = 1, kTypeSearch = 2, kTypeEpair = 4, kTypeSuper = 16, kTypePolymer = 64,
                   kTypeOpen = 256;
constexpr int kMaxCount = 999; /* the widest number a 3-column field holds */

// An unchecked cast: it holds just for objects that begin with the common chemobj layout, as
// atoms, bonds and ensembles are used here.
inline ChemobjP C(void *p) { return reinterpret_cast<ChemobjP>(p); }

void appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a stack buffer first. vsnprintf returns the length it needs without the final zero,
// so a text of 512 characters no longer fits and goes through the string, sized one larger. The
// argument list is used up by the first call and has to be started again. A format error appends
// nothing.
void appendf(std::string &out, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    out.append(big.data(), static_cast<size_t>(n));
}

// The molfile header has a fixed number of lines, so a line break inside the text becomes a blank;
// otherwise the counts line would move down. An empty text is written as one blank.
void headerLine(std::string &out, std::string_view text) {
    std::string_view t = trim(text);
    std::string s(t);
    for (char &c : s)
        if (c == '\n' || c == '\r') c = ' ';
    out += s.empty() ? std::string(" ") : s;
    out += '\n';
}

// A null ps is this code's mark for a property that isn't there; the opt helper in TSwriteMolfile
// sets it. Test this before using slot as an index.
bool valid(PropAccess &pac) { return pac.ps && pac.slot >= 0; }

int ival(PropAccess &pac, void *obj) { return valid(pac) ? C(obj)->pval[pac.slot].l : 0; }

/* The program line's initials and program name. */
std::string programField() {
    // The name is padded on the right to eight, so the result always has ten columns and the time
    // after it starts at the same place: "ab" and "tool" give "ab", "tool" and four blanks.
    char a = ' ', b = ' ';
    if (mdata.user) user_initials(mdata.user, &a, &b);
    if (!a) a = ' ';
    if (!b) b = ' ';
    const char *prog = mdata.pgm ? mdata.pgm : "";
    const char *slash = strrchr(prog, '/');
    if (slash) prog = slash + 1;
    char buf[16];
    snprintf(buf, sizeof buf, "%c%c%-8.8s", a, b, prog);
    return buf;
}

std::string timeField() {
    char buf[16];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(buf, sizeof buf, "%m%d%y%H%M", &tmv);
    return buf;
}

/* The file-output text of a value (through the value type's handler). */
std::string valueText(PropAccess *pac, ChemobjP cp, const char *eol) {
    // The stream's buffer and size are final once it is closed, and the buffer belongs to the
    // caller, hence fclose before the copy and free after it.
    char *mem = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&mem, &size);
    if (!fp) return {};
    int r = TSpropValueToFile(fp, pac, cp, eol, 0, nullptr, 0, -1, nullptr);
    fclose(fp);
    std::string s = mem ? std::string(mem, size) : std::string();
    free(mem);
    // A failed value without any output still fills its place in the data item; output made before
    // a failure is kept as it is.
    if (r < 0 && s.empty()) s = std::string("undefined") + eol;
    return s;
}

// Compares whole words, so "A_XY" in the list does not match the name "A_X". A null list matches
// nothing.
bool inWordList(const char *list, const std::string &name) {
    if (!list) return false;
    std::string l(list);
    const char *seps = " \t\r\n\v,:;";
    size_t i = 0;
    while (i < l.size()) {
        size_t a = l.find_first_not_of(seps, i);
        if (a == std::string::npos) break;
        size_t b = l.find_first_of(seps, a);
        if (l.compare(a, b == std::string::npos ? std::string::npos : b - a, name) == 0) return true;
        i = b == std::string::npos ? l.size() : b;
    }
    return false;
}

// Runs of separators give no empty entries: "E_NAME,, E_IDENT" yields two names. Order and
// duplicates are kept, and a null list gives an empty result.
std::vector<std::string> splitList(const char *list) {
    std::vector<std::string> out;
    if (!list) return out;
    std::string l(list);
    const char *seps = " \t\r\n\v,:;";
    size_t i = 0;
    while (i < l.size()) {
        size_t a = l.find_first_not_of(seps, i);
        if (a == std::string::npos) break;
        size_t b = l.find_first_of(seps, a);
        out.push_back(l.substr(a, b == std::string::npos ? std::string::npos : b - a));
        i = b == std::string::npos ? l.size() : b;
    }
    return out;
}

/* Records that a file written behind its old end (opened for appending) holds already: 0 none,
 * 1 the last one ends with "$$$$", 2 it does not. */
int appendedRecords(FileInfo *fi) {
    // The answer matters just while the position is still at the old end, before this session has
    // written anything. Compressed, special and unnamed files count as having no earlier records.
    if (!fi->writable || fi->startlength <= 0 || fi->fspecial != FSPEC_NORMAL || !fi->name || fi->gzfile || !fi->fp ||
        ftell(fi->fp) != fi->startlength)
        return 0;
    // A second handle is used, so the position of fi->fp stays where the next write needs it.
    FILE *f = fopen(fi->name, "rb");
    if (!f) return 0;
    char tail[32] = {0};
    const long n = std::min<long>(fi->startlength, static_cast<long>(sizeof tail - 1));
    size_t got = fseek(f, -n, SEEK_END) == 0 ? fread(tail, 1, static_cast<size_t>(n), f) : 0;
    fclose(f);
    // At most the last 31 bytes are looked at, without the blanks and line ends around them. A
    // file ending in "M  END" gives 2, one ending in "$$$$" gives 1.
    std::string_view t = trim(std::string_view(tail, got));
    if (t.empty()) return 0;
    return t.size() >= 4 && t.substr(t.size() - 4) == "$$$$" ? 1 : 2;
}

}  // namespace

extern "C" {

// Gives the distance of the isotope's mass number from the reference mass of its element: carbon
// 13 gives 1, chlorine 37 gives 2. Elements not in the table and atoms without an isotope give 0,
// so 0 does not prove that no isotope is set.
int TSisotopeOffset(PropAccess *elpac, PropAccess *isopac, AtomP ap) {
    if (!elpac || !isopac || !ap || !valid(*isopac) || !valid(*elpac)) return 0;
    int iso = C(ap)->pval[isopac->slot].l;
    if (iso == 0) return 0;
    int el = C(ap)->pval[elpac->slot].l;
    int ref;
    switch (el) {
        case 1: ref = 1; break;
        case 2: ref = 4; break;
        case 3: ref = 7; break;
        case 6: ref = 12; break;
        case 7: ref = 14; break;
        case 8: ref = 16; break;
        case 9: ref = 19; break;
        case 17: ref = 35; break;
        case 35: ref = 79; break;
        case 53: ref = 127; break;
        default: return 0;
    }
    return iso - ref;
}

// Maps the signed stereo value to the parity column: 1 stays 1, -1 becomes 2, and other values or
// a missing property give 0.
int TSmdlAtomStereoCode(PropAccess *pac, AtomP ap) {
    if (!pac || !ap || !valid(*pac)) return 0;
    int v = C(ap)->pval[pac->slot].l;
    return v == 1 ? 1 : v == -1 ? 2 : 0;
}

int TSwedgeTipAtomIndex(PropAccess *flagspac, PropAccess *atompac, BondP bp) {
    if (!flagspac || !atompac || !bp || bp->nbatoms != 2 || !valid(*flagspac) || !valid(*atompac)) return 0;
    unsigned f = C(bp)->pval[flagspac->slot].u;
    int i1 = C(bp->atoms[0])->pval[atompac->slot].l, i2 = C(bp->atoms[1])->pval[atompac->slot].l;
    // Flag 64 makes the atom with the lower label the tip, flag 32 the one with the higher label.
    // The result is 1 for atoms[0], 2 for atoms[1], 3 if both flags are set and 0 for neither or
    // for equal labels. Labels 3 and 7 with flag 64 give 1.
    bool high = f & 64, low = f & 32;
    int r = 0;
    if ((i1 < i2 && high) || (i2 < i1 && low)) r += 1;
    if ((i1 < i2 && low) || (i2 < i1 && high)) r += 2;
    return r;
}

int TSmdlBondStereoCode(PropAccess *flagspac, PropAccess *orderpac, BondP bp) {
    if (!flagspac || !orderpac || !bp || !valid(*flagspac) || !valid(*orderpac)) return 0;
    unsigned f = C(bp)->pval[flagspac->slot].u;
    int order = C(bp)->pval[orderpac->slot].l;
    // For a single bond flag 16384 wins and gives 4, either direction. Otherwise 32 or 64 marks a
    // wedge, and 2 or 4 turns it from up, 1, to down, 6.
    if (order == 1) {
        if (f & 16384) return 4;
        if (f & (32 | 64)) return (f & (2 | 4)) ? 6 : 1;
        return 0;
    }
    // A double bond gets 3 when some bond at either of its atoms carries flag 16384, which leaves
    // its cis or trans form open.
    if (order == 2) {
        for (int k = 0; k < bp->nbatoms && k < 2; ++k) {
            AtomP ap = bp->atoms[k];
            for (int j = 0; j < ap->nabonds; ++j)
                if (C(ap->bonds[j])->pval[flagspac->slot].u & 16384) return 3;
        }
    }
    return 0;
}

// Collects the properties, numbers the atoms and bonds to be written, builds the whole record in
// one string and hands it over in a single write. A failure before that write leaves the file
// without any part of the record. The caller's write_end decides on the "$$$$" handling.
int TSwriteMolfile(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    if (!wh) wh = &fi->writehint;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (cp->control->typeinfo && cp == cp->control->father) ep = reinterpret_cast<EnsP>(cp);
    if (!ep) return 0;
    PropAccess typepac, labelpac, btypepac, orderpac, sympac, elpac, chargepac, freelpac, namepac, chiralpac, hcountpac,
        bflagspac, aropac;
    TSinitPacs(errf, &typepac, &labelpac, &btypepac, &orderpac, &sympac, &elpac, &chargepac, &freelpac, &namepac,
               &chiralpac, &hcountpac, &bflagspac, &aropac, nullptr);
    if (!TSneed(A_TYPE, ep, 0, errf, &typepac)) return 0;
    /* the atom types stay as they are while the elements are worked out from the symbols */
    const bool typelocked = typepac.ctl->propdesc[typepac.slot].status & PD_LOCKED;
    // A lock that was there before is left alone here and below. The unlock comes before the test
    // of needed, so that a failed call doesn't leave the types locked.
    if (!typelocked) TSlockPropInPac(&typepac);
    int needed = TSneedMulti(ep, errf, (PropCode)A_LABEL, 0, &labelpac, (PropCode)B_TYPE, 0, &btypepac, (PropCode)B_ORDER, 0,
                             &orderpac, (PropCode)A_SYMBOL, 0, &sympac, (PropCode)A_ELEMENT, 0, &elpac,
                             (PropCode)A_NOM_CHARGE, 0, &chargepac, (PropCode)0);
    if (!typelocked) TSunlockPropInPac(&typepac);
    if (!needed) return 0;
    TSneed(A_FREE_ELECTRONS, ep, PCF_ERRORDEFAULT, nullptr, &freelpac);
    if (!TSneedValid(E_NAME, ep, nullptr, &namepac)) TSneed(E_NAME, ep, PCF_NOFUNCDEFAULT | PCF_ERRORDEFAULT, nullptr, &namepac);
    if (!TSneedValid(E_CHIRAL, ep, nullptr, &chiralpac)) TSneed(E_CHIRAL, ep, PCF_ERRORDEFAULT, nullptr, &chiralpac);
    if (!TSneed(A_HCOUNT, ep, 0, errf, &hcountpac)) return 0;
    if (!TSneed(B_FLAGS, ep, PCF_ALWAYSDEFAULT, errf, &bflagspac)) return 0;
    if (wh->writearobd && !TSneed(B_ISAROMATIC, ep, 0, errf, &aropac)) return 0;
    PropAccess coordpac;
    TSinitPac(&coordpac, errf);
    /* coordinates as they are (2D before 3D), else a 2D drawing; zeros when none can be made */
    if (ep->a.n > 0 && !TSgetFileCoordinates(wh, ep, 2, 0, errf, &coordpac) &&
        !TSgetFileCoordinates(wh, ep, 2, 1, errf, &coordpac))
        TSinitPac(&coordpac, errf);
    // Holds when the coordinates found are A_XYZ. It selects "3D" in the program line, the z
    // column and the layout in which the values are read.
    const bool three = valid(coordpac) && coordpac.ps->pid == A_XYZ;
    PropAccess searchpac, filepac, energypac, isopac, labstereopac, hsearchpac, commentpac, radpac, mappac, identpac,
        ajstpac, superpac, ejstpac, textlabelpac, rsearchpac, rcpac, valencepac;
    TSinitPacs(errf, &searchpac, &filepac, &energypac, &isopac, &labstereopac, &hsearchpac, &commentpac, &radpac, &mappac,
               &identpac, &ajstpac, &superpac, &ejstpac, &textlabelpac, &rsearchpac, &rcpac, &valencepac, nullptr);
    // Optional properties are used if they hold a value already and are not calculated for the
    // output. Clearing ps makes valid() false, so each later use must ask valid() or go through
    // ival().
    auto opt = [&](PropCode p, PropAccess &pac) {
        if (!TSneedValid(p, ep, nullptr, &pac)) pac.ps = nullptr;
    };
    opt(A_SEARCHINFO, searchpac);
    opt(E_FILE, filepac);
    opt(E_ENERGY, energypac);
    opt(A_ISOTOPE, isopac);
    opt(A_LABSTEREO, labstereopac);
    opt(A_HSEARCH, hsearchpac);
    opt(E_COMMENT, commentpac);
    opt(A_RADICAL, radpac);
    opt(A_MAPPING, mappac);
    opt(E_IDENT, identpac);
    opt(A_JSTDATA, ajstpac);
    opt(A_SUPERSTR, superpac);
    opt(E_JSTDATA, ejstpac);
    opt(A_TEXTLABEL, textlabelpac);
    opt(B_RSEARCH, rsearchpac);
    if (TSgetPropDefinition(reinterpret_cast<PropCode>("B_REACTION_CENTER"), 0))
        opt(reinterpret_cast<PropCode>("B_REACTION_CENTER"), rcpac);
    else
        rcpac.ps = nullptr;
    if (valid(ajstpac) && !TSneed(A_VALENCE, ep, 0, errf, &valencepac)) valencepac.ps = nullptr;
    PropAccess ringpac;
    TSinitPac(&ringpac, errf);
    bool ringsNeeded = valid(ajstpac);

    /* numbering */
    TSclearScratchFields(&ep->a);
    // The atom bit marks the atoms that are written, which the choice of bonds below depends on.
    // Bit slots are a shared resource and must be given back.
    int abit = TSreserveBitSlot(&ep->a, 0);
    if (abit < 0) return 0;
    int bbit = TSreserveBitSlot(&ep->b, 0);
    if (bbit < 0) {
        // The guard object doesn't exist yet, so the atom slot has to be released by hand on this
        // path.
        TSreleaseBitSlot(&ep->a, abit);
        return 0;
    }
    // From here on each return, errors included, gives both slots back through the destructor.
    struct Release {
        EnsP ep;
        int a, b;
        ~Release() {
            TSreleaseBitSlot(&ep->a, a);
            TSreleaseBitSlot(&ep->b, b);
        }
    } release{ep, abit, bbit};
    auto listOf = [&](ChemobjP a, std::vector<int> &out) {
        out.clear();
        PropValue *f = compoundField(&searchpac, a, "list");
        if (f && f->iv.elements)
            for (uint32_t i = 0; i < f->iv.size; ++i) out.push_back(f->iv.elements[i]);
    };
    auto searchType = [&](ChemobjP a) {
        PropValue *f = valid(searchpac) ? compoundField(&searchpac, a, "type") : nullptr;
        return f ? f->l : 0;
    };
    std::vector<AtomP> atoms;
    int nchg = 0, nrad = 0, niso = 0, nuns = 0, nlist = 0, naliases = 0;
    auto labelText = [&](ChemobjP a) -> std::string {
        if (!valid(textlabelpac)) return {};
        PropValue *f = compoundField(&textlabelpac, a, "label");
        return f && f->s ? std::string(trim(f->s)) : std::string();
    };
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        unsigned t = a->pval[typepac.slot].u;
        // A super atom is written just when a property that can supply its text is present; atom
        // types not named here are left out, together with their bonds.
        bool write = t == kTypeNormal || t == kTypeSearch || t == kTypeEpair || t == kTypePolymer || t == kTypeOpen ||
                     (t == kTypeSuper && (valid(superpac) || valid(textlabelpac)));
        if (!write) continue;
        atoms.push_back(reinterpret_cast<AtomP>(a));
        // File numbers start at 1 and run without gaps over the written atoms. If the second of
        // three atoms is left out, the others get 1 and 2. Later lines refer to atoms by this
        // scratch value, so it must not be overwritten before the record is built.
        a->scratch.l = static_cast<int>(atoms.size());
        a->bits |= 1u << abit;
        if (t == kTypeNormal) {
            if (a->pval[chargepac.slot].l) ++nchg;
            if (ival(radpac, a)) ++nrad;
            if (ival(isopac, a)) ++niso;
            if (valid(searchpac) && (searchFlags(&searchpac, a) & 4)) ++nuns;
        }
        if (t == kTypeSearch && searchType(a) == 2) ++nlist;
        if (!labelText(a).empty()) ++naliases;
    }
    std::vector<BondP> bonds;
    TSclearScratchFields(&ep->b);
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        BondP bp = reinterpret_cast<BondP>(b);
        unsigned t = b->pval[btypepac.slot].u;
        bool write = false;
        if (bp->nbatoms == 2) {
            /* Every bond between written atoms is written: besides normal bonds the links read from
               the file, and the metal bonds that the processing after a read made complex or
               dative, which the format holds as single bonds. */
            bool both = (C(bp->atoms[0])->bits & (1u << abit)) && (C(bp->atoms[1])->bits & (1u << abit));
            write = both && (t == BTYPE_NORMAL || t == BTYPE_JUST_LINK || t == BTYPE_COMPLEX || t == BTYPE_DATIVE);
        }
        if (!write) continue;
        bonds.push_back(bp);
        b->scratch.l = static_cast<int>(bonds.size());
        b->bits |= 1u << bbit;
    }
    // The count fields have three columns, so a structure of 1000 atoms can't be written; pedantic
    // lowers the limit to 255 and that for atom lists to 30. The test comes before any output.
    const int limit = wh->pedantic ? 255 : kMaxCount;
    if (static_cast<int>(atoms.size()) > limit || static_cast<int>(bonds.size()) > limit || nlist > (wh->pedantic ? 30 : kMaxCount))
        return TSerror(errf, 174);
    int njst = 0;
    if (valid(ejstpac)) njst = static_cast<int>(C(ep)->pval[ejstpac.slot].zv.size);
    // A line of charges, isotopes, radicals or unsaturations takes eight atoms, so the division
    // rounds up: 9 charged atoms need (9+7)/8 = 2 lines. With one alias, which takes two lines,
    // and the "M  END" the sum is 5.
    int nprops = 1 + 2 * naliases + (nuns + 7) / 8 + (nchg + 7) / 8 + (niso + 7) / 8 + (nrad + 7) / 8 + nlist +
                 (valid(ejstpac) ? 1 + njst : 0);
    if (nprops > kMaxCount) nprops = kMaxCount;

    std::string out;
    out.reserve(128 + atoms.size() * 72 + bonds.size() * 24);
    /* A second record makes a molfile an SD file: the record before gets its "$$$$" now, and this
       one and every later one end with it. */
    const bool separated = fi->fmt == FILE_MOLFILE && wh->write_end != WRITE_NO_END;
    // Traced for a new file: the first record ends in "M  END" and sets FILEFLAG_OPENRECORD. The
    // second finds the flag, puts the missing "$$$$" in front of itself, adds its own and clears
    // the flag. From then on rc makes follows true and each record closes itself.
    bool open = (fi->flags & FILEFLAG_OPENRECORD) != 0;
    bool follows = open || fi->status.rc > 1;
    // For the first write to a file opened for appending, the text already there decides. If it
    // ends without "$$$$", open is set and the old record gets closed first.
    if (separated && !follows) {
        const int before = appendedRecords(fi);
        follows = before != 0;
        open = before == 2;
    }
    follows = follows && separated;
    if (separated && open) out += "$$$$\n";
    /* header */
    const char *name = valid(namepac) ? C(ep)->pval[namepac.slot].s : nullptr;
    headerLine(out, name ? name : "");
    {
        // The last field has six columns: the first six characters of the identifier or, without
        // one, the record number from E_FILE aligned to the right.
        std::string reg;
        if (valid(identpac) && C(ep)->pval[identpac.slot].s) {
            reg = std::string(C(ep)->pval[identpac.slot].s).substr(0, 6);
        } else if (valid(filepac)) {
            PropValue *f = compoundField(&filepac, C(ep), "FREC");
            if (f) {
                char b[16];
                snprintf(b, sizeof b, "%6ld", static_cast<long>(f->l));
                reg = b;
            }
        }
        double energy = valid(energypac) ? C(ep)->pval[energypac.slot].d : 0.0;
        // A value that isn't finite would be printed as a word, and one above a million needs more
        // than the 12 columns of its field, so both are written as 0.
        if (!std::isfinite(energy) || std::fabs(energy) > 1e6) energy = 0.0;
        /* the program line keeps its columns: only its end is trimmed */
        std::string l;
        // The columns are 10 for initials and program, 10 for the time, 2 for the dimension, 2 and
        // 10 for scaling, 12 for the energy and up to 6 for the number, 52 in all.
        appendf(l, "%s%10s%2s%2d%10.5f%12.5f%s", programField().c_str(), timeField().c_str(), three ? "3D" : "2D", 0, 0.0,
                energy, reg.c_str());
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out += l.empty() ? std::string(" ") : l;
        out += '\n';
    }
    {
        const char *c = nullptr;
        if (valid(commentpac)) {
            // The header has room for one comment line, so just the first element is used.
            const ZVec &z = C(ep)->pval[commentpac.slot].zv;
            if (z.size > 0 && z.elements) c = z.elements[0];
        }
        headerLine(out, c ? c : "");
    }
    int chiral = 0;
    if (valid(chiralpac)) {
        const IPair &p = C(ep)->pval[chiralpac.slot].ip;
        chiral = (p.ip_x || p.ip_y) ? 1 : 0;
    }
    // Eleven fields of three columns, then the version. The third field counts the atom lists and
    // must agree with the list lines written after the bonds.
    appendf(out, "%3d%3d%3d%3d%3d%3d%3d%3d%3d%3d%3d %5.5s\n", static_cast<int>(atoms.size()), static_cast<int>(bonds.size()),
            nlist, 0, chiral, 0, 0, 0, 0, 0, nprops, "V2000");
    /* atoms */
    if (ringsNeeded && !TSneed(A_RING_COUNT, ep, 0, nullptr, &ringpac)) ringpac.ps = nullptr;
    for (AtomP ap : atoms) {
        ChemobjP a = C(ap);
        double x = 0, y = 0, z = 0;
        // An object may have fewer value slots allocated than the property's slot number; without
        // this test the read would go past the array. The coordinates then stay 0.
        if (valid(coordpac) && coordpac.slot < a->pvslot_alloc) {
            const PropValue &v = a->pval[coordpac.slot];
            if (three) {
                if (v.fv.size >= 3 && v.fv.elements) {
                    x = v.fv.elements[0];
                    y = v.fv.elements[1];
                    z = v.fv.elements[2];
                }
            } else {
                x = v.fp.fp_x;
                y = v.fp.fp_y;
            }
        }
        // The fields are ten columns wide with four decimals: 123456.0000 would take eleven and
        // shift the rest of the line.
        if (!std::isfinite(x) || std::fabs(x) > 99999) x = 0;
        if (!std::isfinite(y) || std::fabs(y) > 99999) y = 0;
        if (!std::isfinite(z) || std::fabs(z) > 99999) z = 0;
        unsigned t = a->pval[typepac.slot].u;
        std::string sym;
        int st = searchType(a);
        if (t == kTypeSearch && (st == 3 || st == 9 || st == 10))
            sym = "Q";
        else if (t == kTypeEpair)
            sym = "Lp";
        else if (t == kTypePolymer)
            sym = " ";
        else if (t == kTypeOpen)
            sym = "*";  /* an open atom: MDL readers take "*" for an atom of any kind */
        else if (t == kTypeSuper) {
            // The symbol takes the first two characters of the super atom's text or, if that is
            // blank, of the label. The full label follows in an "A" line.
            const char *s = valid(superpac) ? a->pval[superpac.slot].s : nullptr;
            if (s && !blank(s))
                sym = std::string(s).substr(0, 2);
            else
                sym = labelText(a).substr(0, 2);
        } else {
            // The symbol is a fixed array and its length is bounded by strnlen, so it may fill the
            // array without a final zero.
            sym = std::string(a->pval[sympac.slot].ss, strnlen(a->pval[sympac.slot].ss, sizeof a->pval[sympac.slot].ss));
            if (t == kTypeSearch && sym == "??") sym = "*";  /* "any atom", as the reader read it */
        }
        // The column is limited to offsets from -3 to 3: carbon 14 gives 2, while iodine 131 gives
        // 4 and is left at 0. The "M  ISO" lines carry the isotope value itself in either case.
        int massdiff = 0;
        if (valid(isopac)) {
            int d = TSisotopeOffset(&elpac, &isopac, ap);
            if (d >= -3 && d <= 3) massdiff = d;
        }
        // The old charge code is 4 minus the charge, so +1 gives 3 and -1 gives 5. A radical value
        // of 2 takes code 4 and hides the charge here; charges beyond 3 stay 0. The "M  CHG" lines
        // hold the charge in all these cases.
        int ccode = 0;
        int c = a->pval[chargepac.slot].l;
        if (ival(radpac, a) == 2)
            ccode = 4;
        else if (c >= -3 && c <= 3 && c != 0)
            ccode = 4 - c;
        int parity = TSmdlAtomStereoCode(&labstereopac, ap);
        int hcode = 0;
        if (valid(hsearchpac)) {
            uint32_t u = a->pval[hsearchpac.slot].u;
            // The lowest set bit is taken as the smallest hydrogen count allowed, and the code is
            // what is missing from the atom's own count, plus one: bit 2 on an atom with 1
            // hydrogen gives 2 - 1 + 1 = 2. __builtin_ctz is undefined for 0, hence the test.
            if (u) {
                int k = __builtin_ctz(u);
                hcode = k - a->pval[hcountpac.slot].l + 1;
                if (hcode < 0) hcode = 0;
            }
        }
        // Bit 1 fills the stereo care column and bit 2 the exact change column; bit 4 comes out
        // later as an "M  UNS" entry.
        int flags = valid(searchpac) ? searchFlags(&searchpac, a) : 0;
        int care = (flags & 1) ? 1 : 0, exact = (flags & 2) ? 1 : 0;
        long mapping = ival(mappac, a);
        if (valid(ajstpac)) {
            const SVec &jv = a->pval[ajstpac.slot].sv;
            int code = jv.size > 0 && jv.elements ? jv.elements[0] : 0;
            int j2 = jv.size > 1 && jv.elements ? jv.elements[1] : 0, j3 = jv.size > 2 && jv.elements ? jv.elements[2] : 0;
            // Any code other than 'r', 'c' or none is replaced by the atom's ring membership, and
            // the two numbers that went with it are dropped.
            if (code != 'r' && code != 'c' && code != 0) {
                code = (valid(ringpac) && a->pval[ringpac.slot].l) ? 'r' : 'c';
                j2 = j3 = 0;
            }
            int valence = 0;
            if (valid(valencepac) && a->pval[elpac.slot].l != 1) valence = a->pval[valencepac.slot].l;
            appendf(out, "%10.4f%10.4f%10.4f %-3.3s%2d%3d%3d%3d%3d%3d%3d%3d%3d%3ld%3d%3d  %c%3d%3d\n", x, y, three ? z : 0.0,
                    sym.c_str(), massdiff, ccode, parity, hcode, care, valence, 0, 0, 0, mapping, 0, exact,
                    code ? code : ' ', j2, j3);
        } else {
            appendf(out, "%10.4f%10.4f%10.4f %-3.3s%2d%3d%3d%3d%3d%3d%3d%3d%3d%3ld%3d%3d\n", x, y, three ? z : 0.0,
                    sym.c_str(), massdiff, ccode, parity, hcode, care, 0, 0, 0, 0, mapping, 0, exact);
        }
    }
    /* bonds */
    for (BondP bp : bonds) {
        ChemobjP b = C(bp);
        long n1 = C(bp->atoms[0])->scratch.l, n2 = C(bp->atoms[1])->scratch.l;
        // A wedge is read as starting at the first atom of the line, so the tip goes first even if
        // its number is higher. Without a clear tip the lower number leads: atoms 5 and 2 are
        // written as 2 5, but stay 5 2 when the tip is 1.
        int tip = TSwedgeTipAtomIndex(&bflagspac, &labelpac, bp);
        long first = n1, second = n2;
        if (tip == 2) {
            first = n2;
            second = n1;
        } else if (tip != 1 && n2 < n1) {
            first = n2;
            second = n1;
        }
        int rs = ival(rsearchpac, b);
        // In the format 1 means ring and 2 means chain, the reverse of the order of the search
        // values 1 and 3.
        long topo = rs == 1 ? 2 : rs == 3 ? 1 : 0;
        long rc = ival(rcpac, b);
        int type, stereo;
        unsigned bt = b->pval[btypepac.slot].u;
        // The order of the tests matters: aromatic output and query types win over the stored
        // order and drop the stereo code. Search values 8, 9 and 10 become the bond types 5, 6 and
        // 7 and also clear the topology.
        if (wh->writearobd && bt == BTYPE_NORMAL && valid(aropac) && b->pval[aropac.slot].l) {
            type = 4;
            stereo = 0;
        } else if (rs == 4) {
            type = 4;
            stereo = 0;
        } else if (rs >= 8 && rs <= 10) {
            type = rs - 3;
            stereo = 0;
            topo = 0;
        } else if (bt == BTYPE_COMPLEX || bt == BTYPE_DATIVE) {
            type = 1;
            stereo = 0;
        } else {
            // A plain link has no order of its own and is written as type 0.
            type = bt == BTYPE_NORMAL ? b->pval[orderpac.slot].l : 0;
            stereo = TSmdlBondStereoCode(&bflagspac, &orderpac, bp);
        }
        appendf(out, "%3ld%3ld%3d%3d  0%3ld%3ld\n", first, second, type, stereo, topo, rc);
    }
    std::vector<int> list;
    for (AtomP ap : atoms) {
        ChemobjP a = C(ap);
        if (a->pval[typepac.slot].u != kTypeSearch || searchType(a) != 2) continue;
        listOf(a, list);
        // A list line holds at most five elements. The sign of the first entry speaks for the
        // whole list, a negative one meaning "not these": entries -7 and -8 on atom 3 give T, the
        // count 2, then 7 and 8.
        int n = std::min<int>(static_cast<int>(list.size()), 5);
        appendf(out, "%3ld %c    %1u", static_cast<long>(a->scratch.l), !list.empty() && list[0] < 0 ? 'T' : 'F',
                static_cast<unsigned>(n));
        for (int i = 0; i < n; ++i) appendf(out, " %3d", std::abs(list[static_cast<size_t>(i)]));
        out += '\n';
    }
    // The number in the "SKP" line tells a reader how many lines to pass over, so a null string
    // still has to produce an empty line. jst_reversal moves the block from before the aliases to
    // after the property lines; it is written once either way.
    auto jstBlock = [&]() {
        const ZVec &z = C(ep)->pval[ejstpac.slot].zv;
        appendf(out, "S  SKP%3ld\n", static_cast<long>(z.size));
        for (uint32_t i = 0; i < z.size; ++i) {
            out += z.elements && z.elements[i] ? z.elements[i] : "";
            out += '\n';
        }
    };
    if (valid(ejstpac) && !fi->jst_reversal) jstBlock();
    for (AtomP ap : atoms) {
        std::string lt = labelText(C(ap));
        if (lt.empty()) continue;
        appendf(out, "A  %03ld\n", static_cast<long>(C(ap)->scratch.l));
        out += lt + "\n";
    }
    // Collects the atoms with a value other than 0 and writes them as pairs of atom number and
    // value, eight to a line: ten charged atoms give one line with 8 pairs and one with 2. Without
    // entries no line is written.
    auto counted = [&](const char *tag, auto value) {
        std::vector<std::pair<long, long>> entries;
        for (AtomP ap : atoms) {
            long v = value(C(ap));
            if (v) entries.push_back({C(ap)->scratch.l, v});
        }
        for (size_t i = 0; i < entries.size(); i += 8) {
            size_t n = std::min<size_t>(8, entries.size() - i);
            appendf(out, "%s%3ld", tag, static_cast<long>(n));
            for (size_t k = 0; k < n; ++k) appendf(out, " %3ld %3ld", entries[i + k].first, entries[i + k].second);
            out += '\n';
        }
    };
    counted("M  CHG", [&](ChemobjP a) -> long { return a->pval[chargepac.slot].l; });
    if (valid(radpac)) counted("M  RAD", [&](ChemobjP a) -> long { return a->pval[radpac.slot].l; });
    if (valid(isopac)) counted("M  ISO", [&](ChemobjP a) -> long { return a->pval[isopac.slot].l; });
    for (AtomP ap : atoms) {
        ChemobjP a = C(ap);
        if (a->pval[typepac.slot].u != kTypeSearch || searchType(a) != 2) continue;
        listOf(a, list);
        int n = std::min<int>(static_cast<int>(list.size()), 5);
        // Repeats the list with element symbols in place of numbers, each in four columns. An
        // element without a record leaves four blanks, so the later entries keep their place.
        appendf(out, "M  ALS%4ld%3u %c ", static_cast<long>(a->scratch.l), static_cast<unsigned>(n),
                !list.empty() && list[0] < 0 ? 'T' : 'F');
        for (int i = 0; i < n; ++i) {
            char sym[8] = "";
            int el = std::abs(list[static_cast<size_t>(i)]);
            const ElementData *ed = TSelementRecord(el);
            const char *s = ed ? ed->symbol : nullptr;
            snprintf(sym, sizeof sym, "%s", s ? s : "");
            appendf(out, "%-4s", sym);
        }
        out += '\n';
    }
    if (valid(searchpac)) counted("M  UNS", [&](ChemobjP a) -> long { return (searchFlags(&searchpac, a) & 4) ? 1 : 0; });
    if (valid(ejstpac) && fi->jst_reversal) jstBlock();
    out += "M  END\n";
    /* data items */
    bool items = false;
    const char *eol = wh->eolchars && *wh->eolchars ? wh->eolchars : "\n";
    if (valid(ejstpac)) {
        PropAccess jpac;
        TSinitPac(&jpac, errf);
        if (TSneedValid(reinterpret_cast<PropCode>("E_*JICST_ID*"), ep, nullptr, &jpac)) {
            const char *on = jpac.ps->porigname && !blank(jpac.ps->porigname) ? jpac.ps->porigname : "JICST_ID";
            appendf(out, "> <%s>\n", on);
            out += valueText(&jpac, C(ep), "\n");
            out += "\n";
        }
    }
    if (wh->positive_list && *wh->positive_list) {
        // Set as soon as a list is given, even if none of its names yields a value; the record
        // then ends with "$$$$" unless write_end forbids it.
        items = true;
        for (const std::string &pname : splitList(wh->positive_list)) {
            if (inWordList(wh->negative_list, pname)) continue;
            PropAccess pac;
            TSinitPac(&pac, nullptr);
            PropCode code = reinterpret_cast<PropCode>(pname.c_str());
            // Calculation is tried just when compute is set; failing that, a value already present
            // is used. A name that gives neither is passed over without an error.
            bool ok = wh->compute && TSneed(code, ep, 0, nullptr, &pac);
            if (!ok) {
                TSinitPac(&pac, nullptr);
                ok = TSneedValid(code, ep, nullptr, &pac);
            }
            if (!ok || !pac.ps) continue;
            PropAttachment cls = pac.ps->pattach;
            // Values of these classes don't belong to a single ensemble. Those attached to the
            // reaction are written by TSwriteRDFile.
            if (cls == P_REACTION || cls == P_DATASET || cls == P_FILEDATA) continue;
            // With 3D output these coordinates are in the atom block already.
            if (pac.ps->pid == A_XYZ && three) continue;
            const char *on = pac.ps->porigname && !blank(pac.ps->porigname) ? pac.ps->porigname : pac.ps->bio.name;
            appendf(out, "> <%s>\n", on);
            auto one = [&](ChemobjP obj) { out += valueText(&pac, obj, eol); };
            // Atom and bond values follow the order of the blocks above and leave out what was not
            // written, so the nth value belongs to the nth atom or bond line.
            if (cls == P_ENS) {
                one(C(ep));
            } else if (cls == P_ATOM) {
                for (AtomP ap : atoms) one(C(ap));
            } else if (cls == P_BOND) {
                for (BondP bp : bonds) one(C(bp));
            } else if (cls == P_MOL || cls == P_RING) {
                for (ChemobjP o = pac.ctl ? pac.ctl->first : nullptr; o; o = o->next) one(o);
            }
            // A blank line ends each data item in an SD file; without it the next header would be
            // read as part of the value.
            out += "\n";
        }
    }
    const bool ended = ((items || valid(ejstpac)) && wh->write_end != WRITE_NO_END) || follows;
    if (ended) out += "$$$$\n";
    if (!TSwriteFileLine(out.c_str(), fi, 0, errf)) return TSerror(errf, 39, fi->status.lc, static_cast<long>(fi->status.rc));
    // Set after the write has succeeded, for the next call to find. A molfile that stays alone
    // thus never gets a "$$$$", as a single one should not.
    if (separated && !ended)
        fi->flags |= FILEFLAG_OPENRECORD;
    else
        fi->flags &= ~static_cast<unsigned>(FILEFLAG_OPENRECORD);
    if (!fi->gzfile && fi->fp && ferror(fi->fp)) return TSerror(errf, 39, fi->status.lc, static_cast<long>(fi->status.rc));
    fi->status.rc++;
    return 1;
}

}  // extern "C"
