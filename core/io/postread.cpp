/* The fixed sequence of processing after every successful record read: charges and radicals,
 * hydrogens, nitro groups, the record position, the file properties E_FILE and E_URL, missing
 * coordinates, bond normalisation, Kekule structures, charge distribution, and the product side of
 * a reaction. */
#include <cstring>
#include <string>
#include <vector>

#include "chem/tselement.h"
#include "chem/tslayout.h"
#include "io/fileinternal.h"
#include "io/mdlcommon.h"
#include "io/tsfile.h"
#include "objects/tserror.h"
#include "objects/tsobjects.h"
#include "props/tsprops.h"

extern "C" {
int TScombineCharges(EnsP ep, ErrorFuncP errf);
int TSbalanceCharges(EnsP ep, ErrorFuncP errf);
int TScorrectNitrate(EnsP ep, ErrorFuncP errf);
int TSaddMissing3DCoordinates(EnsP ep, ErrorFuncP errf);
int TSsetBondsComplex(EnsP ep, ErrorFuncP errf, PropAccessP flagpac);
int TSterminalLinkShift(EnsP ep, ErrorFuncP errf);
int TSresolveFirstPeriodMultiDb(EnsP ep, ErrorFuncP errf);
int TSresolveArobonds(PropAccessP flagpac, int zap, int maxlevel);
int TSketonize(EnsP ep, ErrorFuncP errf);
int TSputDoubleBondsInside(EnsP ep, int force, ErrorFuncP errf);
int TShadd(ChemobjP cp, ErrorFuncP errf, int reserve, int normalbondsonly, HAddMode mode, struct PropAccess *bondpac,
           int no2d, int no3d) __attribute__((weak));
int TShstrip(ChemobjP cp, int keepspecial, int onlymarked, ErrorFuncP errf) __attribute__((weak));
int TSrecodeNitro(EnsP ep, ErrorFuncP errf, NitroStyle style) __attribute__((weak));
}

