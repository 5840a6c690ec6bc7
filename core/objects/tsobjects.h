/* The chemistry object model: ensembles, atoms, bonds, molecules, rings and the further object
 * classes, their common head, the object lists, and the operations that build, walk and edit them. */
#ifndef KVOR_TSOBJECTS_H
#define KVOR_TSOBJECTS_H

#include <stdint.h>
#include <stdio.h>
#include "objects/tserror.h"
#include "props/tsvalue.h"
#include "props/tsbio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Classes and list types ---- */

typedef enum {
    /* The numbers here agree one by one with those of PropAttachment below (LIST_RINGS and P_RING
       are both 4, LIST_SPHERE and P_SPHERE both 11). A new class therefore needs the same number
       in both enums, or a value taken from one would select a different class in the other. */
    LIST_ENS = 0,
    LIST_MOLS = 1,
    LIST_ATOMS = 2,
    LIST_BONDS = 3,
    LIST_RINGS = 4,
    LIST_SIGMA = 5,
    LIST_PI = 6,
    LIST_GROUP = 7,
    LIST_REACTION = 8,
    LIST_DATASET = 9,
    LIST_FILE = 10,
    LIST_SPHERE = 11
} ListType;

/* Names the class of object that a property belongs to, numbered in parallel with ListType. The
   explicit values keep the pairing visible, so append at the end instead of inserting in the
   middle. */
typedef enum {
    P_ENS = 0,
    P_MOL = 1,
    P_ATOM = 2,
    P_BOND = 3,
    P_RING = 4,
    P_SIGMA = 5,
    P_PI = 6,
    P_GROUP = 7,
    P_REACTION = 8,
    P_DATASET = 9,
    P_FILEDATA = 10,
    P_SPHERE = 11
} PropAttachment;

/* A property id, or (for values above the highest id) the address of a property name. */
typedef uintptr_t PropCode;

/* The per-object, per-slot filter byte: bit 1 in scope, 2 not default, 4 not magic. */
typedef unsigned char FilterStatus;
/* The three flags are separate bits and may be combined in one byte: 0x3 means in scope and not
   default, 0x7 means that all three conditions hold. Test with &, not with ==, or a combined byte
   is missed. */
#define FILTER_STATUS_SCOPE    0x1
#define FILTER_STATUS_NONDEF   0x2
#define FILTER_STATUS_NONMAGIC 0x4

/* Change kinds: the masks with which edits announce themselves. */
#define INVAL_NEVER   0x0u
/* Each kind from here on has one bit of its own, so an edit that touches both atoms and bonds can
   announce 0x1 | 0x2 = 0x3. INVAL_NEVER is 0, which no & test can match. */
#define INVAL_ACHNGE  0x1u
#define INVAL_BCHNGE  0x2u
#define INVAL_STEREO  0x4u
#define INVAL_MERGE   0x8u
#define INVAL_3DOP    0x10u
#define INVAL_3DGLOP  0x20u
#define INVAL_MOVE    0x40u
#define INVAL_HADD    0x80u
#define INVAL_DUP     0x100u
#define INVAL_MOL     0x200u
#define INVAL_ATOM    0x400u
#define INVAL_BOND    0x800u
#define INVAL_RING    0x1000u
#define INVAL_PI      0x2000u
#define INVAL_SIGMA   0x4000u
#define INVAL_GROUP   0x8000u
/* The order of the words mirrors the bit order: word 0 is the empty mask, and word k from 1 up
   stands for 1 << (k - 1). INVAL_STEREO is word 3 and gives 1 << 2 = 0x4; INVAL_GROUP is word 16
   and gives 0x8000. A new kind must take the next free bit and go at the end of this list. */
#define INVAL_KEYWORDS "INVAL_NEVER:INVAL_ACHNGE:INVAL_BCHNGE:INVAL_STEREO:INVAL_MERGE:INVAL_3DOP:INVAL_3DGLOP:INVAL_MOVE:INVAL_HADD:INVAL_DUP:INVAL_MOL:INVAL_ATOM:INVAL_BOND:INVAL_RING:INVAL_PI:INVAL_SIGMA:INVAL_GROUP"

/* Bits of the PropDesc status word (see props/tsprops.h for the record). */
#define PD_VALID          0x1u
/* The status word mixes single flags with small packed numbers. The fields lie side by side
   without gaps from bit 0 (PD_VALID) to bit 27 (PD_MARK), so widening one of the packed numbers
   would run into the flag above it. */
#define PD_MAXVALID       0x2u
#define PD_MINVALID       0x4u
#define PD_SCOPEVALID     0x8u
#define PD_NONDEFVALID    0x10u
#define PD_NONMAGICVALID  0x20u
#define PD_XFILTERVALID   0x40u
/* The origin is a three-bit number in bits 7 to 9 (mask 0x380). Read it as (word & PD_ORIGIN_MASK)
   >> PD_ORIGIN_SHIFT, and clear the mask before writing, because OR alone would blend old and new:
   1 | 2 gives 3, a different origin. PROP_ORIGIN_COMPUTED is stored as 3 << 7 = 0x180. */
#define PD_ORIGIN_SHIFT   7
#define PD_ORIGIN_MASK    (0x7u << PD_ORIGIN_SHIFT)
#define PD_LOCKED         0x400u
/* Another three-bit number, in bits 11 to 13 (mask 0x3800), directly between PD_LOCKED and
   PD_AUTOUPD; it holds 0 to 7. */
#define PD_WMODE_SHIFT    11
#define PD_WMODE_MASK     (0x7u << PD_WMODE_SHIFT)
#define PD_AUTOUPD        0x4000u
/* Five bits, 15 to 19 (mask 0xf8000), so the field holds 0 to 31. A value of 32 shifted in without
   masking would set bit 20, which is PD_TAINTED. */
