/* Substructure search: the backtracking matcher that maps a query structure onto a target sphere
 * by sphere, its matching criteria for atoms, bonds and stereo descriptors, the fast search for
 * unbranched chains, and prepared patterns (a query decoded once, from SMILES or SMARTS, and
 * searched in many targets). */
#ifndef KVOR_TSSEARCH_H
#define KVOR_TSSEARCH_H

#include "objects/tserror.h"
#include "objects/tsobjects.h"
#include "props/tsprops.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Match modes (keyword list SS_MODE_KEYWORDS). */
typedef enum {
    MATCH_FIRST = 0,     /* stop at the first match */
    MATCH_ALL = 1,       /* every mapping with its own list of target atoms in query order */
    MATCH_DISTINCT = 2,  /* every mapping onto its own set of target atoms */
    MATCH_HDISTINCT = 3, /* as distinct, hydrogen target atoms left out of the set */
    MATCH_TDISTINCT = 4  /* as distinct, terminal target atoms left out of the set */
} SubstructureMatchMode;
#define SS_MODE_KEYWORDS "first:all:distinct,sym:hdistinct:tdistinct"

/* The flags word of a search. */
#define SS_OVERLAP            0x1    /* query fragments may share target atoms */
#define SS_CHARGE             0x2    /* equal A_NOM_CHARGE */
#define SS_STEREO             0x4    /* label stereo descriptors compared */
#define SS_BONDORDER          0x8    /* bond orders compared */
#define SS_ACYCLIC_ATOMS      0x10   /* target atoms in no ring */
#define SS_ACYCLIC_BONDS      0x20   /* target bonds in no ring */
#define SS_ATOMMAP            0x40   /* for the caller's callback: report atom pairs */
#define SS_BONDMAP            0x80   /* for the caller's callback: report bond pairs */
#define SS_NOSINGLEONARO      0x100  /* a non-aromatic query single bond never matches an aromatic bond */
#define SS_NODOUBLEONARO      0x200  /* the same for a query double bond */
#define SS_ISOTOPE            0x400  /* isotopes compared where the query gives one */
#define SS_BONDHIGHLIGHT      0x800  /* first match: B_FLAGS highlight on the matched target bonds */
#define SS_CLEARBONDHIGHLIGHT 0x1000 /* ... after clearing it on every target bond */
#define SS_ATOMHIGHLIGHT      0x2000 /* first match: A_FLAGS highlight on the matched target atoms */
#define SS_CLEARATOMHIGHLIGHT 0x4000 /* ... after clearing it on every target atom */
#define SS_BFLAG_HIGHLIGHT    0x2000000u
#define SS_AFLAG_HIGHLIGHT    0x800000u

#define SS_SPHERE_MAX   20   /* query sphere bonds and target candidate bonds per level */
#define SS_MAX_QUERY    4096 /* query item atoms; a larger query is too large */

/* One sphere expansion: query sphere bonds and their atoms, target candidate bonds and their
 * atoms, and the current injective assignment of query positions to candidates. */
typedef struct SphereMapping {
    int n;                                  /* query sphere bonds */
    int m;                                  /* target candidate bonds */
    struct kvor_atom *qatoms[SS_SPHERE_MAX];
    struct kvor_atom *tatoms[SS_SPHERE_MAX];
    struct kvor_bond *qbonds[SS_SPHERE_MAX];
    struct kvor_bond *tbonds[SS_SPHERE_MAX];
    int assign[SS_SPHERE_MAX];              /* candidate index of each query position */
    int used[SS_SPHERE_MAX];                /* candidate taken */
    int closure[SS_SPHERE_MAX];             /* query sphere atom mapped before (a ring closure) */
    long generated;                         /* assignments generated since initialisation */
    int registered;                         /* some assignment of this level was registered */
} SphereMapping;

typedef void (*SSMatchCallback)(void *cbdata);

struct SSPattern;
struct SSExtension;

/* The state of one search. The access records are those of the target (t...) and of the query
 * (q...); the q_has... flags say which search properties the query carries. */
