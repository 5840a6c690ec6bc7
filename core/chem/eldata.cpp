/* The element table: per-element facts for H (1) to Lr (103), the subshell capacities, and the
 * computation function that copies table columns into atom properties. */
#include <cstring>

#include "chem/tselement.h"
#include "objects/tsobjects.h"
#include "props/tsprops.h"

extern "C" {

/* Row z-1 holds element z; the end record has every field zero or null. The column alpha is
 * filled at start-up with the element's place in formula order. */
ElementData eldata[] = {
    {"H", 1, 1, 1, 1, 0, 1.0079, 1.2, 0.32, "paleturquoise1", "1", 0, 0},
    {"He", 2, 18, 1, 2, 0, 4.0026, 1.4, 0.31, "pink", "0", 0, 0},
    {"Li", 3, 1, 2, 1, 1, 6.941, 1.82, 1.23, "sienna1", "1", 0, 0},
    {"Be", 4, 2, 2, 2, 1, 9.01218, 1.78, 0.89, "thistle", "2", 0, 0},
    {"B", 5, 13, 2, 3, 0, 10.81, 1.74, 0.82, "green", "3", 0, 0},
    {"C", 6, 14, 2, 4, 0, 12.011, 1.7, 0.77, "slategrey", "4", 0, 0},
    {"N", 7, 15, 2, 5, 0, 14.0067, 1.55, 0.75, "deepskyblue", "3", 0, 0},
    {"O", 8, 16, 2, 6, 0, 15.9994, 1.52, 0.73, "red", "2", 0, 0},
    {"F", 9, 17, 2, 7, 0, 18.9984, 1.47, 0.72, "maroon1", "1", 0, 0},
    {"Ne", 10, 18, 2, 8, 0, 20.179, 1.54, 0, "violet", "0", 0, 0},
    {"Na", 11, 1, 3, 1, 1, 22.98977, 2.27, 1.54, "dodgerblue3", "1", 0, 0},
    {"Mg", 12, 2, 3, 2, 1, 24.305, 2.22, 1.36, "forestgreen", "2", 0, 0},
    {"Al", 13, 13, 3, 3, 1, 26.98154, 2.16, 1.18, "azure2", "3", 0, 0},
    {"Si", 14, 14, 3, 4, 0, 28.086, 2.1, 1.16, "goldenrod", "4", 0, 0},
    {"P", 15, 15, 3, 5, 0, 30.97376, 1.9, 1.06, "orange", "3 5", 0, 0},
    {"S", 16, 16, 3, 6, 0, 32.06, 1.8, 1.02, "yellow", "2 4 6", 0, 0},
    {"Cl", 17, 17, 3, 7, 0, 35.453, 1.75, 0.99, "green", "1", 0, 0},
    {"Ar", 18, 18, 3, 8, 0, 39.948, 1.88, 0, "violet", "0", 0, 0},
    {"K", 19, 1, 4, 1, 1, 39.098, 2.75, 2.03, "deeppink", "1", 0, 0},
    {"Ca", 20, 2, 4, 2, 1, 40.08, 2.57, 1.74, "azure2", "2", 0, 0},
    {"Sc", 21, 3, 4, 3, 1, 44.9559, 2.56, 1.44, "azure2", "3", 0, 0},
    {"Ti", 22, 4, 4, 4, 1, 47.9, 2.54, 1.32, "azure2", "4", 0, 0},
    {"V", 23, 5, 4, 5, 1, 50.9414, 2.52, 1.22, "azure2", "", 0, 0},
    {"Cr", 24, 6, 4, 6, 1, 51.996, 2.5, 1.18, "azure2", "", 0, 0},
    {"Mn", 25, 7, 4, 7, 1, 54.938, 2.48, 1.17, "azure2", "", 0, 0},
    {"Fe", 26, 8, 4, 8, 1, 55.847, 2.46, 1.17, "orange", "", 0, 0},
    {"Co", 27, 9, 4, 9, 1, 58.9332, 2.44, 1.16, "azure2", "", 0, 0},
    {"Ni", 28, 10, 4, 10, 1, 58.7, 2.42, 1.15, "azure2", "", 0, 0},
    {"Cu", 29, 11, 4, 11, 1, 63.546, 2.41, 1.17, "azure2", "1 2", 0, 0},
    {"Zn", 30, 12, 4, 2, 1, 65.38, 2.4, 1.25, "azure2", "2", 0, 0},
    {"Ga", 31, 13, 4, 3, 1, 69.72, 2.4, 1.26, "khaki", "3", 0, 0},
    {"Ge", 32, 14, 4, 4, 0, 72.59, 2.1, 1.22, "khaki", "4", 0, 0},
    {"As", 33, 15, 4, 5, 0, 74.9216, 1.85, 1.23, "sienna1", "3 5", 0, 0},
    {"Se", 34, 16, 4, 6, 0, 78.96, 1.9, 1.17, "khaki", "2", 0, 0},
    {"Br", 35, 17, 4, 7, 0, 79.904, 1.85, 1.14, "peru", "1", 0, 0},
    {"Kr", 36, 18, 4, 8, 0, 83.8, 1.98, 1.89, "violet", "0", 0, 0},
    {"Rb", 37, 1, 5, 1, 1, 85.4678, 3.1, 2.16, "magenta", "1", 0, 0},
    {"Sr", 38, 2, 5, 2, 1, 87.62, 2.8, 1.92, "red", "2", 0, 0},
    {"Y", 39, 3, 5, 3, 1, 88.9059, 2.77, 1.62, "azure2", "3", 0, 0},
    {"Zr", 40, 4, 5, 4, 1, 91.22, 2.74, 1.45, "azure2", "", 0, 0},
    {"Nb", 41, 5, 5, 5, 1, 92.9064, 2.71, 1.34, "azure2", "", 0, 0},
    {"Mo", 42, 6, 5, 6, 1, 95.94, 2.68, 1.29, "azure2", "", 0, 0},
    {"Tc", 43, 7, 5, 7, 1, 98.91, 2.65, 0, "azure2", "", 0, 0},
    {"Ru", 44, 8, 5, 8, 1, 101.07, 2.62, 1.24, "gold", "", 0, 0},
    {"Rh", 45, 9, 5, 9, 1, 102.9055, 2.59, 1.25, "gold", "", 0, 0},
    {"Pd", 46, 10, 5, 10, 1, 106.4, 2.56, 1.28, "gold", "", 0, 0},
    {"Ag", 47, 11, 5, 11, 1, 107.868, 2.52, 1.34, "azure2", "1", 0, 0},
    {"Cd", 48, 12, 5, 2, 1, 112.41, 2.51, 1.41, "azure2", "", 0, 0},
    {"In", 49, 13, 5, 3, 1, 114.82, 2.5, 1.5, "azure2", "", 0, 0},
    {"Sn", 50, 14, 5, 4, 1, 118.69, 2.2, 1.4, "azure2", "", 0, 0},
    {"Sb", 51, 15, 5, 5, 0, 121.75, 2.1, 1.41, "azure2", "", 0, 0},
    {"Te", 52, 16, 5, 6, 0, 127.6, 2.06, 1.37, "khaki", "", 0, 0},
    {"I", 53, 17, 5, 7, 0, 126.9045, 1.98, 1.33, "violet", "1", 0, 0},
    {"Xe", 54, 18, 5, 8, 0, 131.3, 2.16, 2.09, "violet", "", 0, 0},
    {"Cs", 55, 1, 6, 1, 1, 132.9054, 2.62, 2.35, "plum2", "1", 0, 0},
    {"Ba", 56, 2, 6, 2, 1, 137.34, 0, 1.98, "chartreuse", "2", 0, 0},
    {"La", 57, 3, 6, 3, 1, 138.9055, 0, 1.69, "turquoise", "", 0, 0},
    {"Ce", 58, 19, 6, 4, 1, 140.12, 0, 1.65, "turquoise", "", 0, 0},
    {"Pr", 59, 19, 6, 4, 1, 140.9077, 0, 1.65, "turquoise", "", 0, 0},
    {"Nd", 60, 19, 6, 4, 1, 144.24, 0, 1.64, "turquoise", "", 0, 0},
    {"Pm", 61, 19, 6, 3, 1, 145.0, 0, 0, "turquoise", "", 0, 0},
    {"Sm", 62, 19, 6, 3, 1, 150.4, 0, 1.66, "turquoise", "", 0, 0},
    {"Eu", 63, 19, 6, 3, 1, 151.96, 0, 1.85, "turquoise", "", 0, 0},
    {"Gd", 64, 19, 6, 3, 1, 157.25, 0, 1.61, "turquoise", "", 0, 0},
    {"Tb", 65, 19, 6, 4, 1, 158.9254, 0, 1.59, "turquoise", "", 0, 0},
    {"Dy", 66, 19, 6, 4, 1, 162.5, 0, 1.59, "turquoise", "", 0, 0},
    {"Ho", 67, 19, 6, 3, 1, 164.9304, 0, 1.58, "turquoise", "", 0, 0},
    {"Er", 68, 19, 6, 3, 1, 167.26, 0, 1.57, "turquoise", "", 0, 0},
    {"Tm", 69, 19, 6, 3, 1, 168.9342, 0, 1.56, "turquoise", "", 0, 0},
    {"Yb", 70, 19, 6, 3, 1, 173.04, 0, 1.7, "turquoise", "", 0, 0},
    {"Lu", 71, 19, 6, 3, 1, 174.97, 0, 1.56, "turquoise", "", 0, 0},
    {"Hf", 72, 4, 6, 4, 1, 178.49, 0, 1.44, "turquoise", "", 0, 0},
    {"Ta", 73, 5, 6, 5, 1, 180.9479, 0, 1.34, "azure2", "", 0, 0},
    {"W", 74, 6, 6, 6, 1, 183.85, 0, 1.3, "azure2", "", 0, 0},
    {"Re", 75, 7, 6, 7, 1, 186.207, 0, 1.28, "gold", "", 0, 0},
    {"Os", 76, 8, 6, 8, 1, 190.2, 0, 1.26, "azure2", "", 0, 0},
    {"Ir", 77, 9, 6, 9, 1, 192.22, 0, 1.26, "gold", "", 0, 0},
    {"Pt", 78, 10, 6, 10, 1, 195.09, 0, 1.29, "gold", "", 0, 0},
    {"Au", 79, 11, 6, 11, 1, 196.9665, 1.37, 1.34, "gold", "", 0, 0},
    {"Hg", 80, 12, 6, 2, 1, 200.59, 0, 1.44, "gainsboro", "2", 0, 0},
    {"Tl", 81, 13, 6, 3, 1, 204.37, 0, 1.55, "pink", "", 0, 0},
    {"Pb", 82, 14, 6, 4, 1, 207.2, 0, 1.54, "azure2", "2 4", 0, 0},
    {"Bi", 83, 15, 6, 5, 1, 208.9804, 2.4, 1.52, "pink", "3 5", 0, 0},
    {"Po", 84, 16, 6, 6, 1, 209.0, 0, 1.53, "pink", "", 0, 0},
    {"At", 85, 17, 6, 7, 1, 210.0, 0, 0, "pink", "", 0, 0},
    {"Rn", 86, 18, 6, 8, 0, 222.0, 0, 0, "violet", "0", 0, 0},
    {"Fr", 87, 1, 7, 1, 1, 0, 0, 0, "plum2", "1", 0, 0},
    {"Ra", 88, 2, 7, 2, 1, 226.0254, 0, 0, "chatreuse", "2", 0, 0},
    {"Ac", 89, 3, 7, 3, 1, 0, 0, 0, "turquoise", "", 0, 0},
    {"Th", 90, 20, 7, 4, 1, 232.0381, 0, 0, "turquoise", "", 0, 0},
    {"Pa", 91, 20, 7, 5, 1, 231.0359, 0, 0, "turquoise", "", 0, 0},
    {"U", 92, 20, 7, 6, 1, 238.029, 0, 0, "turquoise", "", 0, 0},
    {"Np", 93, 20, 7, 7, 1, 237.0482, 0, 0, "turquoise", "", 0, 0},
    {"Pu", 94, 20, 7, 7, 1, 0, 0, 0, "turquoise", "", 0, 0},
    {"Am", 95, 20, 7, 7, 1, 0, 0, 0, "turquoise", "", 0, 0},
    {"Cm", 96, 20, 7, 4, 1, 0, 0, 0, "turquoise", "", 0, 0},
    {"Bk", 97, 20, 7, 4, 1, 0, 0, 0, "turquoise", "", 0, 0},
    {"Cf", 98, 20, 7, 4, 1, 0, 0, 0, "turquoise", "", 0, 0},
    {"Es", 99, 20, 7, 3, 1, 0, 0, 0, "turquoise", "", 0, 0},
    {"Fm", 100, 20, 7, 3, 1, 0, 0, 0, "turquoise", "", 0, 0},
    {"Md", 101, 20, 7, 3, 1, 0, 0, 0, "turquoise", "", 0, 0},
    {"No", 102, 20, 7, 3, 1, 0, 0, 0, "turquoise", "", 0, 0},
    {"Lr", 103, 20, 7, 3, 1, 0, 0, 0, "turquoise", "", 0, 0},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, 0, 0},
};