#define PD_NTHOFSET_SHIFT 15
#define PD_NTHOFSET_MASK  (0x1fu << PD_NTHOFSET_SHIFT)
#define PD_TAINTED        0x100000u
#define PD_DBWRITE        0x200000u
/* Two bits, 22 and 23 (mask 0xc00000), for values 0 to 3. A value of 4 would set PD_FILEWRITE. */
#define PD_RPCWRITE_SHIFT 22
#define PD_RPCWRITE_MASK  (0x3u << PD_RPCWRITE_SHIFT)
#define PD_FILEWRITE      0x1000000u
#define PD_UNDERWAY       0x2000000u
#define PD_OLDLOCKED      0x4000000u
#define PD_MARK           0x8000000u

/* Slot origins. */
#define PROP_ORIGIN_ERROR    0
/* The origins are plain numbers, not bits, so compare them with ==. The eight values 0 to 7 fill
   the three-bit field of PD_ORIGIN_MASK completely; a ninth would carry into PD_LOCKED (8 << 7 =
   0x400). */
#define PROP_ORIGIN_DEFAULT  1
#define PROP_ORIGIN_FILE     2
#define PROP_ORIGIN_COMPUTED 3
#define PROP_ORIGIN_SCRIPT   4
#define PROP_ORIGIN_EMPTY    5
#define PROP_ORIGIN_MANUAL   6
#define PROP_ORIGIN_IMPORT   7

/* Bond-type bits (values of B_TYPE). */
#define BTYPE_NONE        0x0
/* One bit per bond type lets a single mask select several at once: BTYPE_NORMAL | BTYPE_DATIVE is
   0xa, and a bond of type 0x8 passes because 0x8 & 0xa is not zero. BTYPE_NONE is 0 and matches no
   mask, so it has to be tested with ==. */
#define BTYPE_JUST_LINK   0x1
#define BTYPE_NORMAL      0x2
#define BTYPE_HBOND       0x4
#define BTYPE_DATIVE      0x8
#define BTYPE_3CENTER     0x10
#define BTYPE_DIHEDRAL    0x20
#define BTYPE_TORSIONAL   0x40
#define BTYPE_GROUP       0x80
#define BTYPE_SEARCHNOT   0x100
#define BTYPE_DELOC       0x200
#define BTYPE_COMPLEX     0x400
#define BTYPE_CONSTRAINT  0x800

/* Atom types (values of A_TYPE). */
#define ATYPE_NORMAL  1
#define ATYPE_SEARCH  2
#define ATYPE_SUPER   16
#define ATYPE_OPEN    256

/* Number of value slots a new object or list starts with; the size of the look-up table. */
#define PVSLOT_CHUNK 20
/* Gives every ensemble record a plookup array of 160 two-byte entries, 320 bytes in all. An index
   into that array must stay below 160. */
#define PLOOKUP_SIZE 160
/* The size includes the terminating zero byte, so a handle kept as a C string has at most 11
   characters. Ensembles, reactions and datasets use the same length. */
#define HANDLE_LEN 12

/* Minimum capacities at creation. */
#define ATOM_DEFAULT_BONDS   4
#define BOND_MIN_ATOMS       2
#define RING_MIN_ATOMS       3
#define SIGMA_MIN_ATOMS      3
#define PI_MIN_ATOMS         10
#define GROUP_MIN_ATOMS      10
#define REACTION_MIN_ENS     4
/* Growth steps. */
#define ATOM_BOND_GROWTH     2
/* A step above the minimum capacity: a bond made with room for 2 atoms has room for 4 after one
   step, and a reaction made with room for 4 ensembles has room for 14. */
#define BOND_ATOM_GROWTH     2
#define REACTION_ENS_GROWTH  10

struct control;
struct PropDesc;
struct PropAccess;
struct pstatic;
struct AttachmentDesc;
struct kvor_atom;
struct kvor_bond;
struct kvor_ens;

/* ---- The common head of every object record ---- */

/* Expands to the head fields; every object record begins with them, so that any object
 * pointer may be used as a ChemobjP. */
#define KVOR_CHEMOBJ_HEAD                                                              \
    struct chemobj *next;     /* neighbours in the list that holds the object */       \
    struct chemobj *prev;                                                              \
    struct control *control;  /* the list that holds the object */                     \
    uint32_t bits;            /* 32 scratch flags, reserved per list */                \
    PropValue *pval;          /* one value per slot */                                 \
    FilterStatus *ok;         /* one filter byte per slot */                           \
    uint16_t pvslot_alloc;    /* slots allocated in pval and ok */                     \
    PropValue scratch;        /* free for the algorithm under way */

/* The generic view of an object. A cast to ChemobjP works because the records expand the same head
   first and in the same order; putting a field in front of the head in one record would make list
   code read the wrong bytes there. One pair of next and prev links means that an object is chained
   into one list at a time through them. */
typedef struct chemobj {
    KVOR_CHEMOBJ_HEAD
} chemobj, Chemobj, *ChemobjP, **ChemobjPP, ***ChemobjPPP;

/* ---- Object lists ---- */

typedef struct ControlStatus {
    unsigned int locked : 1;
    unsigned int visible : 1;
    unsigned int oldlocked : 1;
    unsigned int setup : 1;          /* the list is built and valid */
    /* Sixteen bits hold at most 65535, the same limit as the pvslot_alloc counter in the object
       head. A larger count would wrap round when stored, and the descriptors beyond it would be
       lost from view. */
    unsigned int pvslot_alloc : 16;  /* descriptors in propdesc */
    unsigned int incomplete : 1;     /* built, but objects that belong in it could not be made */
    unsigned int spare : 11;         /* kept by the library for a list without descriptors */
} ControlStatus;