namespace {

// Called after the steps that report a change of charges or bonds, because free electron counts
// worked out before the change no longer fit the atoms.
void freeElectronsChanged(EnsP ep, ErrorFuncP errf) { TStaintedProp(ep, A_FREE_ELECTRONS, 0, errf); }

// Records where the ensemble came from: the compound property E_FILE with its fields, then E_URL
// when the input has a location. It returns false when a property cannot be attached, and the
// caller then gives the record up.
bool setFileProps(FileInfo *fi, EnsP ep, ErrorFuncP errf, unsigned firstrec, long startline) {
    PropAccess pac;
    TSinitPac(&pac, errf);
    TSbackupProperty(E_FILE, ep, nullptr, nullptr);
    if (!TSattachProp(E_FILE, ep, 0, errf, &pac)) return false;
    ChemobjP holder = reinterpret_cast<ChemobjP>(ep);
    // The property values below point into the buffers of these local strings, so both must stay
    // unchanged until their fields have been set. A missing file name or format name becomes an
    // empty string.
    std::string name = kvorfile::withoutCredentials(fi->name ? fi->name : "");
    std::string format = filetab[fi->fmt].official ? filetab[fi->fmt].official : "";
    PropValue v{};
    v.s = name.data();
    TSreplaceCompoundField(&pac, holder, "NAME", &v, 0);
    v = PropValue{};
    v.l = static_cast<int>(firstrec);
    TSreplaceCompoundField(&pac, holder, "FREC", &v, 1);
    // firstrec was taken before the read and the record counter is taken after it, so the counter
    // already names the next record. If the read moved it from 5 to 6, FREC and LREC are both 5.
    v.l = static_cast<int>(fi->status.rc) - 1;
    TSreplaceCompoundField(&pac, holder, "LREC", &v, 1);
    v.l = static_cast<int>(startline + 1);
    TSreplaceCompoundField(&pac, holder, "LINE", &v, 1);
    v = PropValue{};
    v.s = format.data();
    TSreplaceCompoundField(&pac, holder, "FORMAT", &v, 0);
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
    if (fi->wwwdata.fullurl && *fi->wwwdata.fullurl) {
        /* the location is kept without user name and password */
        std::string url = kvorfile::withoutCredentials(fi->wwwdata.fullurl);
        // E_URL is looked up by its name and, if that finds nothing, through the extra
        // definitions. With no definition, or one that is not a string, the location is left out
        // and the record still succeeds.
        PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_URL"), 0);
        if (!ps) ps = kvormdl::extraDefinition("E_URL");
        PropAccess upac;
        TSinitPac(&upac, errf);
        if (ps && ps->pvtype == P_STRING) {
            TSbackupProperty(reinterpret_cast<PropCode>("E_URL"), ep, nullptr, nullptr);
            if (!TSattachPropPS(ps, ep, 0, errf, &upac)) return false;
            PropValue u{};
            u.s = url.data();
            TSreplaceValue(&upac, holder, &u, 0);
            TSpacSetPropStatus(&upac, 1, PROP_ORIGIN_FILE, -1);
        }
    }
    return true;
}

/* Whether the elements, charges, free electrons and bonds of a record can be worked out: a record
 * without them (atoms with no symbols) has nothing for the nitro recoding to look at, and is
 * delivered as read rather than destroyed. */
bool chemistryKnown(EnsP ep) {
    PropAccess pac;
    // Values already present are accepted first and computation is tried second. Both calls get no
    // error function, since a failure here is an answer and not an error of the read.
    for (PropCode p : {(PropCode)A_ELEMENT, (PropCode)A_NOM_CHARGE, (PropCode)A_FREE_ELECTRONS, (PropCode)B_ORDER,
                       (PropCode)B_TYPE}) {
        TSinitPac(&pac, nullptr);
        if (!TSneedValid(p, ep, nullptr, &pac) && !TSneed(p, ep, 0, nullptr, &pac)) return false;
    }
    return true;
}

/* Carbon atoms of aromatic bonds in a record written without its hydrogens hold the electrons of
 * the missing hydrogens among their free electrons, and the resolver takes an even count for an
 * atom that needs no double bond. One electron stays for the double bond each such atom takes; the
 * others are set aside while the bonds are resolved and given back afterwards. */
struct ImplicitHydrogens {
    PropAccess fe{}, el{}, chg{};
    // Atoms with the number of electrons taken from them. The slot in fe is needed again to return
    // them, so setAside and giveBack belong together around the resolver.
    std::vector<std::pair<ChemobjP, int>> aside;

    void setAside(EnsP ep, const PropAccess &aro, ErrorFuncP errf) {
        TSinitPacs(errf, &fe, &el, &chg, nullptr);
        if (!TSneedMulti(ep, errf, (PropCode)A_FREE_ELECTRONS, 0u, &fe, (PropCode)A_ELEMENT, 0u, &el,
                         (PropCode)A_NOM_CHARGE, 0u, &chg, (PropCode)0))
            return;
        for (ChemobjP o = ep->b.first; o; o = o->next) {
            BondP b = reinterpret_cast<BondP>(o);
            // A bond whose value array does not reach the aromaticity slot holds no value there
            // and counts as not aromatic. The size must be tested before the slot is read.
            if (o->pvslot_alloc <= aro.slot || !o->pval[aro.slot].l) continue;
            for (unsigned k = 0; k < b->nbatoms; ++k) {
                ChemobjP a = reinterpret_cast<ChemobjP>(b->atoms[k]);
                const int f = a->pval[fe.slot].l;
                // Neutral carbons with two or more free electrons qualify. With a count of 3, two
                // are set aside and one stays. An atom shared by two aromatic bonds is met again
                // with a count of 1 and skipped, so it is not entered twice.
                if (a->pval[el.slot].l != 6 || a->pval[chg.slot].l != 0 || f < 2) continue;
                aside.emplace_back(a, f - 1);
                a->pval[fe.slot].l = 1;
            }
        }
    }
    void giveBack() {
        // The electrons are added to the present count, not written over it, so that what the
        // resolver did with the remaining one is kept. An atom left at 0 with one set aside ends
        // at 1.
        for (auto &[a, n] : aside) a->pval[fe.slot].l += n;
        aside.clear();
    }
};

bool setRole(EnsP ep, int role, ErrorFuncP errf) {
    ep->status.reaction = static_cast<unsigned>(role) & 7u;
    if (!kvormdl::extraDefinition("E_REACTION_ROLE")) return false;
    PropValue v{};
    v.l = role;
    return TSensProp(reinterpret_cast<PropCode>("E_REACTION_ROLE"), ep, &v, errf, nullptr) != 0;
}

}  // namespace