// Subshell capacities in filling order: 2 for an s, 6 for a p, 10 for a d and 14 for an f
// subshell. The running sum reaches a noble gas at the end of each period: 2 is He, 2+2+6 = 10 is
// Ne, the first five entries give 18 for Ar, eight give 36 for Kr, eleven give 54 for Xe and all
// fifteen give 86 for Rn. Reordering the entries would break these sums, and electrons beyond 86
// have no entry.
int shellelectrons[15] = {2, 2, 6, 2, 6, 2, 10, 6, 2, 10, 6, 2, 14, 10, 6};

// Turns an atomic number into a pointer to its row in the table, without a copy, so the pointer
// stays good for the whole run. The index is z - 1: z = 6 gives eldata[5], carbon. Callers must
// test for null, which is the answer for 0, for negative numbers and for anything above 103.
const ElementData *TSelementRecord(int z) {
    // The upper bound keeps z = 104 from returning the end record with its null strings. It has to
    // change together with the table, and so does the same range test in TSgetTableProp.
    if (z < 1 || z > 103) return nullptr;
    return &eldata[z - 1];
}

/* Fills A_SHELLELECTRONS, A_IUPAC_GROUP, A_PSE_ROW, A_VDW_RADIUS, A_COVALENCY_RADIUS or A_WEIGHT
 * of every atom in scope from its element's row (0 without a row). Error 30 for other properties. */