/* A doubly linked list that is also a table: the members are the rows and the slots the columns.
   Slot i of a member's pval and ok is described by propdesc[i] of its list, so a value can be
   interpreted only together with the list that holds the object. The links give the order; n,
   first and last must change together with them. */
typedef struct control {
    ChemobjP first;
    ChemobjP last;
    unsigned long n;
    ChemobjP father;                 /* owner of the list */
    /* A second view of the same members for access by index. It holds addresses, so a change of
       membership or order, or a member record that moves, makes its contents stale. */
    ChemobjPP array;                 /* item array, built on demand */
    unsigned long array_alloc;
    /* The reservation is kept here once for the list, while the flags themselves sit in the bits
       word of each member. That word has 32 bits, so no more than 32 slots can be in use at once,
       even where unsigned long is wider. */
    unsigned long bitsused;          /* reserved scratch bits */
    /* Code that keeps something derived from the membership can store this number beside it and
       compare later; a different number means that the derived data is out of date. Starting at 1
       leaves 0 free as a mark for nothing stored yet. */
    unsigned long modcount;          /* starts at 1, rises with every membership change */
    struct PropDesc *propdesc;       /* one descriptor per slot */
    struct AttachmentDesc *typeinfo; /* the class row */
    ControlStatus status;
    int *order_sym;
    int *order_asym;
} control, Control, *ControlP, **ControlPP;

/* ---- Ensembles ---- */

/* Roles of an ensemble in its reaction (EnsStatus.reaction), 0 to 7, as a keyword list. */
#define TS_REACTION_ROLES "undef:reagent,educt,reactant:product:intermediate:catalyst:solvent:impurity:byproduct"

/* The widths add up to 32 (16 + 1 + 3 + 1 + 11), so the fields fit one unsigned int. A new flag
   should take its bit from spare to keep that size. */
typedef struct EnsStatus {
    unsigned int rpc_db_slot : 16;
    unsigned int swapout : 1;
    /* Three bits hold 0 to 7, which are just the eight entries of TS_REACTION_ROLES. Colons
       separate the values and commas separate synonyms: "educt" and "reactant" both mean 1,
       "product" means 2 and "byproduct" means 7. A ninth role would need a wider field. */
    unsigned int reaction : 3;       /* role in a reaction */
    unsigned int undeletable : 1;
    unsigned int spare : 11;
} EnsStatus;

typedef int (*EnsDeleteHook)(struct kvor_ens *ep, ErrorFuncP errf);

/* An ensemble. The auxiliary lists are allocated one by one (auxctl holds nauxctl pointers),
 * so a list never moves once created and references to it stay valid. */
typedef struct kvor_ens {
    /* The five lists a, b, e, m and r lie inside the record, and members point back to them
       through their control field. An ensemble must therefore not be copied or moved as raw bytes:
       the members would still point to the lists at the old address. */
    KVOR_CHEMOBJ_HEAD
    struct control a;                       /* atoms */
    struct control b;                       /* bonds */
    /* Keeping the ensemble in a list of its own gives its own properties a set of descriptors, so
       they can use the same slot scheme as the values of its atoms and bonds. */
    struct control e;                       /* the ensemble itself */
    struct control m;                       /* molecules */
    struct control r;                       /* rings */
    /* This and R refer to lists that live inside another record, a dataset or a reaction. They
       need to be cleared or changed when the ensemble leaves that list or the owner goes away, or
       they dangle. The father of the list leads back to the owner. */
    ControlP q;                      /* dataset list it is queued in, or none */
    ControlP R;                      /* list r of its reaction, or none */
    int16_t nauxctl;
    /* When this array grows, the pointer array may move but the lists it points to do not. A saved
       ControlP stays good; a saved address of an array entry does not. */
    ControlPP auxctl;
    unsigned long globmodcount;
    uint16_t plookup[PLOOKUP_SIZE];
    EnsStatus status;
    EnsDeleteHook delfunc;
    void *icon;
    char handle[HANDLE_LEN];
    char oldhandle[HANDLE_LEN];
} kvor_ens, Ens, *EnsP, **EnsPP, ***EnsPPP;

/* ---- Member records ---- */

typedef struct kvor_atom {
    /* The bond pointers follow the record in the same allocation, so more room for bonds means a
       larger record and possibly a new address. Everything that stores the atom's address is then
       affected: the atoms array of its bonds, the neighbours' links, first and last of its list,
       the item array, and rings or groups that contain it. */
    KVOR_CHEMOBJ_HEAD
    uint16_t nabonds;
    /* Invariant: nabonds never exceeds this. Entries from nabonds up to this limit are allocated
       but carry no bond, so loops must stop at nabonds. */
    uint16_t nabonds_alloc;
    struct kvor_bond *bonds[];       /* nabonds_alloc entries */
} kvor_atom, ATom, *AtomP, **AtomPP, ***AtomPPP;

/* Bonds and atoms refer to each other: a bond lists its atoms and an atom lists its bonds. Both
   directions must be changed together, or a walk from one side finds a partner that does not know
   it. The number of atoms is a count and not fixed at two, so code should not assume that atoms[1]
   is the last one. */
typedef struct kvor_bond {
    KVOR_CHEMOBJ_HEAD
    uint16_t nbatoms;
    uint16_t nbatoms_alloc;
    struct kvor_atom *atoms[];       /* nbatoms_alloc entries */
} kvor_bond, Bond, *BondP, **BondPP;