typedef struct MatchControl {
    EnsP tens;
    PropAccess t_type, t_element, t_charge, t_btype, t_border, t_aroring, t_baroring, t_ring, t_bring,
        t_searchinfo, t_hcount, t_valence, t_neighbors, t_labstereo, t_blabstereo, t_label, t_allene, t_termdist,
        t_isotope;
    int t_has_searchinfo, t_has_isotope;
    int t_itembit, t_itembondbit, t_mappedbit;
    int exclbit;
    AtomP anchor;
    EnsP qens;
    PropAccess q_type, q_element, q_charge, q_btype, q_border, q_aroring, q_baroring, q_ring, q_bring, q_rsearch,
        q_brsearch, q_bsearch, q_searchinfo, q_hsearch, q_lsearch, q_vsearch, q_labstereo, q_blabstereo, q_label,
        q_allene, q_molnumber, q_natoms, q_isotope;
    int q_has_searchinfo, q_has_rsearch, q_has_brsearch, q_has_bsearch, q_has_lsearch, q_has_hsearch,
        q_has_vsearch, q_has_labstereo, q_has_blabstereo, q_has_isotope;
    int q_itembit, q_itembondbit, q_mappedbit, q_mappedbondbit;
    int nitems;         /* query item atoms to map */
    int nmapped;        /* query atoms mapped so far */
    BondP searchnot;    /* first query bond of type search-not (chained through scratch fields) */
    AtomP *queue;       /* expansion queue, one slot per query item atom */
    const char *command;
    SSMatchCallback callback;
    void *cbdata;
    int mode;           /* SubstructureMatchMode */
    int flags;
    long count;         /* matches counted */
    long limit;
    int fuzz;
    long stored_alloc;  /* capacity of stored */
    long nstored;
    long **stored;      /* stored target-label lists; each starts with its length */
    /* Working state of this implementation. */
    ErrorFuncP errf;
    int interrupted;              /* the interrupt flag stopped the search */
    int depth;                    /* recursion level under way */
    int t_allitems;               /* the target item is its whole ensemble: no item bits are read */
    uint32_t stamp;               /* this search's mark in the target's scratch fields (below) */
    struct SSExtension *ext;      /* SMARTS expressions of the query, per-search caches */
} MatchControl;

/* ---- The search ---- */

/* Searches the query item in the target item (ensembles, molecules, atoms, bonds or atom sets).
 * anchor: a target atom the query's first atom must map onto, or null; exclbit: a tag bit of the
 * target's atom list whose atoms are never reached through a bond, or -1; command: a Tcl command
 * prefix run per match (a failing run rejects the match), or null; callback: called per counted
 * match with cbdata while the query's scratch fields hold the partners. The number of matches
 * counted (1 or 0 in mode first); 1 for a query without atoms; 0 for an empty target, a query
 * too large, a missing property or no free scratch bit; -1 when the interrupt flag was set when
 * the search began. */
int TSmatchSS(ChemobjP target, ChemobjP query, AtomP anchor, int exclbit, int flags, int mode, long limit, int fuzz,
              ErrorFuncP errf, const char *command, SSMatchCallback callback, void *cbdata);
/* Fast search of an unbranched chain (the query's atoms in list order) in the target: 1 when it
 * occurs, else 0; 1 for an empty query. */
int TSmatchLinearSS(EnsP target, EnsP query, int flags, ErrorFuncP errf);
/* One level of the search (null tatom: choose start atoms for qatom). > 0 after success, 0 after
 * failure, -1 when the queue is exhausted without new work or the search was interrupted. */
int TSmatchSphere(AtomP tatom, AtomP qatom, MatchControl *ctl, int fragment, int remaining, int readpos,
                  int writepos);
int TScheckBondAbsence(MatchControl *ctl);
void TSinitMapping(SphereMapping *mapping);
int TSgenerateNextMapping(SphereMapping *mapping);
int TSaccelerateHydrogenMappings(SphereMapping *mapping, SphereMapping *previous, MatchControl *ctl);
void TSregisterAtomMatch(AtomP tatom, AtomP qatom, MatchControl *ctl, int fragment);
void TSunregisterAtomMatch(AtomP tatom, AtomP qatom, MatchControl *ctl, int fragment);
void TSregisterBondMatch(BondP tbond, BondP qbond, MatchControl *ctl, int fragment);
void TSunregisterBondMatch(BondP tbond, BondP qbond, MatchControl *ctl, int fragment);
int TSprocessFullMatch(MatchControl *ctl);
void TSprintMatch(MatchControl *ctl, int readpos, int writepos);
/* Atoms of an item: ensemble, molecule (M_NATOMS), atom 1, bond and atom sets their atom count; -1
 * for other classes. */