int TSgetTableProp(PropAccess *pac) {
    // A missing property descriptor gives id 0, which ends in the error return below. The id is
    // checked before anything is requested, so an unsupported property does not set off a
    // computation of A_ELEMENT.
    const int pid = pac->ps ? (int)pac->ps->pid : 0;
    switch (pid) {
        case A_SHELLELECTRONS: case A_IUPAC_GROUP: case A_PSE_ROW:
        case A_VDW_RADIUS: case A_COVALENCY_RADIUS: case A_WEIGHT: break;
        default: return TSerror(pac->errf, 30, "TSgetTableProp", 1);
    }
    EnsP ep = (EnsP)pac->ctl->father;
    PropAccess elpac;
    // The atomic numbers must exist before rows can be looked up. The call also sets elpac, whose
    // slot tells where each atom keeps its number.
    if (!TSneed(A_ELEMENT, ep, 0, pac->errf, &elpac)) return 0;
    // The walk below reads the scope bit of each atom, so the bits are computed first unless the
    // status says they are valid already. Stale bits would make it skip atoms or write to the
    // wrong ones.
    if (!(pac->ctl->propdesc[pac->slot].status & PD_SCOPEVALID) && !TSpacGetScopeBits(pac)) return 0;
    /* A_ISOTOPE is read only when already valid; it is not computed for this. */
    PropAccess isopac;
    // Initialised ahead of the condition, because && stops at the first false term and
    // TSgetPropertyAccess may then not run. The slot in isopac is used only when isotopes is true.
    TSinitPac(&isopac, pac->errf);
    bool isotopes = false;
    // Only the weight depends on the isotope, the property has to be present on the atom list, and
    // its values have to be valid. If one of these fails, the weights come straight from the
    // table.
    if (pid == A_WEIGHT && TSgetPropertyAccess(A_ISOTOPE, &ep->a, nullptr, &isopac) && TSpacIsValid(&isopac))
        isotopes = true;
    const int slot = pac->slot, zslot = elpac.slot;
    // One walk per property, the element's row read in place (TSelementRecord: 1 to 103).
    auto fill = [&](auto take) {
        for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
            // Atoms out of scope keep the value they had.
            if (!(cp->ok[slot] & FILTER_STATUS_SCOPE)) continue;
            const int z = cp->pval[zslot].l;
            // The range test comes before the index is used, since z = 0 would otherwise read
            // eldata[-1]. Such an atom gets a null row, which the functions below turn into 0.
            take(cp, z, z >= 1 && z <= 103 ? &eldata[z - 1] : nullptr, cp->pval[slot]);
        }
    };
    // Integer properties go into v.l, radii and weights into v.d. Readers must use the same
    // member, as get_3dprops does when it takes A_WEIGHT from d.
    switch (pid) {
        case A_SHELLELECTRONS: fill([](ChemobjP, int, const ElementData *el, PropValue &v) { v.l = el ? el->shelle : 0; }); break;
        case A_IUPAC_GROUP: fill([](ChemobjP, int, const ElementData *el, PropValue &v) { v.l = el ? el->group : 0; }); break;
        case A_PSE_ROW: fill([](ChemobjP, int, const ElementData *el, PropValue &v) { v.l = el ? el->row : 0; }); break;
        // A result of 0.0 does not prove that the row is missing, because the table itself holds 0
        // for some radii, Ba among them. TScheckCollisions adds two of these radii to get its
        // contact distance.
        case A_VDW_RADIUS: fill([](ChemobjP, int, const ElementData *el, PropValue &v) { v.d = el ? el->vdw : 0.0; }); break;
        case A_COVALENCY_RADIUS:
            fill([](ChemobjP, int, const ElementData *el, PropValue &v) { v.d = el ? el->covrad : 0.0; });
            break;
        // Only A_WEIGHT arrives here, since the first switch has turned away the ids that have no
        // case.
        default:
            fill([&](ChemobjP cp, int z, const ElementData *el, PropValue &v) {
                double w = el ? el->wght : 0.0;
                if (isotopes && el) {
                    const int iso = cp->pval[isopac.slot].l;
                    // For labelled hydrogen and carbon the mass number itself serves as the
                    // weight: z = 1 with iso = 2 gives 2 instead of 1.0079, and z = 6 with iso =
                    // 13 gives 13 instead of 12.011. Other labels leave the table value, so
                    // nitrogen marked 15 still weighs 14.0067.
                    if (z == 1 && (iso == 2 || iso == 3)) w = iso;
                    else if (z == 6 && (iso == 13 || iso == 14)) w = iso;
                }
                v.d = w;
            });
    }
    // Also the result when no atom was in scope; nothing has been written then.
    return 1;
}

}  // extern "C"