/* Has no fields beyond the head, and thus no pointers to its atoms. Which atoms belong to a
   molecule has to come from elsewhere, such as property values. */
typedef struct kvor_mol {
    KVOR_CHEMOBJ_HEAD
} kvor_mol, Mol, *MolP, **MolPP;

/* Has the same fields in the same order as kvor_atomset, as do the sigma, pi and group records,
   which is what lets shared code treat them through AtomSetP. A field added before atoms in one of
   them would break that view. */
typedef struct kvor_ring {
    KVOR_CHEMOBJ_HEAD
    uint16_t natoms;
    uint16_t natoms_alloc;
    AtomP atoms[];
} kvor_ring, Ring, *RingP, **RingPP;

typedef struct kvor_sigma {
    KVOR_CHEMOBJ_HEAD
    uint16_t natoms;
    uint16_t natoms_alloc;
    AtomP atoms[];
} kvor_sigma, Sigma, *SigmaP, **SigmaPP;

typedef struct kvor_pi {
    KVOR_CHEMOBJ_HEAD
    uint16_t natoms;
    uint16_t natoms_alloc;
    AtomP atoms[];
} kvor_pi, Pi, *PiP, **PiPP;

typedef struct kvor_group {
    KVOR_CHEMOBJ_HEAD
    uint16_t natoms;
    uint16_t natoms_alloc;
    AtomP atoms[];
} kvor_group, Group, *GroupP, **GroupPP;

/* The common layout of every record that stores atoms. */
typedef struct kvor_atomset {
    KVOR_CHEMOBJ_HEAD
    uint16_t natoms;
    uint16_t natoms_alloc;
    AtomP atoms[];
} kvor_atomset, *AtomSetP;

/* Stores one atom pointer and no count, so it does not have the kvor_atomset layout and must not
   be cast to AtomSetP. */
typedef struct kvor_sphere {
    KVOR_CHEMOBJ_HEAD
    AtomP atom;                      /* the centre */
} kvor_sphere, Sphere, *SphereP, **SpherePP;

/* A reaction. Its ensemble array is held outside the record, so the record itself never
 * moves: growth reallocates only ens, and the list r, control and handle stay valid. */
typedef struct kvor_reaction {
    KVOR_CHEMOBJ_HEAD
    struct control r;                       /* holds the reaction itself */
    /* The number of entries of ens in use, at most nens_alloc. Because ens is a separate block, a
       saved copy of that pointer is stale after growth, and the block has to be released apart
       from the record. */
    uint16_t nens;
    uint16_t nens_alloc;
    char handle[HANDLE_LEN];
    EnsP *ens;                       /* nens_alloc entries */
} kvor_reaction, Reaction, *ReactionP, **ReactionPP;

/* The queue is part of the record and the q field of a queued ensemble points to it, so the
   dataset must keep its address while ensembles are queued. */
typedef struct kvor_dataset {
    KVOR_CHEMOBJ_HEAD
    struct control q;                       /* the queued ensembles */
    char handle[HANDLE_LEN];
} kvor_dataset, Dataset, *DatasetP, **DatasetPP;

/* The class allocator: error sink and element count. */
typedef ChemobjP (*chemobjfunc_t)(ErrorFuncP errf, int n);
/* A class destructor: object, change mask, error sink. */
typedef int (*chemobjdelfunc_t)(ChemobjP cp, unsigned int mask, ErrorFuncP errf);
/* A list clean-up: ensemble, change mask, error sink. */
typedef int (*ensmaskfunc_t)(EnsP ep, unsigned int mask, ErrorFuncP errf);
/* A list builder: ensemble, error sink. */
typedef int (*enssetupfunc_t)(EnsP ep, ErrorFuncP errf);

/* ---- Graph walk records ---- */

struct PathControl;
/* The callback gets nothing but the walk record and a length, so further state it needs must be
   reachable from that record. */
typedef int (*PathFunc)(struct PathControl *pc, int length);

/* The access record is a plain value; its layout is in props/tsprops.h. Graph-walk records
 * embed access records, so they are declared there too (PathControl, TreeControl). */

/* ---- Constructors ---- */

ChemobjP TSallocateChemobj(size_t size, ErrorFuncP errf);
AtomP TScreateAtom(ErrorFuncP errf, int n);
BondP TScreateBond(ErrorFuncP errf, int n);
RingP TScreateRing(ErrorFuncP errf, int n);
SigmaP TScreateSigma(ErrorFuncP errf, int n);
PiP TScreatePi(ErrorFuncP errf, int n);
GroupP TScreateGroup(ErrorFuncP errf, int n);
MolP TScreateMolecule(ErrorFuncP errf);
ReactionP TScreateReaction(ErrorFuncP errf, int n);
/* Takes storage that the caller already has, whereas TScreateDataset returns a record. TSinitEns
   and TScreateEns form the same kind of pair. */
int TSinitDataset(DatasetP dp, ErrorFuncP errf);
DatasetP TScreateDataset(ErrorFuncP errf);
int TSinitEns(EnsP ep, ErrorFuncP errf);
EnsP TScreateEns(ErrorFuncP errf, int handle);
int TSinitControl(ControlP ctl, const char *classname, ChemobjP father, ErrorFuncP errf);
struct PropDesc *TScreatePropdescVector(int count, ErrorFuncP errf);

/* ---- Lists ---- */

