/* JCAMP-DX record writing: one ensemble as one record, a JCAMP-CS structure block (atom and bond
 * lists, charges, radicals, 2D and 3D rasters) followed by one block per spectrum value. */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "io/jcampcommon.h"
#include "io/mdlcommon.h"
#include "objects/tsglobal.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"

using kvormdl::blank;
using kvormdl::lazyEq;
using kvormdl::trim;

namespace {

// Writes an ensemble as one framed text record. TSwriteJCAMPFile resolves the ensemble and hands
// it to Writer, whose run() obtains the needed properties before it outputs anything, then writes
// the header labels, the structure block and the spectra. structure() stores each listed atom's
// number in the atom's scratch field, and the charge, radical and raster lists read it from there,
// so it has to run before them. Each spectrum goes through TSwriteJCAMPSpectrum, which works from
// the named fields of a compound property value and can also be called on its own.
struct Block {
    const char *prop;
    const char *name;
};

/* The spectrum blocks in the order they are written. */
const Block kBlocks[] = {{"E_IRSPECTRUM", "INFRARED SPECTRUM"},    {"E_UVSPECTRUM", "UV/VIS SPECTRUM"},
                         {"E_NMRSPECTRUM", "NMR SPECTRUM"},         {"E_MSSPECTRUM", "MASS SPECTRUM"},
                         {"E_CMSSPECTRUM", "CONTINUOUS MASS SPECTRUM"}, {"E_GC", "GAS CHROMATOGRAPH"},
                         {"E_EPRSPECTRUM", "EPR SPECTRUM"}};

// A null string becomes an empty one, so the result can go straight to a %s format.
const char *text(ChemobjP cp, const PropAccess &pac) {
    const char *s = cp->pval[pac.slot].s;
    return s ? s : "";
}

std::string trimmed(const char *s) { return std::string(trim(s ? s : "")); }

/* A formula with a blank before every non-digit that follows a digit: C6H12O6 gives C6 H12 O6. */
std::string spacedFormula(const char *formula) {
    std::string out;
    for (const char *p = formula ? formula : ""; *p; ++p) {
        // The test looks at the last character already copied, so the digits of a count such as 12
        // stay together and no blank is put in front of the formula.
        if (!out.empty() && isdigit(static_cast<unsigned char>(out.back())) && !isdigit(static_cast<unsigned char>(*p)))
            out += ' ';
        out += *p;
    }
    return out;
}

// Cuts toward zero, so 123.9 gives 123 and -0.5 gives 0. The clamp comes before the cast because
// converting a double outside the int range is undefined; NaN and infinities become 0.
int raster(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

/* Whether the atom's coordinate value differs from the property's default. */
bool placed(PropAccess &pac, ChemobjP cp) {
    PropDescP pd = &pac.ctl->propdesc[pac.slot];
    // The per-object flags tested below count only while both status bits are set. If either is
    // missing, they are brought up to date first.
    if ((pd->status & (PD_NONDEFVALID | PD_NONMAGICVALID)) != (PD_NONDEFVALID | PD_NONMAGICVALID))
        TSpacGetMagicBits(&pac);
    return (cp->ok[pac.slot] & FILTER_STATUS_NONDEF) != 0;
}

// Lives for one write and owns none of its pointers. wh_ and fi_ are used without a null test, so
// the caller has to check them first.
class Writer {
public:
    Writer(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, EnsP ep) : fi_(fi), errf_(errf), wh_(wh), ep_(ep) {}

    // The returns of 0 come before the first output line, so a missing property leaves no partial
    // record behind. Once the title line is out, the record is carried through to its end line.
    int run() {
        PropAccess formula, weight, type, symbol, order, btype, charge, radical, aroring;
        TSinitPacs(errf_, &formula, &weight, &type, &symbol, &order, &btype, &charge, &radical, &aroring, nullptr);
        // The arguments are triples of property, flags and access, and the zero property code ends
        // the list. A new property has to go in before that terminator.
        if (!TSneedMulti(ep_, errf_, (PropCode)E_FORMULA, 0u, &formula, (PropCode)E_WEIGHT, 0u, &weight, (PropCode)A_TYPE,
                         0u, &type, (PropCode)A_SYMBOL, 0u, &symbol, (PropCode)B_ORDER, 0u, &order, (PropCode)B_TYPE, 0u,
                         &btype, (PropCode)A_NOM_CHARGE, 0u, &charge, (PropCode)A_RADICAL, 0u, &radical,
                         (PropCode)B_ARORING_COUNT, 0u, &aroring, (PropCode)0))
            return 0;
        const unsigned flags = wh_->wflags;
        PropAccess xy, xyz;
        TSinitPacs(errf_, &xy, &xyz, nullptr);
        bool have2d = false, have3d = false;
        if (ep_->a.n > 0) {
            // With the write flag set, coordinates are demanded and a failure ends the write.
            // Without it they are used only if they can be had as valid data, and the raster is
            // otherwise left out without an error.
            if (flags & WRITEFLAG_WRITE2D) {
                if (!TSneed(A_XY, ep_, 0, errf_, &xy)) return 0;
                have2d = true;
            } else {
                have2d = TSneedValid(A_XY, ep_, nullptr, &xy) != 0;
            }
            if (flags & WRITEFLAG_WRITE3D) {
                if (!TSneed(A_XYZ, ep_, 0, errf_, &xyz)) return 0;
                have3d = true;
            } else {
                have3d = TSneedValid(A_XYZ, ep_, nullptr, &xyz) != 0;
            }
        }
        // Collected before any output because the number of spectra goes into the BLOCKS label
        // ahead of the blocks themselves.
        std::vector<std::pair<const Block *, PropAccess>> spectra;
        for (const Block &b : kBlocks) {
            PropAccess pac;
            TSinitPac(&pac, nullptr);
            // Properties that are not compound are passed over, since the spectrum writer reads
            // its data from named fields.
            if (TSneedValid(reinterpret_cast<PropCode>(b.prop), ep_, nullptr, &pac) && pac.ps &&
                pac.ps->pvtype == P_COMPOUND)
                spectra.emplace_back(&b, pac);
        }
        // The record number is one less than the file's record counter, so a counter of 1 gives
        // record 0. The same number is used in the start and end lines, and the counter moves on
        // only after the end line.
        const long record = static_cast<long>(fi_->status.rc) - 1;
        const bool atoms = ep_->a.n > 0;
        /* every record is framed, so that it reads back as one record whatever its blocks */
        line("##TITLE=RECORD_START= %5ld", record);
        if (atoms) {
            put("##JCAMP-DX= 4.24");
            // The structure counts as a block: no spectra give 1, and two spectra give 3 together
            // with the LINK type that announces a compound record.
            if (spectra.empty()) {
                put("##BLOCKS= 1");
            } else {
                put("##DATA TYPE= LINK");
                line("##BLOCKS= %d", static_cast<int>(spectra.size()) + 1);
            }
            put("##TITLE= STRUCTURE");
            put("##JCAMP-CS= 3.7");
            put("##BLOCK_ID= 1");
        }
        char now[64];
        // The year has two digits, so 9 March 2024 is written as 24/03/09.
        line("##DATE= %s", strnowtime(now, sizeof now, "%y/%m/%d"));
        line("##TIME= %s", strnowtime(now, sizeof now, "%H:%M:%S"));
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        // An owner stored with the ensemble takes precedence over the full name of the user. If
        // neither is there, the label is left out.
        if (TSneedValid(E_OWNER, ep_, nullptr, &pac))
            line("##OWNER= %s", text(ens(), pac));
        else if (!blank(mdata.fullusername ? mdata.fullusername : ""))
            line("##OWNER= %s", mdata.fullusername);
        // The script name replaces the program name when there is one, but without a program name
        // no origin is written at all.
        if (!blank(mdata.pgm ? mdata.pgm : ""))
            line("##ORIGIN = %s", mdata.script && *mdata.script ? mdata.script : mdata.pgm);
        if (TSneedValid(E_NAME, ep_, nullptr, &pac)) line("##NAMES= %s", trimmed(text(ens(), pac)).c_str());
        if (validText("E_AUTHOR", pac)) line("##AUTHOR= %s", text(ens(), pac));
        if (atoms) line("##MOLFORM= %s", spacedFormula(text(ens(), formula)).c_str());
        if (TSneedValid(E_CAS, ep_, nullptr, &pac)) {
            const std::string cas = trimmed(text(ens(), pac));
            // A number that starts with a question mark after trimming is not written.
            if (cas.empty() || cas[0] != '?') line("##CAS REGISTRY NO= %s", cas.c_str());
        }
        if (validText("E_URL", pac)) line("##$URL= %s", trimmed(text(ens(), pac)).c_str());
        if (atoms) {
            // Has to come before the rasters, which take the atom numbers from the scratch fields
            // it fills.
            structure(type, symbol, btype, order, aroring, charge, radical, weight);
            if (have2d) raster2d(xy);
            if (have3d) raster3d(xyz, have2d);
            put("##END= $$ STRUCTURE");
        }
        // Number 1 belongs to the structure block, so the spectra count from 2, also in a record
        // without atoms.
        int blockno = 2;
        for (auto &[b, spac] : spectra) TSwriteJCAMPSpectrum(fi_, wh_, &spac, b->name, blockno++);
        line("##END=RECORD_END= %5ld", record);
        fi_->status.rc++;
        return 1;
    }

private:
    FileInfo *fi_;
    ErrorFuncP errf_;
    WriteHint *wh_;
    EnsP ep_;

    ChemobjP ens() const { return reinterpret_cast<ChemobjP>(ep_); }
    void put(const char *s) { TSoutputString(fi_, 0, s); }
    template <class... A>
    void line(const char *format, A... args) {
        TSoutputMultiLine(fi_, 0, format, args...);
    }

    /* A string property of the ensemble that may have no definition: 1 when valid. */
    bool validText(const char *name, PropAccess &pac) {
        // Resets the access first because callers pass in one they have used before. The
        // definition is looked up before the value is requested, and the type must be a string
        // because callers read the value through text().
        TSinitPac(&pac, nullptr);
        if (!TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0)) return false;
        return TSneedValid(reinterpret_cast<PropCode>(name), ep_, nullptr, &pac) && pac.ps->pvtype == P_STRING;
    }

    // Writes the weight, the atom and bond lists, then charges and radicals. Each list label goes
    // out with the first entry, so an empty list leaves no label.
    void structure(PropAccess &type, PropAccess &symbol, PropAccess &btype, PropAccess &order, PropAccess &aroring,
                   PropAccess &charge, PropAccess &radical, PropAccess &weight) {
        line("##$MW= %.2f", ens()->pval[weight.slot].d);
        // Zero means "not in the atom list" to the code that follows, so leftovers from earlier
        // uses of the scratch field must go, also on atoms that are skipped below.
        for (ChemobjP cp = ep_->a.first; cp; cp = cp->next) cp->scratch.l = 0;
        long n = 0;
        for (ChemobjP cp = ep_->a.first; cp; cp = cp->next) {
            // Skipped atoms use up no number. If the second of three atoms is not of type 1, the
            // first and third become 1 and 2.
            if (cp->pval[type.slot].l != 1) continue;
            cp->scratch.l = static_cast<int32_t>(++n);
            if (n == 1) {
                put("##ATOMLIST=");
                put("$$ AN AS NH");
            }
            const PropValue &s = cp->pval[symbol.slot];
            // The symbol sits in a fixed array that may be full to its end without a terminator,
            // so the length is bounded by the array size.
            std::string sym(s.ss, strnlen(s.ss, sizeof s.ss));
            // Hydrogen isotopes are listed under the plain element symbol.
            if (lazyEq(sym, "D") || lazyEq(sym, "T")) sym = "H";
            line("%4ld %.8s", n, sym.c_str());
        }
        bool first = true;
        const bool aro = wh_->wflags & WRITEFLAG_WRITEARO;
        for (ChemobjP bc = ep_->b.first; bc; bc = bc->next) {
            BondP bp = reinterpret_cast<BondP>(bc);
            const int o = bc->pval[order.slot].l;
            // Leaves out bonds that are not of type 2, do not have exactly two atoms or have an
            // order outside 1 to 3. The order test also keeps the letter index below within
            // bounds.
            if (bc->pval[btype.slot].l != 2 || bp->nbatoms != 2 || o < 1 || o > 3) continue;
            long a = reinterpret_cast<ChemobjP>(bp->atoms[0])->scratch.l, b = reinterpret_cast<ChemobjP>(bp->atoms[1])->scratch.l;
            // A bond to an atom that is missing from the list would refer to number 0, so it is
            // dropped.
            if (a == 0 || b == 0) continue;
            if (a > b) std::swap(a, b);
            if (first) {
                put("##BONDLIST=");
                put("$$ AN1 AN2 BT");
                first = false;
            }
            // With the aromatic flag, a bond that has a nonzero aromatic ring count gets A in
            // place of its order letter. Otherwise the order picks the letter: 2 gives index 1,
            // which is D.
            if (aro && bc->pval[aroring.slot].l != 0)
                line("%4ld %4ld A", a, b);
            else
                line("%4ld %4ld %c", a, b, "SDT"[o - 1]);
        }
        numberedList("##CHARGE=", charge, false);
        numberedList("##RADICAL=", radical, true);
    }

    // Lists value and atom number for listed atoms with a nonzero value; a charge of -1 on atom 5
    // gives -1 followed by 5. With the last argument set, a 1 is written in place of the stored
    // value, as for radicals.
    void numberedList(const char *label, PropAccess &pac, bool one) {
        bool first = true;
        for (ChemobjP cp = ep_->a.first; cp; cp = cp->next) {
            if (cp->scratch.l == 0 || cp->pval[pac.slot].l == 0) continue;
            if (first) put(label), first = false;
            line("%2d %4d", one ? 1 : static_cast<int>(cp->pval[pac.slot].l), static_cast<int>(cp->scratch.l));
        }
    }

    void raster2d(PropAccess &xy) {
        PropAccess ext, ble;
        TSinitPacs(errf_, &ext, &ble, nullptr);
        // Without the extent or the standard bond length the 2D raster is left out, while the rest
        // of the record is still written.
        if (!TSneed(E_XYEXTENT, ep_, 0, errf_, &ext) || !TSneed(E_STDBLE, ep_, 0, errf_, &ble)) return;
        const FVec &e = ens()->pval[ext.slot].fv;
        if (e.size < 4 || !e.elements) return;
        line("##MAX_RASTER= %d", 10000);
        // The extent holds minimum and maximum of x, then of y.
        const double dx = e.elements[1] - e.elements[0], dy = e.elements[3] - e.elements[2];
        const double stdble = ens()->pval[ble.slot].d;
        // Makes a standard bond 1000 raster units long, a tenth of the raster. A length of 1.5
        // gives a scale of about 666.7; a length that is not positive gives a scale of 1.
        const double s = stdble > 0 ? 10000.0 / (10.0 * stdble) : 1.0;
        // Shrinks the scale on an axis that would run over the raster: a width of 20 at 666.7
        // needs 13333 units, so the x scale drops to 500. The smaller of the two then serves both
        // axes, which keeps the drawing's proportions.
        const double sx = dx * s > 10000.0 ? 10000.0 / dx : s, sy = dy * s > 10000.0 ? 10000.0 / dy : s;
        const double scale = std::min(sx, sy);
        // Centres the drawing: a width of 6 at scale 666.7 fills 4000 units and is moved by 3000.
        const double ox = std::max(0.0, (10000.0 - dx * scale) / 2), oy = std::max(0.0, (10000.0 - dy * scale) / 2);
        put("##XY_RASTER=");
        for (ChemobjP cp = ep_->a.first; cp; cp = cp->next) {
            // Atoms whose coordinates still have the default value get no line, so the raster may
            // hold fewer atoms than the atom list.
            if (cp->scratch.l == 0 || !placed(xy, cp)) continue;
            const FPair &p = cp->pval[xy.slot].fp;
            line("%4ld %5d %5d", static_cast<long>(cp->scratch.l), raster((p.fp_x - e.elements[0]) * scale + ox),
                 raster((p.fp_y - e.elements[2]) * scale + oy));
        }
    }

    void raster3d(PropAccess &xyz, bool after2d) {
        PropAccess ext;
        TSinitPac(&ext, nullptr);
        if (!TSneed(E_XYZEXTENT, ep_, 0, nullptr, &ext)) return;
        const FVec &e = ens()->pval[ext.slot].fv;
        if (e.size < 6 || !e.elements) return;
        // The raster size applies to both rasters, so it is not written here when raster2d was
        // called before.
        if (!after2d) line("##MAX_RASTER= %d", 10000);
        // Starts at infinity and takes the smallest scale of the axes that have an extent. Extents
        // of 4, 8 and 0 allow 2500 and 1250, so 1250 is used; the flat axis is skipped because it
        // would divide by zero.
        float scale = INFINITY;
        double d[3];
        for (int i = 0; i < 3; ++i) {
            d[i] = e.elements[2 * i + 1] - e.elements[2 * i];
            if (d[i] > 0) scale = std::min(scale, static_cast<float>(10000.0 / d[i]));
        }
        // Still infinite when no axis has an extent, as for a single atom. With a scale of 1 such
        // an atom lands in the middle, at 5000 on each axis.
        if (!std::isfinite(scale)) scale = 1.0f;
        double off[3];
        for (int i = 0; i < 3; ++i) off[i] = std::max(0.0, (10000.0 - d[i] * scale) / 2);
        // Dividing raster distances by this factor gives back the original ones, up to rounding.
        line("##XYZ_FACTOR= %.5f", static_cast<double>(scale));
        put("##XYZ_RASTER=");
        for (ChemobjP cp = ep_->a.first; cp; cp = cp->next) {
            if (cp->scratch.l == 0 || !placed(xyz, cp)) continue;
            const FVec &c = cp->pval[xyz.slot].fv;
            // The coordinates are a vector of variable size, so its length is checked before three
            // elements are read.
            if (c.size < 3 || !c.elements) continue;
            int r[3];
            for (int i = 0; i < 3; ++i) r[i] = raster((c.elements[i] - e.elements[2 * i]) * scale + off[i]);
            line("%4ld %5d %5d %5d", static_cast<long>(cp->scratch.l), r[0], r[1], r[2]);
        }
    }
};

}  // namespace