long TSitemAtomCount(ChemobjP item);
/* Reserves a bit of the item's atom list and sets it on the item's atoms (their number through
 * count); the bit, or -1. */
int TSmarkItemAtoms(ChemobjP item, long *count);
int TScountItemBonds(PropAccess *btypeacc, int atombit, unsigned int typemask, int bondbit);
AtomP TSfindStrangeAtom(EnsP ep, int inbit, int outbit);
long TSatomMolSize(MatchControl *ctl, AtomP qatom);
int TSqsortCompareLong(const void *a, const void *b);
int TSextendLinearSSMatch(AtomP tatom, AtomP qatom, AtomP tprev, MatchControl *ctl);

/* ---- Matching criteria ---- */

int TSatomMatch(AtomP tatom, AtomP qatom, MatchControl *ctl);
int TSbondMatch(BondP tbond, BondP qbond, MatchControl *ctl);
int TSextendedAtomCheck(AtomP tatom, AtomP qatom, MatchControl *ctl);
int TSmatchAtomList(PropAccess *elemacc, AtomP elematom, PropAccess *infoacc, AtomP infoatom);
int TSmatchStereoAtom(MatchControl *ctl, SphereMapping *mapping, AtomP tatom, AtomP qatom);
int TSmatchStereoBond(MatchControl *ctl, SphereMapping *mapping, AtomP qatom, AtomP qpartner, AtomP tatom,
                      AtomP tpartner);
int TScheckAllenicSystems(MatchControl *ctl);

/* ---- Prepared patterns ---- */

/* How the text of a pattern is read. */
#define SS_TEXT_AUTO   0 /* as SMILES when it is written in SMILES notation only, else as SMARTS */
#define SS_TEXT_SMILES 1
#define SS_TEXT_SMARTS 2

typedef struct SSPattern SSPattern;

/* Decodes a pattern text into a new query ensemble (with a script handle when handle is set) and
 * prepares it for repeated searches; null with the error reported through errf (138, the syntax
 * error, or 204, a ring left open). */
SSPattern *TSprepareSSPattern(const char *text, int how, int handle, ErrorFuncP errf);
/* 1 when the text is written in SMILES notation only: organic-subset and bracket atoms of real
 * elements (isotope, chirality, hydrogens, charge, class), bonds, branches, ring closures and
 * dots; no "*", no query primitives or operators. */
int TSisPlainSmiles(const char *text);
/* Decodes a SMILES query (with the SMILES reader's query extensions) into a new ensemble (with a
 * script handle when handle is set) without the hydrogens the reader implies: the written atoms,
 * bracket hydrogens among them, in the Kekulé structure of the structure with its hydrogens. */
EnsP TSdecodeQuerySmiles(const char *text, ErrorFuncP errf, int handle);
/* Prepares a search for an existing query ensemble; with own set the pattern destroys it. */
SSPattern *TSprepareSSPatternFromEns(EnsP query, int own, ErrorFuncP errf);
/* The query ensemble of a pattern. */
EnsP TSgetSSPatternEns(SSPattern *pattern);
/* 1 when the pattern was read as SMARTS. */
int TSisSmartsPattern(SSPattern *pattern);
/* Frees the pattern (and its ensemble when owned). */
void TSfreeSSPattern(SSPattern *pattern);
/* TSmatchSS with a prepared pattern as the query. */
int TSmatchPatternSS(ChemobjP target, SSPattern *pattern, AtomP anchor, int exclbit, int flags, int mode, long limit,
                     ErrorFuncP errf, const char *command, SSMatchCallback callback, void *cbdata);
/* TSmatchLinearSS with a prepared pattern whose atoms in list order form a chain. */
int TSmatchPatternLinearSS(EnsP target, SSPattern *pattern, int flags, ErrorFuncP errf);
/* Does the target ensemble contain the pattern (bond orders compared, the other flags as given)?
 * 1 yes, 0 no, -1 when the search could not run or was interrupted. */
int TSensHasSSPattern(EnsP target, SSPattern *pattern, int flags, ErrorFuncP errf);

#ifdef __cplusplus
}
#endif

#endif