int TSappendControl(ControlP ctl, ChemobjP cp, int filterreset, ErrorFuncP errf);
int TSinsertControl(ControlP ctl, ChemobjP cp, int position, ErrorFuncP errf);
ChemobjP TSunlinkChemobjFromControl(ControlP ctl, ChemobjP cp);
ControlP TSdeterminedListToUnlinkFrom(ControlP ctl, ChemobjP cp);
int TSrequeueChemobj(ChemobjP cp, ControlP ctl, int position, ErrorFuncP errf);
int TScreateControlItemArray(ControlP ctl, ErrorFuncP errf);
int TScreateControlObjectAcessArray(ControlP ctl, ErrorFuncP errf);
int TSdestroyControlItemArray(ControlP ctl);
int TSgetObjectOrderArray(struct PropAccess *pac);
struct PropDesc *TSenlargePropdescVector(ControlP ctl, int n, ErrorFuncP errf);
/* A slot number is used on two sides, in the list's propdesc and in each member's pval and ok.
   More slots for a list means growing both; an index that is good for the longer side would
   otherwise reach past the end of the shorter. */
int TSenlargePropColumn(ChemobjP cp, ControlP ctl, int n, ErrorFuncP errf);
int TSenlargeControlPropertyArena(ControlP ctl, int n, ErrorFuncP errf);
int TSaddDefaultProperties(ControlP ctl, ChemobjP cp, ErrorFuncP errf);
int TSreplaceValue(struct PropAccess *pac, ChemobjP cp, PropValueP value, int nocopy);
int TSresizePropArray(PropValueP value, int n, int vtype, ErrorFuncP errf);
int TSresizePac(struct PropAccess *pac, ChemobjP cp, int n);
PropValue TSmakeStringArray(const char *text);
/* As a PropCode, pid may be a numeric id or the address of a name. When a name is passed, its
   string must stay in place while the code is in use. */
int TSensProp(PropCode pid, EnsP ep, PropValueP value, ErrorFuncP errf, struct PropAccess *pac);
int TSassignLastObjectMaximumValue(struct PropAccess *pac);
int TSgetLabelPacOfControl(ControlP ctl, ErrorFuncP errf, struct PropAccess *pac);
int TSinitAtomTableProps(AtomP ap, ErrorFuncP errf);
const char *TSctlTypeName(ControlP ctl);
/* This and the inverse version have the signature that the C function qsort expects of a
   comparator. The sign of the result decides the order, not its size. */
int TSqsortCompareInt(const void *a, const void *b);
int TSqsortCompareIntInverse(const void *a, const void *b);

/* ---- Lookup ---- */

int TSfindControlObject(ControlP ctl, ChemobjP cp);
ChemobjP TSfindListObject(ControlP ctl, long position);
int TSfindFreePropSlot(ControlP ctl, int n, int start);
int TSfindParallelFreePropSlot(ControlP ctl1, ControlP ctl2, int n);
ChemobjP TSfindObjectWithPropValue(struct PropAccess *pac, PropValueP value, int skip, int limit);
ControlP TSfindTypedControl(const char *classname, EnsP ep, int create, ErrorFuncP errf);
ControlP TSattachControl(EnsP ep, const char *classname, ErrorFuncP errf);
ControlP TSfindPropControl(struct pstatic *ps, ChemobjP cp, int create, ErrorFuncP errf);
BondP TSfindBond(AtomP a1, AtomP a2, struct PropAccess *typepac, unsigned int mask);
AtomP TSfindOtherBondAtom(BondP bp, AtomP ap);
AtomP TSfindBridgeAtom(AtomP ap, AtomP other, AtomP exclude, struct PropAccess *typepac, unsigned int mask);
AtomP TSfindLigand(AtomP ap, AtomP ex1, AtomP ex2, AtomP ex3, struct PropAccess *typepac,
                   unsigned int mask, struct PropAccess *filterpac);
/* The caller provides out, and maxcount is the only size that travels with it, so it must not be
   larger than the room in that array. Likewise nexcl must match the entries in excl. */
int TSgetAtomLigands(AtomP ap, unsigned int mask, int nexcl, AtomP *excl, int maxcount, AtomP *out);
int TSgetExtendedAtomLigands(AtomP ap, int spheres, int flags, unsigned int mask, ErrorFuncP errf,
                             int maxcount, AtomP *out, int *levels);
int TSadjacentAtoms(BondP bp, unsigned int mask, AtomP partner, ErrorFuncP errf, int maxcount,
                    AtomP *out, int *counts);
int adjbonds(BondP bp, unsigned int mask, ErrorFuncP errf, int maxcount, BondP *out);
int TSestimateNumberOfLigands(AtomP ap);
int TSestimateNumberOfLigandsSphere2(AtomP ap);
BondP TSfindIndexBond(EnsP ep, int idx1, int idx2, ErrorFuncP errf);
int TSdecodeBondTypeSpec(const char *text);
int count_btypes(EnsP ep, unsigned int mask, int chain, BondP *first);
int TScountPacIntValues(struct PropAccess *pac, int value, struct PropAccess *filterpac, int *total);
ChemobjP TSwalkToLabel(PropCode pid, ControlP ctl, int label, ErrorFuncP errf);
AtomP TSfindLabelAtom(EnsP ep, int label, int backup, ErrorFuncP errf);
MolP TSfindLabelMol(EnsP ep, int label, int backup, ErrorFuncP errf);
RingP TSfindLabelRing(EnsP ep, int label, int backup, ErrorFuncP errf);
SigmaP find_sigma_by_label(EnsP ep, int label, int backup, ErrorFuncP errf);
PiP find_pi_by_label(EnsP ep, int label, int backup, ErrorFuncP errf);
GroupP find_group_by_label(EnsP ep, int label, int backup, ErrorFuncP errf);
/* The one count n goes with labels, backup and indexflags alike, so the arrays that are passed
   need n entries each. */