extern "C" {

// Writes one spectrum block and returns the result of the data writer, or 0 if the access does not
// lead to a value. Labels whose field is missing or empty are left out.
int TSwriteJCAMPSpectrum(FileInfo *fi, WriteHint *wh, PropAccessP pac, const char *blockname, int blockno) {
    if (!fi || !pac || !pac->ps || !pac->ctl || !pac->ctl->first || pac->slot < 0) return 0;
    if (!wh) wh = &fi->writehint;
    PropStaticP ps = pac->ps;
    const PropValue &value = pac->ctl->first->pval[pac->slot];
    // Finds a field by name through the property definition; the same index then serves the type
    // table and the value's fields. An unknown name or a value without fields gives null, which
    // the helpers below treat as "not given".
    auto field = [&](const char *name, int *type) -> const PropValue * {
        const int idx = TSgetNamedFieldIndex(ps, name);
        if (idx < 0 || !value.c.fields) return nullptr;
        if (type) *type = ps->cpdinfo.field_types[idx];
        return &value.c.fields[idx];
    };
    auto textField = [&](const char *name, const char *format) {
        int type = 0;
        const PropValue *f = field(name, &type);
        if (!f || type != P_STRING || !f->s || blank(f->s)) return;
        TSoutputMultiLine(fi, 0, format, f->s);
    };
    // Floating types are read from the double member and integer types and dates from the long
    // member of the union. A field that is missing or of another type gives the fallback.
    auto numberField = [&](const char *name, double fallback) {
        int type = 0;
        const PropValue *f = field(name, &type);
        if (!f) return fallback;
        if (type == P_DOUBLE || type == P_FLOAT) return f->d;
        if (type == P_INT || type == P_SHORT || type == P_BYTE || type == P_DATE) return static_cast<double>(f->l);
        return fallback;
    };
    const char *name = blockname ? blockname : "";
    TSoutputString(fi, 0, "##JCAMP-DX= 4.24");
    TSoutputMultiLine(fi, 0, "##TITLE= %s", name);
    TSoutputMultiLine(fi, 0, "##DATA TYPE= %s", name);
    TSoutputMultiLine(fi, 0, "##BLOCK_ID= %d", blockno);
    textField("ORIGIN", "##ORIGIN= %s");
    textField("AUTHOR", "##OWNER= %s");
    textField("SPECTROMETER", "##SPECTROMETER/DATA SYSTEM= %s");
    textField("PARAMETERS", "##INSTRUMENTAL PARAMETERS= %s");
    int type = 0;
    // Each dictionary key becomes a label of its own. The iterator takes a pointer it may write
    // through, so it works on a local copy of the dictionary handle, starting from position -1.
    if (const PropValue *f = field("SPECIFICPARAMS", &type); f && type == P_DICTIONARY) {
        Dictionary dict = f->di;
        int position = -1;
        PropValue v;
        while (const char *key = TSiterateDictionary(&dict, &position, &v))
            TSoutputMultiLine(fi, 0, "##%s= %s", key, v.s ? v.s : "");
    }
    // A date of 0 counts as not given; other values are taken as seconds since the epoch and shown
    // in local time.
    if (const double date = numberField("DATE", 0.0); date != 0.0) {
        const time_t t = static_cast<time_t>(date);
        struct tm tmv;
        char buf[32];
        if (localtime_r(&t, &tmv) && strftime(buf, sizeof buf, "%y/%m/%d", &tmv)) TSoutputMultiLine(fi, 0, "##DATE= %s", buf);
    }
    textField("REFERENCE", "##SOURCE REFERENCE= %s");
    // Values within 1e-7 of zero count as not given, so a field left at 0 writes no label.
    if (const double purity = numberField("PURITY", 0.0); std::fabs(purity) >= 1e-7)
        TSoutputMultiLine(fi, 0, "##$SAMPLE PURITY= %.1f%%", purity);
    textField("SOURCE", "##$SAMPLE SOURCE= %s");
    textField("PROCEDURE", "##SAMPLING PROCEDURE= %s");
    if (const double resolution = numberField("RESOLUTION", 0.0); std::fabs(resolution) >= 1e-7)
        TSoutputMultiLine(fi, 0, "##RESOLUTION= %.1f%%", resolution);
    textField("XUNIT", "##XUNITS= %s");
    textField("YUNIT", "##YUNITS= %s");
    const double first = numberField("FIRSTX", 0.0), last = numberField("LASTX", 0.0);
    // Missing factors default to 1, which leaves the numbers unscaled.
    const double xfactor = numberField("XFACTOR", 1.0), yfactor = numberField("YFACTOR", 1.0);
    std::string base(ps->bio.name ? ps->bio.name : "");
    // Cuts off a qualifier after a slash, so that E_MSSPECTRUM/2 is handled like E_MSSPECTRUM.
    // Without a slash the name stays whole.
    base = base.substr(0, base.find('/'));
    int result;
    // A mass spectrum is written as a peak table from two parallel fields, the other kinds as one
    // vector. The casts are needed because the data writers take pointers to non-const values.
    if (base == "E_MSSPECTRUM") {
        result = TSwriteJcampPeaktable(fi, nullptr, const_cast<PropValueP>(field("MASS", nullptr)),
                                       const_cast<PropValueP>(field("SIGNAL", nullptr)), first, last, xfactor, yfactor);
    } else {
        int vtype = 0;
        const PropValue *spectrum = field("SPECTRUM", &vtype);
        result = TSwriteJcampVector(fi, vtype, nullptr, wh, const_cast<PropValueP>(spectrum), first, last, xfactor,
                                    yfactor);
    }
    // Written even if the data writer reported a failure, so that the block is closed either way.
    TSoutputMultiLine(fi, 0, "##END= $$ %s", name);
    return result;
}

// The object may be other than an ensemble; writtenEnsemble decides which ensemble stands for it,
// and without one nothing is written. A missing hint is replaced by the file's own.
int TSwriteJCAMPFile(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    if (!wh) wh = &fi->writehint;
    EnsP ep = kvormdl::writtenEnsemble(cp);
    if (!ep) return 0;
    Writer writer(fi, errf, wh, ep);
    return writer.run();
}

}  // extern "C"