extern "C" {

int TSpostReadProcessing(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, ControlP target, EnsP *epp, ReactionP rp,
                         unsigned firstrec, long startline) {
    if (!fi || !epp || !*epp) return 0;
    EnsP ep = *epp;
    if (!rh) rh = &fi->readhint;
    const unsigned long fflags = filetab[fi->fmt].flags;
    // The reaction is looked up before the ensemble goes, as the link to it is lost with the
    // ensemble. One passed in as rp belongs to the caller and is left alone; one made for this
    // read is destroyed once no ensemble remains in it.
    auto fail = [&](const char *what) {
        if (what) TStrace(TRACE_FILEIO, "%s", what);
        ReactionP made = !rp && ep->R ? reinterpret_cast<ReactionP>(ep->R->father) : nullptr;
        TSdestroyEns(ep, errf);
        if (made && made->nens == 0) TSdestroyReaction(made, errf, 1);
        *epp = nullptr;
        return 0;
    };
    /* 1 */
    if (fflags & FFLAG_NOCHARGE) TSchargeStrangeRadicals(ep);
    /* 2 */
    PropAccess aropac;
    TSinitPac(&aropac, errf);
    bool aro = TSneedValid(B_ISAROMATIC, ep, nullptr, &aropac) != 0;
    // The lock covers the charge, hydrogen and nitro steps, and the reset in step 7 ends it.
    if (aro) TSlockPropInPac(&aropac);
    /* 3 */
    if ((rh->rflags & READFLAG_CHARGECOMBINE) && TScombineCharges(ep, errf) > 0) freeElectronsChanged(ep, errf);
    /* 4 */
    if (rh->rflags & READFLAG_CHARGEBALANCE) {
        int a = TScorrectNitrate(ep, errf);
        // Both corrections run whatever the first one returns, so the results are kept apart and
        // tested afterwards.
        int b = TSbalanceCharges(ep, errf);
        if (a > 0 || b > 0) {
            freeElectronsChanged(ep, errf);
            TSzapProp(ep, A_VALENCE, 0, 0, 0, errf);
        }
    }
    /* 5 */
    if (rh->haddmode == H_ADDBLIND || rh->haddmode == H_ADD) {
        // A weak function that is not linked in has a null address. The step is then traced and
        // skipped and the record is kept, whereas a linked function that fails costs the record.
        if (!TShadd)
            TStrace(TRACE_FILEIO, "hydrogen addition not available: skipped");
        else if (!TShadd(reinterpret_cast<ChemobjP>(ep), errf, 0, 0, rh->haddmode, aro ? &aropac : nullptr, 0, 0))
            return fail("hydrogen addition failed");
    } else if (rh->haddmode == H_STRIP || rh->haddmode == H_STRIPALL) {
        if (!TShstrip)
            TStrace(TRACE_FILEIO, "hydrogen strip not available: skipped");
        else if (!TShstrip(reinterpret_cast<ChemobjP>(ep), rh->haddmode == H_STRIP, 0, errf))
            return fail("hydrogen strip failed");
    }
    /* 6 */
    if (rh->nitrostyle != NITROSTYLE_IGNORE) {
        if (!TSrecodeNitro)
            TStrace(TRACE_FILEIO, "nitro correction not available: skipped");
        else if (!chemistryKnown(ep))
            TStrace(TRACE_FILEIO, "nitro correction skipped: elements or bonds of the record unknown");
        else if (!TSrecodeNitro(ep, errf, rh->nitrostyle))
            return fail("nitro correction failed");
    }
    /* 7 */
    TSresetAllLocks(ep);
    if (aro) {
        // The steps above may have dropped the property, so it is looked up afresh before it is
        // locked again.
        aro = TSneedValid(B_ISAROMATIC, ep, nullptr, &aropac) != 0;
        if (aro) TSlockPropInPac(&aropac);
    }
    /* 8 */
    TSregisterFile(fi, errf);
    /* 9, 10 */
    if (!setFileProps(fi, ep, errf, firstrec, startline)) return fail(nullptr);
    /* 11 */
    PropAccess xypac, xyzpac;
    TSinitPacs(errf, &xypac, &xyzpac, nullptr);
    // Remembered for step 16, which completes 2D coordinates for records that had them at this
    // point and does not start a set for others.
    const bool have2d = TSneedValid(A_XY, ep, nullptr, &xypac) != 0;
    bool locked3d = false;
    if (TSneedValid(A_XYZ, ep, nullptr, &xyzpac)) {
        TSaddMissing3DCoordinates(ep, errf);
        // Validity is tested again because the completion may have changed the property, and its
        // return value is not used.
        if (TSneedValid(A_XYZ, ep, nullptr, &xyzpac)) {
            TSlockPropInPac(&xyzpac);
            locked3d = true;
        }
    }
    /* 12 */
    if (rh->postprocessing) {
        int a = TSsetBondsComplex(ep, errf, aro ? &aropac : nullptr);
        int b = TSterminalLinkShift(ep, errf);
        int c = TSresolveFirstPeriodMultiDb(ep, errf);
        if (a > 0 || b > 0 || c > 0) {
            TSzapProp(ep, A_VALENCE, 0, 0, 0, errf);
            freeElectronsChanged(ep, errf);
        }
    }
    /* 13 */
    if (aro && !(fflags & FFLAG_KEKULE)) {
        if (TSneedValid(B_ISAROMATIC, ep, nullptr, &aropac)) {
            ImplicitHydrogens implicit;
            implicit.setAside(ep, aropac, errf);
            // The second argument level is tried when the first attempt finds no solution. If both
            // fail the record is still delivered, with a warning.
            if (!TSresolveArobonds(&aropac, 0, 0) && !TSresolveArobonds(&aropac, 0, 1))
                TScustomError(errf, ERRLEV_WARNING, "Aromatic bonds without a Kekule structure read as single bonds");
            implicit.giveBack();
        }
        // This releases all locks, including the one on the 3D coordinates, which is therefore
        // taken again below. The aromaticity flags are dropped because the bonds have now been
        // resolved.
        TSresetAllLocks(ep);
        TSzapProp(ep, B_ISAROMATIC, 0, 0, 0, errf);
        if (locked3d && TSneedValid(A_XYZ, ep, nullptr, &xyzpac)) TSlockPropInPac(&xyzpac);
    }
    /* 14 */
    TSdistributeEnsCharge(ep, nullptr, 1);
    /* 15 */
    if (rh->rflags & READFLAG_KETONIZE) TSketonize(ep, errf);
    /* 16 */
    if (have2d) {
        TSaddMissing2DCoordinates(ep, errf);
        TSputDoubleBondsInside(ep, 0, errf);
    }
    /* 17 */
    if (locked3d && TSneedValid(A_XYZ, ep, nullptr, &xyzpac)) TSunlockPropInPac(&xyzpac);
    TStrace(TRACE_FILEIO, "postprocessing after read ok");
    /* 18 */
    if (rh->readscope == READ_REAC && fi->status.eor <= EOR_ENS && (fflags & FFLAG_CANREACTION) && !rp && ep->R) {
        if (!setRole(ep, 1, errf)) return fail(nullptr);
        TStrace(TRACE_FILEIO, "starting input of reaction products");
        ReactionP reaction = reinterpret_cast<ReactionP>(ep->R->father);
        EnsP product = nullptr;
        // The nested read takes the product through this whole sequence and links it to the same
        // reaction. If it fails, the first ensemble is given up as well.
        if (!TSnextRecord(fi, errf, rh, target, &product, reaction) || !product) return fail(nullptr);
        // Set after the nested read, which leaves its own end state in this field.
        fi->status.eor = EOR_REACTION;
        if (!setRole(product, 2, errf)) return 0;
        TSsetCtlPropsValid(&reaction->r);
        TStrace(TRACE_FILEIO, "reaction input completed");
        *epp = product;
    }
    return 1;
}

}  // extern "C"