BondP TSfindLabelBond(EnsP ep, int n, int *labels, int *backup, int *indexflags, ErrorFuncP errf);
MolP TSfindMolecule(ChemobjP cp);
int TSmarkAtomMolMembership(EnsP ep);
/* Flags belong to the list they were reserved on; a slot reserved for atoms says nothing about the
   bonds list. A slot should be given back on every way out of an algorithm, early error returns
   included, because the 32 are shared by whatever else works on that list. */
int TSreserveBitSlot(ControlP ctl, int set);
int TSreleaseBitSlot(ControlP ctl, int bit);
long TSinitBitSlot(ControlP ctl, int bit, int set);
long TScountSetBitsInSlot(ControlP ctl, int bit);
/* The scratch field is a single value per object without any reservation, unlike the bit slots.
   Its content may not survive a call to another routine that uses the same field. */
int TSclearScratchFields(ControlP ctl);
int TSnumberScratchFields(ControlP ctl);
int *TSgetIntPropArray(struct PropAccess *pac, int element, const char *filternames);

/* ---- Deletion and invalidation of values ---- */

int TSfreePropValue(PropValueP value, int vtype, ErrorFuncP errf);
int TSreplacePropValue(PropValueP value, PropValueP newvalue, struct pstatic *ps, int element, int copy,
                       ErrorFuncP errf);
int TSzapMinMaxPropdesc(struct PropDesc *pd);
int TSzapMinMax(struct PropAccess *pac);
int TSclearMinMax(ControlP ctl);
int TSclearPropdescEntry(struct PropDesc *pd);
int TSclearFilters(ControlP ctl);
int TSnullControlValues(struct PropAccess *pac);
int TSpropDeletionCallback(const char *handle, struct pstatic *ps, PropValueP value);
int TSfreePropSlotValues(ControlP ctl, int slot, struct pstatic *ps, int clearfilters, ErrorFuncP errf);
int TSfreePropSlot(ControlP ctl, int slot);
int TSfreeControlFields(ControlP ctl);
int TSdestroyControlObjects(ControlP ctl, ErrorFuncP errf);
int TSzapControlOrderArrays(ControlP ctl);
int TSdestroyOrderArrays(EnsP ep);
int TSfreeChemobj(ChemobjP cp);
int TSfreeChemobjProps(ChemobjP cp, EnsP ep, ErrorFuncP errf);
int TStaintedProp(EnsP ep, PropCode pid, int keepfile, ErrorFuncP errf);
int TScheckEnsTainting(ChemobjP cp, PropCode pid, PropCode exclude, ErrorFuncP errf);
int TScheckControlTainting(ControlP ctl, PropCode pid, PropCode exclude, ErrorFuncP errf);
int TSremoveTaintedProps(EnsP ep, int keepfile);
int TSremoveTaintedControlProps(ControlP ctl, int keepfile);
int TSzapProp(EnsP ep, PropCode pid, int onlyifempty, int taint, int keepfile, ErrorFuncP errf);
int TSzapPropList(EnsP ep, const char *names, int onlyifempty, int taint, int keepfile, ErrorFuncP errf);
int TSzapPropInPac(struct PropAccess *pac);
int TSzapEmptyPropInPac(struct PropAccess *pac);
/* The compiler does not convert the arguments after the first one. A plain 0 in that place is
   passed as an int, which may be narrower than a pointer, so write a cast to struct PropAccess *. */
int TSzapEmptyPropsInPacs(struct PropAccess *pac, ...);
void TSzapOtherInstanceProps(EnsP ep, struct pstatic *ps, ErrorFuncP errf);

/* ---- Duplication ---- */

PropValueP TSdupPropValue(PropValueP dst, PropValueP src, int vtype, ErrorFuncP errf);
int TSdupPropDescription(ControlP dst, ControlP src, ErrorFuncP errf);
int TSdupChemobjData(ChemobjP dst, ChemobjP src, ErrorFuncP errf);
int TSdupControlProperties(ControlP dst, ControlP src, ErrorFuncP errf, struct PropAccess *filterpac,
                           int filtervalue);
EnsP TSdupEns(EnsP ep, ErrorFuncP errf);
EnsP TSdupMol(ChemobjP cp, ErrorFuncP errf);
ReactionP TSdupReaction(ReactionP rp, ErrorFuncP errf);
DatasetP TSdupDataset(DatasetP dp, ErrorFuncP errf);

/* ---- Merge and split ---- */

EnsP TSmergeEns(EnsP first, EnsP second, int keeplocked, ErrorFuncP errf);
int TScomputeMergeFunction(struct pstatic *ps, EnsP first, EnsP second, ErrorFuncP errf);
int TSpreparePropertyMerge(ControlP ctl1, ControlP ctl2, ErrorFuncP errf);
int TSzapUnmatchedControlProperties(ControlP ctl1, ControlP ctl2, int keeplocked, ErrorFuncP errf);
int TSzapOrGetControlProperties(ControlP ctl1, ControlP ctl2, int keeplocked, ErrorFuncP errf);
/* Before members change lists, the same property needs the same slot number in both. If it sits in
   slot 3 of one list and slot 7 of the other, an object moved as it is would show its slot 3 value
   under the other list's descriptor 3, as a different property and perhaps a different type. */
int TSalignProps(ControlP ctl1, ControlP ctl2, ErrorFuncP errf);
int TSalignProp(ControlP ctl1, int slot1, ControlP ctl2, int slot2, ErrorFuncP errf);
int TSgetParallelControlSlots(ControlP ctl1, int slot1, ControlP ctl2, int slot2, ErrorFuncP errf);
int TSmovePropSlot(ControlP ctl, int from, int to);
int TSmergeControl(ControlP dst, ControlP src, ErrorFuncP errf);
int TSremoveSmallMolecules(EnsP ep, int minatoms, ErrorFuncP errf);
int TSsplitEns(EnsP ep, int minatoms, EnsP *out, int *count, int maxcount, ErrorFuncP errf);

/* ---- Linking and growth ---- */

int TSlinkAtom(AtomP ap, EnsP ep, int filterreset, ErrorFuncP errf);
int TSaddAtomChain(int n, EnsP ep, ErrorFuncP errf);
BondP TSlinkBond(EnsP ep, ErrorFuncP errf, struct PropAccess *labelpac, int natoms, AtomP *atoms);
/* The atoms come in by address so that the call can hand back a new one when an atom record has to
   grow and moves. Only the two variables passed can be updated this way; other copies of the
   pointers held by the caller must be fetched again. */
BondP TSaddBond(AtomP *a1, AtomP *a2, int btype, int order, unsigned int deltypes, ErrorFuncP errf,
                struct PropAccess *typepac, struct PropAccess *orderpac);
/* Continue with the returned pointer, not with ap: room for another bond may mean a larger record
   at another address. The same holds for the bond returned by TSaddAtomToBond. */
AtomP TSaddBondToAtom(AtomP ap, BondP bp, ErrorFuncP errf, int unique);
BondP TSaddAtomToBond(BondP bp, AtomP ap, ErrorFuncP errf, int unique);
AtomP TSenlargeAtomBondArea(AtomP ap, int k, ErrorFuncP errf);
BondP TSenlargeAtomAreaInBond(BondP bp, int k, ErrorFuncP errf);
/* Takes both addresses because the list links still name the old record after a resize. The old
   address serves for comparison; once the block has been reallocated it must not be read through. */
int TSupdateControlAfterResize(ChemobjP newcp, ChemobjP oldcp);
/* What differs between classes comes in as arguments: the list, the label property, the allocator
   that makes a record with room for n elements, and a clean-up that follows ensmaskfunc_t. */
ChemobjP TSlinkChemobj(int n, EnsP ep, ErrorFuncP errf, ControlP ctl, PropCode labelprop,
                       unsigned int mask, chemobjfunc_t allocator, ensmaskfunc_t cleanup);
RingP TSlinkRing(int n, EnsP ep, ErrorFuncP errf);
int TSaddMoleculeChain(int n, EnsP ep, ErrorFuncP errf);
int TScreateMoleculeChain(int n, EnsP ep, ErrorFuncP errf);
int TSbuildMolecules(EnsP ep, ErrorFuncP errf);
int TSlinkEnsToReaction(EnsP ep, ControlP reactionlist, ErrorFuncP errf);
ReactionP TSenlargeReaction(ReactionP rp, int capacity, ErrorFuncP errf);

/* ---- Destruction ---- */

int TSdestroyControl(ControlP ctl, unsigned int mask, ErrorFuncP errf);
/* Has the signature of ensmaskfunc_t, as do the functions for rings, sigma, pi and groups, so
   these can be passed as a clean-up. TSdestroyBonds has an extra argument and does not fit. */
int TSdestroyMolecules(EnsP ep, unsigned int mask, ErrorFuncP errf);
int TSdestroyBonds(EnsP ep, unsigned int mask, int clearatoms, ErrorFuncP errf);
int TSdestroyRings(EnsP ep, unsigned int mask, ErrorFuncP errf);
int TSdestroySigma(EnsP ep, unsigned int mask, ErrorFuncP errf);
int TSdestroyPi(EnsP ep, unsigned int mask, ErrorFuncP errf);
int TSdestroyGroups(EnsP ep, unsigned int mask, ErrorFuncP errf);
int TSdestroyMoleculesAndRings(EnsP ep, ErrorFuncP errf);
int TSdestroySecondaryAttachments(EnsP ep, ErrorFuncP errf);
int destroy_atoms_and_bonds(EnsP ep, ErrorFuncP errf);
/* Before a bond record is released, its address must be gone from the bonds array of each of its
   atoms, or the next walk over those atoms follows a freed pointer. */
int TSdeleteAtomBondRefs(AtomP ap, BondP bp);
int TSdeleteBond(BondP bp, unsigned int mask, int pers, ErrorFuncP errf);
int TSunbondAtom(AtomP ap, unsigned int mask, int pers, ErrorFuncP errf);
int TSdeleteAtom(AtomP ap, unsigned int mask, int keepkinds, ErrorFuncP errf);
int TSdeleteAtomPlusH(AtomP ap, ErrorFuncP errf);
int TSdeleteGeneric(ChemobjP cp, unsigned int mask, ErrorFuncP errf);
int TSdeleteBondType(EnsP ep, unsigned int btypes, ErrorFuncP errf);
int TSdeleteMolecule(MolP mp, unsigned int mask, ErrorFuncP errf);
int TSremoveEnsFromReaction(EnsP ep, ErrorFuncP errf, int keep);
int TSdestroyEnsembleData(EnsP ep, ErrorFuncP errf);
int TSvirginEns(EnsP ep, ErrorFuncP errf);
int TSdestroyEns(EnsP ep, ErrorFuncP errf);
int TSdestroyReaction(ReactionP rp, ErrorFuncP errf, int keepens);
int TSclearEnsembleQueue(ControlP ctl, ErrorFuncP errf);
int TSdestroyDataset(DatasetP dp, int freerecord, ErrorFuncP errf);

/* ---- Structure editing ---- */

typedef enum {
    BEDIT_RCUT = 0,
    BEDIT_RJOIN = 1,
    BEDIT_CCUT = 2,
    BEDIT_CJOIN = 3,
    BEDIT_RSEVER = 4,
    BEDIT_DSPLIT = 5,
    BEDIT_RCUTX = 6
} BondEdit;

typedef enum {
    NITROSTYLE_IGNORE = 0,
    NITROSTYLE_IONIC = 1,
    NITROSTYLE_PENTA = 2
} NitroStyle;

typedef enum {
    H_ADDBLIND = 0,
    H_ADD = 1,
    H_IGNORE = 2,
    H_STRIP = 3,
    H_STRIPALL = 4
} HAddMode;

typedef enum {
    RACINFO_UNDEF = 0,
    RACINFO_RACEMAT = 1,
    RACINFO_PURE = 2
} RacematInfo;

int TShstrip(ChemobjP cp, int keepspecial, int onlymarked, ErrorFuncP errf);
int TShadd(ChemobjP cp, ErrorFuncP errf, int reserve, int normalbondsonly, HAddMode mode,
           struct PropAccess *bondpac, int no2d, int no3d);
AtomP TSaddSingleHydrogen(EnsP ep, AtomP *ap, ErrorFuncP errf);
/* As with TSaddBond, the double pointers let the call replace the caller's atom addresses, since
   joining atoms can make their records grow. */
int TSeditBond(AtomP *a1, AtomP *a2, ErrorFuncP errf, BondEdit mode, int rebuild);
int TSrecodeNitro(EnsP ep, ErrorFuncP errf, NitroStyle style);
int TSuncharge(EnsP ep, ErrorFuncP errf);
int TSresolveMultibondedHydrogen(EnsP ep, ErrorFuncP errf);
int set_all_stereo_pure(EnsP ep, ErrorFuncP errf);
int stereo_definition_info(EnsP ep, ErrorFuncP errf, int *natoms, int *nbonds);
int TSenlargeHistory(EnsP ep, struct PropAccess *pac, ErrorFuncP errf);
int TSaddHistory(EnsP ep, struct PropAccess *pac, ErrorFuncP errf);
int TSremoveHistory(EnsP ep, ErrorFuncP errf);
int TSappendStringVector(ChemobjP cp, struct PropAccess *pac, const char *text, ErrorFuncP errf);
int TSmergeVector(PropValueP target, PropValueP source, struct pstatic *ps, int copy, ErrorFuncP errf);
/* The functions of this family take the hydrogen as an existing atom, so it has to be created
   before the call. The variants with h1 and h2 place two hydrogens around the same heavy atom. */
int TSaddArbitraryHydrogen3D(struct PropAccess *xyzpac, struct PropAccess *typepac, AtomP heavy, AtomP h,
                             double length);
int TSaddMethylHydrogen3D(struct PropAccess *xyzpac, struct PropAccess *typepac, AtomP heavy, AtomP h,
                          double length);
int TSaddSP2Hydrogen3D(struct PropAccess *xyzpac, struct PropAccess *typepac, AtomP heavy, AtomP h,
                       double length);
int TSaddSPHydrogen3D(struct PropAccess *xyzpac, struct PropAccess *typepac, AtomP heavy, AtomP h,
                      double length);
int TSaddTertiaryHydrogen3D(struct PropAccess *xyzpac, struct PropAccess *typepac, AtomP heavy, AtomP h,
                            double length);
int TSaddMethyleneHydrogens3D(struct PropAccess *xyzpac, struct PropAccess *typepac, AtomP heavy, AtomP h1,
                              AtomP h2, double length);
int TSaddVinylHydrogens3D(struct PropAccess *xyzpac, struct PropAccess *typepac, AtomP heavy, AtomP h1,
                          AtomP h2, double length);
int TSaddMethylene(struct PropAccess *xyzpac, struct PropAccess *typepac, AtomP heavy, AtomP h1, AtomP h2,
                   double length);

/* ---- Superatoms, spheres, canonical copy ---- */

/* One row of the canonical-copy work table. */
typedef struct CanonEntry {
    /* Pairs an atom of the source with its counterpart in the copy. A bond can be copied only once
       both of its atoms have a counterpart, which is why state keeps "bonds pending" apart from
       "done". */
    AtomP src;
    AtomP copy;
    int state;  /* 0 not copied, 1 bonds pending, 2 done */
} CanonEntry;

int TSidentifySuperatom(const char *text);
int TSexpandSuperatoms(ChemobjP cp, ErrorFuncP errf);
int TSreplaceFragment(EnsP ep, AtomP *ap, int row, struct PropAccess *typepac, struct PropAccess *btypepac,
                      struct PropAccess *borderpac, ErrorFuncP errf);
int TSpositionFragment(AtomP superatom, AtomP attach, ErrorFuncP errf);
int TStransferBasicAtomInfo(AtomP from, AtomP to, ErrorFuncP errf);
/* The two arrays run in parallel: oldatoms[i] is replaced by newatoms[i] for i below count. Bonds,
   rings, sigma, pi and group records as well as spheres store atom addresses, so one missed place
   would keep a pointer to the old record. */
int TSglobalAtomPointerExchange(EnsP ep, int count, AtomP *oldatoms, AtomP *newatoms);
EnsP TScanonicEns(EnsP ep, int computekeys, ErrorFuncP errf);
int TSexpandSphere(EnsP copy, AtomP ap, struct PropAccess *bhashpac, int *atomsleft, int *bondsleft,
                   CanonEntry *table, ErrorFuncP errf);
AtomP TSaddAtomDuplicate(EnsP copy, AtomP ap, ErrorFuncP errf);
/* Needs the table because bp names atoms of the source, while the new bond must name their
   counterparts in copy. */
BondP TSaddBondDuplicate(EnsP copy, BondP bp, CanonEntry *table, ErrorFuncP errf);

#ifdef __cplusplus
}
#endif

#endif
