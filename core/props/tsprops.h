/* Property definitions, slots, access records, filters, tools, command extensions and
 * definition-file tables: the property and definition system's public records and functions. */
#ifndef KVOR_TSPROPS_H
#define KVOR_TSPROPS_H

#include <stdint.h>
#include <stdio.h>
#include "objects/tsobjects.h"
#include "props/tsbio.h"
#include "props/tsvalue.h"
#include "tsattach.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DataType;
struct Tcl_Interp;
struct FileInfo;
struct HashTable;
struct dbinfo;

/* ---- Built-in property ids ---- */

enum {
    E_IDENT = 1,
    E_NAME = 2,
    E_HISTORY = 3,
    E_MOLNAME = 4,
    E_STDBLE = 5,
    E_XYEXTENT = 6,
    E_WEIGHT = 7,
    E_NATOMS = 8,
    E_NBONDS = 9,
    E_NORM_BONDS = 10,
    E_NMOLECULES = 11,
    E_FILE = 12,
    E_ELEMENT_COUNT = 13,
    E_FORMULA = 14,
    E_XYZEXTENT = 15,
    M_WEIGHT = 16,
    M_FORMULA = 17,
    M_MOLNAME = 18,
    M_ELEMENT_COUNT = 19,
    M_ATOM_RANGE = 20,
    M_NATOMS = 21,
    M_NBONDS = 22,
    A_TYPE = 23,
    A_HCOUNT = 24,
    A_NON_HCOUNT = 25,
    A_ALL_NEIGHBORS = 26,
    A_ALL_BONDS = 27,
    A_MOL_NUMBER = 28,
    A_ISOTOPE = 29,
    A_VALENCE = 30,
    A_SHELLELECTRONS = 31,
    A_RADICAL = 32,
    A_XSYMBOL = 33,
    A_FLAGS = 34,
    A_VECTOR = 35,
    A_LABSTEREO = 36,
    A_CIPSTEREO = 37,
    A_DLSTEREO = 38,
    A_CSPECIAL = 39,
    A_HSPECIAL = 40,
    A_TERMDIST = 41,
    A_STEREOINFO = 42,
    A_SYMVISIBLE = 43,
    A_ELEMENT = 44,
    A_SYMBOL = 45,
    A_LABEL = 46,
    A_NOM_CHARGE = 47,
    A_FREE_ELECTRONS = 48,
    A_SEQ_NUMBER = 49,
    A_XY = 50,
    A_XYZ = 51,
    A_NEIGHBORS = 52,
    A_BOND_RANGE = 53,
    A_TOTAL_CHARGE = 54,
    B_TYPE = 55,
    B_SEQ_NUMBER = 56,
    B_ORDER = 57,
    B_ATOMS = 58,
    B_FLAGS = 59,
    B_LABSTEREO = 60,
    B_CIPSTEREO = 61,
    B_CTSTEREO = 62,
    B_MOL_NUMBER = 63,
    B_LABEL = 64,
    A_HYDROGENS_NEEDED = 65,
    A_IUPAC_GROUP = 66,
    A_VDW_RADIUS = 67,
    A_COVALENCY_RADIUS = 68,
    B_CLASS = 69,
    E_CHARGE = 70,
    M_CHARGE = 71,
    A_COLIDX = 72,
    A_COLOR = 73,
    M_LABEL = 74,
    E_NORM_ATOMS = 75,
    B_STEREOINFO = 76,
    A_CHRGSTR = 77,
    A_VSEARCH = 78,
    A_HSEARCH = 79,
    A_LSEARCH = 80,
    A_RSEARCH = 81,
    A_MOL_LABEL = 82,
    B_MOL_LABEL = 83,
    A_EQUIL_CHARGE = 84,
    A_PERIPHERAL = 85,
    A_PICENTER = 86,
    A_PSE_ROW = 87,
    A_HASH = 88,
    A_HASHX = 89,
    A_HASHS = 90,
    A_HASHSX = 91,
    B_HASH = 92,
    B_HASHS = 93,
    M_HASH = 94,
    M_HASHX = 95,
    M_HASHS = 96,
    M_HASHSX = 97,
    E_HASH = 98,
    E_HASHX = 99,
    E_HASHS = 100,
    E_HASHSX = 101,
    E_HGRPOP_A = 102,
    E_HGRPOP_AX = 103,
    E_HGRPOP_AS = 104,
    E_HGRPOP_ASX = 105,
    E_HGRPOP_B = 106,
    E_HGRPOP_BS = 107,
    E_HGRPOP_M = 108,
    E_HGRPOP_MX = 109,
    E_HGRPOP_MS = 110,
    E_HGRPOP_MSX = 111,
    E_NAHASH = 112,
    E_NAHASHS = 113,
    E_NAHASHX = 114,
    E_NAHASHSX = 115,
    E_NBHASH = 116,
    E_NBHASHS = 117,
    E_NMHASH = 118,
    E_NMHASHS = 119,
    E_NMHASHX = 120,
    E_NMHASHSX = 121,
    A_HGROUP = 122,
    A_HGROUPS = 123,
    A_HGROUPX = 124,
    A_HGROUPSX = 125,
    B_HGROUP = 126,
    B_HGROUPS = 127,
    M_HGROUP = 128,
    M_HGROUPS = 129,
    M_HGROUPX = 130,
    M_HGROUPSX = 131,
    B_PERIPHERAL = 132,
    A_FREE_VALENCE = 133,
    A_HASHSTEREO = 134,
    B_HASHSTEREO = 135,
    A_ALLENE = 136,
    A_POSS_STEREO = 137,
    B_POSS_STEREO = 138,
    E_COMMENT = 139,
    E_CAS = 140,
    E_BEILSTEIN = 141,
    E_LITREF = 142,
    E_PHASE = 143,
    E_CATALOG = 144,
    M_HASHY = 145,
    E_HASHY = 146,
    M_HGROUPY = 147,
    M_HGROUPSY = 148,
    E_HASHSY = 149,
    M_HASHSY = 150,
    A_HASHZ = 151,
    A_HGROUPZ = 152,
    M_HASHZ = 153,
    M_HGROUPZ = 154,
    M_HASHS2Y = 155,
    E_HGRPOP_AZ = 156,
    A_JSTDATA = 157,
    E_JSTDATA = 158,
    M_HGROUPS2Y = 159,
    E_GRAPHICS_TEXT = 160,
    A_UNDEF_FLOAT1 = 161,
    A_UNDEF_FLOAT2 = 162,
    B_BSEARCH = 163,
    B_RSEARCH = 164,
    A_BONDORDER_COUNT = 165,
    R_LABEL = 166,
    A_SEARCHINFO = 167,
    A_SUPERSTR = 168,
    M_NORM_NATOMS = 169,
    E_NRINGS = 170,
    R_SIZE = 171,
    E_NSSSR = 172,
    E_NESSR = 173,
    A_RING_COUNT = 174,
    B_RING_COUNT = 175,
    R_INSATURATED = 176,
    R_HETERO = 177,
    R_ATOMS = 178,
    R_BONDS = 179,
    R_TYPE = 180,
    A_RINGS = 181,
    B_RINGS = 182,
    A_ARORING_COUNT = 183,
    R_AROMATIC = 184,
    R_SYSTEM = 185,
    E_NENVELOPE = 186,
    A_SPIRO = 187,
    B_ARORING_COUNT = 188,
    B_DIHEDRAL = 189,
    B_TORSION = 190,
    A_WEIGHT = 191,
    B_LENGTH = 192,
    E_CENTER = 193,
    M_CENTER = 194,
    M_XYZEXTENT = 195,
    A_RACEMAT = 196,
    B_RACEMAT = 197,
    B_COLOR = 198,
    M_MOL_NUMBER = 199,
    R_MOL_NUMBER = 200,
    E_SMILES = 201,
    M_XYEXTENT = 202,
    E_METHOD = 203,
    A_TEXTLABEL = 204,
    E_ENERGY = 205,
    E_DBASE = 206,
    B_ISALPHAARO = 207,
    E_SCREEN = 208,
    E_CHIRAL = 209,
    B_ISAROMATIC = 210,
    A_ISAROMATIC = 211,
    E_HASHS2Y = 212,
    A_RESIDUE = 213,
    M_HGRPOP_A = 214,
    M_HGRPOP_AS = 215,
    A_SHIELDING = 216,
    E_OWNER = 217,
    E_ACCESS = 218,
    M_POINTGROUP = 219,
    M_CHARACTER = 220,
    A_DISTANCE = 221,
    A_SHIELD_TENSOR = 222,
    B_BONDSTR = 223,
    B_RINGSIZE = 224,
    S_LABEL = 225,
    P_LABEL = 226,
    G_LABEL = 227,
    S_MOL_NUMBER = 228,
    P_MOL_NUMBER = 229,
    G_MOL_NUMBER = 230,
    E_GEOOPT_METHD = 231,
    E_NMRSIGMA_METHD = 232,
    E_UVSPECTRUM = 233,
    A_MAPPING = 234,
    E_GROUP = 235,
    B_TEXTLABEL = 236,
    A_INAMIDE = 237,
    A_BABEL_TYPE = 238,
    E_CONNECTIVITY = 239,
    PROP_BUILTIN_COUNT = 239
};

/* ---- Definitions ---- */

typedef enum { P_OUT_NO = 0, P_OUT_STD = 1, P_OUT_YES = 2 } PropOutput;

typedef enum {
    PF_NONE = 0, PF_C = 1, PF_DYNC = 2, PF_TCLSCRIPT = 3, PF_PYTHONSCRIPT = 4,
    PF_JAVASCRIPT = 5, PF_SYNCSERVER = 6, PF_ASYNCSERVER = 7, PF_MAIL = 8
} PropFunctionType;

typedef enum { PA_NONE = 0, PA_PRIVATE = 1, PA_LOCAL = 2, PA_REGISTERED = 3, PA_FREE = 4 } PropAccessLimit;

typedef enum {
    PLOG_NONE = 0, PLOG_CONSOLE = 1, PLOG_LOGWIN = 2, PLOG_FILEW = 3, PLOG_FILEA = 4, PLOG_TTY = 5
} PropLogMode;

/* pstatus bits */
#define PSTAT_VIAREFERENCE 0x1u
#define PSTAT_STATIC       0x2u
#define PSTAT_DEFAULT_OK   0x4u
#define PSTAT_MAGIC_OK     0x8u
#define PSTAT_DEPS_OPEN    0x10u
#define PSTAT_SCRIPT_LOADED 0x20u
#define PSTAT_FUNC_LOADED  0x20u
#define PSTAT_LIB_LOADED   0x40u
#define PSTAT_FROM_WORKBENCH 0x80u /* received from a connected workbench */
#define PSTAT_REPORTED     0x100u /* reported to the connected workbench */
#define PSTAT_OWNED        0x200u
/* The definition's procedures came from an origin whose code is not trusted: they are kept as text
 * (written and passed on again) but never run. */
#define PSTAT_CODE_UNTRUSTED 0x1000u

/* pflags bits */
#define PFLAG_TRUSTED        0x1u
#define PFLAG_TRACE          0x2u
#define PFLAG_PORTABLE       0x4u
#define PFLAG_NOMINMAX       0x8u
#define PFLAG_EXTERNREF      0x10u
#define PFLAG_AUTOBACKUP     0x20u
#define PFLAG_SYNTHETIC      0x40u
#define PFLAG_FORCEEXPORT    0x80u
#define PFLAG_EXPORT         0x100u
#define PFLAG_MULTI          0x200u
#define PFLAG_SERVING        0x400u
#define PFLAG_PRIVATE        0x800u
#define PFLAG_KEY            0x1000u
#define PFLAG_NOTIMEOUT      0x2000u
#define PFLAG_NOSIGHANDLER   0x4000u
#define PFLAG_EXPANDPRIORITY 0x8000u
#define PFLAG_TIMING         0x10000u
#define PFLAG_KEYWORDS "none:trusted:trace:portable:nominmax,nomin,nomax:externref,extern,xref:autobackup:synth,synthetic:forceexport,forcerpc:export,rpc:multi,multiple:serving:private:key,iskey:notimeout:nosighandler:expandpriority:timing"
#define PFLAG_WRITTEN "NONE:TRUSTED:TRACE:PORTABLE:NOMINMAX:EXTERNREF:AUTOBACKUP:SYNTHETIC:FORCEEXPORT:EXPORT:MULTI:SERVING:PRIVATE:KEY:NOTIMEOUT:NOSIGHANDLER:EXPANDPRIORITY:TIMING"
#define PINVAL_KEYWORDS "never,INVAL_NEVER:achange,achng,INVAL_ACHNGE:bchange,bchng,INVAL_BCHNGE:schange,schng,stereo,INVAL_STEREO:merge,mrg,INVAL_MERGE:3dop,INVAL_3DOP:3dglop,INVAL_3DGLOP:move,shuffle,shuf,INVAL_MOVE:hadd,hstrip,INVAL_HADD:dup,copy,INVAL_DUP:mol,molecule,INVAL_MOL:atom,INVAL_ATOM:bond,INVAL_BOND:ring,INVAL_RING:pi,INVAL_PI:sigma,INVAL_SIGMA:group,INVAL_GROUP"

#define PROP_FILTERS 10
#define PROP_NAMELEN 32

/* Field table of a compound definition. */
typedef struct CompoundInfo {
    int nfields;
    char **field_names;
    PropValueType *field_types;
} CompoundInfo, *CompoundInfoP;

struct PropAccess;
struct PropFilter;
typedef int (*PropCompFunc)(struct PropAccess *pac);
typedef int (*PropMergeFunc)(struct PropAccess *pac1, struct PropAccess *pac2);

/* A property definition. */
typedef struct pstatic {
    struct pstatic *next;
    struct pstatic *prev;
    uint32_t pid;
    Biography bio;
    int pvalid;
    char *pkey;
    char *pcextag;
    char *pmenuname;
    char *porigname;
    PropOutput outputmode;
    int16_t outputlevel;
    char *punit;
    char *pdesc;
    char *pmagic;
    char *pdefault;
    PropValueType pvtype;
    uint32_t pinvalmode;
    char *pdepend;
    char *prequired;
    char *phelpful;
    char *pwindfall;
    char *penum;
    PropAttachment pattach;
    int pwidth;
    struct PropFilter *pfilter[PROP_FILTERS];
    int pcost;
    char *profile;
    int precision;
    PropFunctionType pftype;
    char *host;
    int port;
    PropAccessLimit paccess;
    char *passwd;
    char *pfuncname;
    char *mfuncname;
    char *vfuncname;
    char *afuncname;
    char *cfuncname;
    char *pfuncofile;
    char *pfuncsfile;
    char *pfunclib;
    char *pauxdata;
    char *ptestdata;
    PropLogMode plogmode;
    char *plogfile;
    char *literature;
    char *parameters;
    char *default_parameters;
    char *structure;
    PropCompFunc pfunc;
    PropMergeFunc mfunc;
    uint32_t pstatus;
    uint32_t namehash;
    uint32_t keyhash;
    uint32_t pflags;
    int ptimeout;
    char *pcmltag;
    char *purl;
    char *pspare2;
    char *pspare3;
    Dload dload;
    PropValue default_pval;
    PropValue magic_pval;
    CompoundInfo cpdinfo;
    int32_t prefcount;
    DbStore dbstore[DB_HISTORY_SLOTS];
    Documentation doc[DOC_SLOTS];
    int ndep;
    int ndepalloc;
    uint32_t *deps;
    char *file;
    int pbuiltin;
    char *dfuncname;
    int instance;
    InterpreterInfo ipinfo;
} pstatic, PropStatic, *PropStaticP;

#define PROP_NAMECACHE 32

typedef struct PropNameCache {
    char *name;
    PropStaticP ps;
} PropNameCache;

/* The definition database. */
typedef struct propdb {
    PropStaticP pdatafirst;
    PropStaticP pdatalast;
    uint32_t maxpid;
    uint32_t cachesize;
    PropStaticP *propdata_cache;
    int tcacheptr;
    PropNameCache tcache[PROP_NAMECACHE];
} propdb, PropDb, *PropDbP;

extern pstatic propdata[];

/* ---- Aliases ---- */

typedef struct AliasEntry {
    uint32_t aliashash;
    uint32_t truehash;
    uint32_t truecode;
    char *aliasname;
    char *truename;
} AliasEntry;

typedef struct PropAliasList {
    int allocated;
    int used;
    AliasEntry *entries;
} PropAliasList;

/* ---- Slots ---- */

typedef struct Dimensionality {
    int ndim;
    double *lowbounds;
    double *highbounds;
    char *unit;
} Dimensionality;

/* How the values of a slot were computed. */
typedef struct PropEnvironment {
    char *parameters;
    char *method;
    char *program;
    char *machine;
    double runtime;
    char *comments;
    long starttime;
    uint32_t flags;
    Dimensionality *dim;
} PropEnvironment, *PropEnvironmentP;

/* One slot descriptor of an object list; status bits PD_* (objects/tsobjects.h). */
typedef struct PropDesc {
    PropStaticP ref;
    uint32_t status;
    PropValue maxv;
    PropValue minv;
    uint32_t nok;
    uint32_t nnondef;
    uint32_t nnonmagic;
    uint32_t nxfilter;
    PropEnvironment env;
} PropDesc, *PropDescP;

#define PD_GET_ORIGIN(pd) (((pd)->status & PD_ORIGIN_MASK) >> PD_ORIGIN_SHIFT)
#define PD_SET_ORIGIN(pd, o) ((pd)->status = ((pd)->status & ~PD_ORIGIN_MASK) | (((uint32_t)(o) & 7u) << PD_ORIGIN_SHIFT))
#define PD_GET_WMODE(pd) (((pd)->status & PD_WMODE_MASK) >> PD_WMODE_SHIFT)
#define PD_SET_WMODE(pd, w) ((pd)->status = ((pd)->status & ~PD_WMODE_MASK) | (((uint32_t)(w) & 7u) << PD_WMODE_SHIFT))
#define PD_GET_NTHOFSET(pd) (((pd)->status & PD_NTHOFSET_MASK) >> PD_NTHOFSET_SHIFT)
#define PD_SET_NTHOFSET(pd, k) ((pd)->status = ((pd)->status & ~PD_NTHOFSET_MASK) | (((uint32_t)(k) & 0x1fu) << PD_NTHOFSET_SHIFT))

/* Write modes. */
#define WMODE_STD 0
#define WMODE_MUST 1
#define WMODE_DONT 2
#define WMODE_UMUST 3
#define WMODE_UDONT 4

/* ---- Access records ---- */

typedef struct PropAccess {
    int slot;
    ControlP ctl;
    PropStaticP ps;
    ErrorFuncP errf;
    uint32_t modcount;
    uint32_t globmodcount;
    uint32_t flags;
    ChemobjP localcp;
} PropAccess, *PropAccessP;

/* Computation flags. */
#define PCF_NODEFAULT     0x0
#define PCF_ALWAYSDEFAULT 0x1
#define PCF_NOFUNCDEFAULT 0x2
#define PCF_RECALC        0x10
#define PCF_RELOAD        0x20
#define PCF_UPDATE        0x40
#define PCF_IFCOMPUTABLE  0x80
#define PCF_MINMAX        0x100
#define PCF_KEEPORDER     0x200
#define PCF_MAGICFILTER   0x400
#define PCF_FILL          0x800
#define PCF_ERRORDEFAULT  0x1000
#define PCF_LOCAL         0x2000
#define PCF_AGENT         0x4000

/* ---- Graph walks ---- */

typedef struct PathControl {
    unsigned int ok_btype;
    PropAccessP pac_btype;
    PropAccessP pac_aexcl;
    BondP start_bond;
    AtomP start_atom;
    PropAccessP pac_pass;
    PropAccessP pac_aux1;
    PropAccessP pac_aux2;
    unsigned int mode;
    int mindepth;
    int maxdepth;
    int *levcnt;
    AtomP *apath;
    BondP *bpath;
    int bitslot;
    PathFunc func;
    void *auxdata1;
    void *auxdata2;
    long maxsteps; /* walk steps allowed per TSwalkPaths call (0: no bound) */
    long steps;    /* steps taken in the current call; above maxsteps the walk stops with 0 */
} PathControl, *PathControlP;

struct TreeControl;
typedef int (*TreeStoreFunc)(AtomP ap, struct TreeControl *tc);
typedef int (*TreeCheckFunc)(AtomP ap, PropAccessP pac);

typedef struct TreeControl {
    unsigned int ok_btype;
    PropAccess pac_btype;
    PropAccess pac_acheck;
    PropAccessP pac_store;
    int bitslot;
    int level;
    int maxlevel;
    long visited;
    ControlP ctl;
    BondP lastbond;
    AtomP lastatom;
    AtomP startatom;
    PropValue pass_value;
    ErrorFuncP errfunc;
    int bredth_first;
    int allocated;
    TreeStoreFunc store_func;
    TreeCheckFunc acheck_func;
    PropAccessP pac_aux1;
    PropAccessP pac_aux2;
    PropAccessP pac_aux3;
    PropAccessP pac_aux4;
    PropAccessP pac_aux5;
    PropAccessP pac_aux6;
} TreeControl, *TreeControlP;

int init_pathcontrol(PathControlP pc, PropAccessP btypepac, PropAccessP exclpac, PropAccessP passpac,
                     PathFunc func, unsigned int mode);
int TSwalkPaths(AtomP ap, AtomP target, PathControlP pc, int depth);
TreeControlP TSsetupTreeControl(TreeControlP tc, ControlP atoms, ErrorFuncP errf, TreeStoreFunc store,
                                PropAccessP storepac, TreeCheckFunc check, PropCode checkprop);
int TScleanupTreeControl(TreeControlP tc);
int atomtree(AtomP ap, TreeControlP tc);
int tf_plain_store(AtomP ap, TreeControlP tc);
int tf_scratch(AtomP ap, TreeControlP tc);
long TSatomIsReachable(AtomP ap, AtomP forbidden, unsigned int mask, PropAccessP typepac);

/* ---- Filters ---- */

typedef enum {
    FILTER_NONE = 0, FILTER_EXACT = 1, FILTER_SMALLER = 2, FILTER_LARGER = 3, FILTER_RANGE = 4,
    FILTER_NOT = 5, FILTER_BITSET = 6, FILTER_BITUNSET = 7, FILTER_ALTERNATIVE = 8, FILTER_NEITHER = 9
} PropFilterType;

typedef enum {
    FILTER_SIMPLE = 0, FILTER_ONEOF = 1, FILTER_BOTH = 2, FILTER_EXACTLYONE = 3,
    FILTER_ATOMS_ALL = 4, FILTER_ATOMS_SOME = 5, FILTER_ATOMS_NONE = 6, FILTER_ATOMS_DIFF = 7,
    FILTER_NEIGHBORS_ALL = 8, FILTER_NEIGHBORS_SOME = 9, FILTER_NEIGHBORS_NONE = 10, FILTER_NEIGHBORS_DIFF = 11
} PropFilterMode;

#define FILTERTAB_SIZE 200
#define FILTER_BUILTIN_COUNT 102
#define FILTER_FLAG_BUILTIN 0x1u
#define FILTER_FLAG_CONVERTED 0x2u
#define FILTER_FLAG_OWNED 0x4u

typedef struct PropFilter {
    uint32_t fcode;
    PropFilterType foperator;
    PropFilterMode fmode;
    PropAttachment fattach;
    Biography bio;
    char *recog;
    char *string_fv1;
    char *string_fv2;
    char *string_fv3;
    uint32_t flags;
    PropValue fv1;
    PropValue fv2;
    PropValue fv3;
    char *filename;
} PropFilter, *PropFilterP;

extern PropFilter filtertab[];

/* ---- Command extensions ---- */

#define CMDX_SLOTS 100
#define CMDX_NAMELEN 50

typedef struct CmdX {
    Biography bio;
    int portable;
    char *object;
    char *source;
    Dload dload;
    Documentation doc[DOC_SLOTS];
    DbStore dbstore[DB_HISTORY_SLOTS];
} CmdX, *CmdXP;

extern CmdX cmd_extensions[CMDX_SLOTS];

/* ---- Definition-file tables ---- */

typedef enum {
    IO_SHORT = 0, IO_USHORT = 1, IO_INT = 2, IO_UINT = 3, IO_LONG = 4, IO_LONG0 = 5, IO_ULONG = 6,
    IO_ENUM = 7, IO_BOOL = 8, IO_TBOOL = 9, IO_FBOOL = 10, IO_INT0 = 11, IO_INT1 = 12, IO_INT2 = 13,
    IO_INT10 = 14, IO_DATE = 15, IO_STRING = 16, IO_ZSTRING = 17, IO_CARRAY = 18, IO_ORENUM = 19,
    IO_FILTER = 20, IO_DBSTORE = 21, IO_FILE = 22, IO_SCRIPTFILE = 23, IO_VALTYPE = 24,
    IO_FILETYPE = 25, IO_PROPNAME = 26, IO_TCL = 27, IO_MAYBETCL = 28, IO_ICON = 29,
    IO_SINGLEDOC = 30, IO_MULTIDOC = 31, IO_EMBEDENS = 32
} IOType;

typedef struct IOdesc {
    const char *name;
    int offset;
    IOType type;
    int nelements;
    int always;
    const char *wenum;
    const char *renum;
    int auxoffset;
} IOdesc, *IOdescP;

extern IOdesc io_property[];
extern IOdesc io_filter[];
extern IOdesc io_tool[];
extern IOdesc io_doc[];

/* ---- Tools ---- */

#define TOOL_ACCEPTS_KEYWORDS "nothing:ensemble,ens,mol,molecule:infile,input:outfile,output:archive,arc:dbase,db,database:tool:display,disp:editor:table:prop,propdef:document,doc"

typedef struct ToolInfo {
    int initstatus;
    int seqstatus;
    unsigned int inittype;
    char *filename;
    char *auxfile;
    void *stdglyph;
    char *stdglyphfile;
    void *higlyph;
    char *higlyphfile;
    char *reqprops;
    char *initproc;
    int initflush;
    int initdebug;
    char *seqinitproc;
    int seqinitflush;
    int seqinitdebug;
    char *actionproc;
    int actionflush;
    int actiondebug;
    char *actionendproc;
    int actionendflush;
    int actionenddebug;
    char *seqendproc;
    int seqendflush;
    int seqenddebug;
    char *abortproc;
    int abortflush;
    int abortdebug;
    char *destructor;
    int destructorflush;
    int destructordebug;
    char *auxprocs;
    char *publicvars;
    char *privatevars;
    char *commonvars;
    Biography bio;
    DatasetP downqueue;
    DatasetP leftqueue;
    DatasetP rightqueue;
    DatasetP auxqueue;
    int itcl;
    int gui;
    char *parameters;
    int errorinterrupt;
    int drain;
    int selected;
    int pid;
    char *data;
    unsigned int accepts;
    DbStore dbstore[DB_HISTORY_SLOTS];
    Documentation doc[DOC_SLOTS];
    int viareference;
    InterpreterInfo ipinfo;
    char *stdimage;
    char *hiimage;
    void *panel;
    char *toplevel;
    char *canvas;
    char handle[HANDLE_LEN];
} ToolInfo, *ToolInfoP;

/* ---- Registry ---- */

int TSinitPropDatabase(PropDbP db, PropStaticP first);
PropStaticP TSgetPropDefinition(PropCode pid, int autoload);
void TSupdatePropDescription(PropStaticP ps);
uint32_t guess_key(PropStaticP ps);
void TSinvalidatePnameCacheEntry(PropDbP db, const char *name, PropStaticP ps);
PropStaticP TSgetBasePropertyDescriptor(PropStaticP ps);
int TSgetHighestPropDefinitionInstance(const char *name);
int TSgetAttachmentFromName(const char *name);
int TScheckPropnameVsAttachment(const char *name, int attach);
int TSlooksLikeProperty(const char *word);
char *TSpropSubfield(char *buf, const char *name, int max);
int TSpropIsComputable(PropStaticP ps);
int TSpropComputedByScript(PropStaticP ps);
PropCode TSpropertyArrayAccessCode(PropStaticP ps);
PropCode TSgetControlSequenceProp(ControlP ctl);

/* ---- Aliases ---- */

void TSinitPropAliasList(PropAliasList *list);
int TSfindAlias(PropDbP db, PropAliasList *list, const char *name);
PropCode TSresolvePropertyAlias(PropDbP db, PropAliasList *list, PropCode pid);
int TScreatePropAlias(PropDbP db, PropAliasList *list, const char *alias, PropCode target);
int TSdeletePropAlias(PropDbP db, PropAliasList *list, const char *alias);
int TSdeletePropAliasTo(PropDbP db, PropAliasList *list, uint32_t target);
int TSfindFreeAliasSlot(PropAliasList *list);
void TSfreePropAlias(PropAliasList *list, AliasEntry *entry);

/* ---- Attachment and defaults ---- */

int TSattachProp(PropCode pid, EnsP ep, int setdefault, ErrorFuncP errf, PropAccessP pac);
int TSattachPropPS(PropStaticP ps, EnsP ep, int setdefault, ErrorFuncP errf, PropAccessP pac);
int TSattachMultiProp(EnsP ep, ErrorFuncP errf, ...);
int TSsetPropDefault(PropAccessP pac, int freeold);
PropValueP TSpropDefault(PropValueP out, PropStaticP ps, ErrorFuncP errf);
PropValueP TSpropMagic(PropValueP out, PropStaticP ps, ErrorFuncP errf);
PropValueP TSdecodeDefaultValue(PropValueP out, const char *text, PropStaticP ps, int *ok, ErrorFuncP errf);
int TSsetPropValueToDefault(PropValueP value, PropStaticP ps, ErrorFuncP errf);
int TSsetPropValueToMagic(PropValueP value, PropStaticP ps, ErrorFuncP errf);
void TSinitPropEnvironment(PropEnvironmentP env);
void TSfreePropEnvironment(PropEnvironmentP env);
int TSdupPropEnvironment(PropEnvironmentP dst, PropEnvironmentP src);

/* ---- Status, access and validity ---- */

void TSinitPac(PropAccessP pac, ErrorFuncP errf);
void TSinitPacs(ErrorFuncP errf, ...);
int TSpacIsInitialized(PropAccessP pac);
int TSpacIsValid(PropAccessP pac);
int TSfindControlPropSlot(PropStaticP ps, ControlP ctl, int exact, int needvalid);
int TSfindPropOnCtl(PropStaticP ps, ControlP ctl, int exact, ErrorFuncP errf, PropAccessP pac);
int TSgetPropertyAccess(PropCode pid, ControlP ctl, ErrorFuncP errf, PropAccessP pac);
int TSneedValidPS(PropStaticP ps, EnsP ep, ErrorFuncP errf, PropAccessP pac);
int TSneedValid(PropCode pid, EnsP ep, ErrorFuncP errf, PropAccessP pac);
int TSneedValidInstance(PropStaticP ps, EnsP ep, ErrorFuncP errf, PropAccessP pac);
int TSneedMultiValid(const char *name, EnsP ep, ErrorFuncP errf, PropAccessP pacs, int capacity);
int TSsetPropertyStatus(ControlP ctl, int slot, int valid, int origin, int minmax);
int TSpacSetPropStatus(PropAccessP pac, int valid, int origin, int minmax);
int TSlockPropInPac(PropAccessP pac);
int TSunlockPropInPac(PropAccessP pac);
int TSlockProp(EnsP ep, PropStaticP ps, int compute, ErrorFuncP errf);
int TSunlockProp(EnsP ep, PropStaticP ps, ErrorFuncP errf);
int TSsetControlLocks(ControlP ctl);
int TSresetControlLocks(ControlP ctl);
int TSresetAllLocks(EnsP ep);
int TSautoPropInPac(PropAccessP pac);
int TSunautoPropInPac(PropAccessP pac);
int TSsetPropAutomatic(EnsP ep, PropStaticP ps, ErrorFuncP errf);
int TSsetPropNotAutomatic(EnsP ep, PropStaticP ps, ErrorFuncP errf);
int TSupdateControlProps(ControlP ctl, unsigned int mask);
int TScheckEnsProps(EnsP ep, unsigned int mask);
int TSinvalidateDatasetProps(ControlP ctl);
int TSsetCtlPropsValid(ControlP ctl);
int TSsetEnsPropsValid(EnsP ep);
int TSresetControlWritemodes(ControlP ctl);
int TSresetEnsWritemodes(EnsP ep);
int TSpacResetFilters(PropAccessP pac, int scope);
int TSmarkControlProps(ControlP ctl, int on);
int TSmarkEnsembleProperties(EnsP ep);
int TSforceMarkedPropOutputForControl(ControlP ctl, int mark);
int TSforceMarkedPropOutput(EnsP ep);
int TSclearPropertyBits(PropAccessP pac, uint32_t mask);

/* ---- Computation on demand ---- */

int TSneed(PropCode pid, EnsP ep, unsigned int flags, ErrorFuncP errf, PropAccessP pac);
int TSneedPS(PropStaticP ps, EnsP ep, ChemobjP localcp, unsigned int flags, ErrorFuncP errf, PropAccessP pac);
int TSneedMulti(EnsP ep, ErrorFuncP errf, ...);
void TSpropCompEmergencyExit(int sig);
int TSinitPropCompLog(PropStaticP ps, int *savedout, int *savederr);
int TSresetPropCompLog(PropStaticP ps, int *savedout, int *savederr);
int TSterminatePropCompLog(PropStaticP ps, int *savedout, int *savederr);

/* ---- Assignment and backup ---- */

int TSassignProperty(PropCode dst, PropCode src, EnsP ep, ErrorFuncP errf, PropAccessP pac);
int TSbackupProperty(PropCode pid, EnsP ep, ErrorFuncP errf, PropAccessP pac);

/* ---- Compound and dictionary values ---- */

int TSinitCompoundInfo(CompoundInfoP info);
int TSfreeCompoundInfo(CompoundInfoP info);
int TSdupCompoundInfo(CompoundInfoP dst, CompoundInfoP src);
int TSscanPropDefinitionCompoundStructure(PropStaticP ps, ErrorFuncP errf);
int TSgetNamedFieldIndex(PropStaticP ps, const char *field);
int TSfreeCompoundField(PropAccessP pac, ChemobjP cp, int index);
int TSfreeNamedCompoundField(PropAccessP pac, ChemobjP cp, const char *name);
int TSreplaceCompoundField(PropAccessP pac, ChemobjP cp, const char *name, PropValueP value, int takeover);
int TSresizeCompoundField(PropAccessP pac, ChemobjP cp, int index, int n);
int TSresizeNamedCompoundField(PropAccessP pac, ChemobjP cp, const char *name, int n);
int TSresizeCompoundArrays(PropValueP value, int n, ErrorFuncP errf);
int TSgetDictionaryFieldIndex(ChemobjP cp, PropStaticP ps, const char *key);
const char *TSiterateDictionary(Dictionary *dict, int *position, PropValueP value);
int TSstoreDictionaryField(Dictionary *dict, const char *key, const char *value, int add);

/* ---- Value output and decoding ---- */

int TSdecodePropString(PropValueP value, const char *text, PropStaticP ps, int element, ErrorFuncP errf);
int TSpropValueToString(char *buf, int bufsize, PropAccessP pac, ChemobjP cp, int terminator,
                        unsigned int flags, int element);
int TSpropValueToFile(FILE *fp, PropAccessP pac, ChemobjP cp, const char *trailer, unsigned int flags,
                      int *linecount, int indent, int element, const char *formatstring);
int TSdecodeSqlString(PropValueP value, const char *text, PropStaticP ps, ErrorFuncP errf);
int TSoutputString(struct FileInfo *fi, int flags, const char *text);
int TSoutputInt(struct FileInfo *fi, int flags, long number);
int TSoutputMultiLine(struct FileInfo *fi, int flags, const char *format, ...);
int TSoutputMulti(struct FileInfo *fi, int flags, const char *format, ...);
int TSsetCtlOutputStatus(ControlP ctl, int level, int compounds, int ninclude, char **include, int nextra,
                         char **extra, int nexclude, char **exclude);
int TSsetPropOutputStatus(EnsP ep, int level, int compounds, int alllists, const char *include,
                          const char *extra, const char *exclude);
int TSsetControlRPCStatus(ControlP ctl, int value, int skipvalue, int exportonly);
int TSclearRPCWriteFlags(EnsP ep);
int TSmarkAllPropsRpcWrite(EnsP ep);
int TSwriteCtlRpcPropdata(XDR *xdrs, ControlP ctl, int withdefs, int withmarkers);
int TSwriteEnsRpcPropdata(XDR *xdrs, EnsP ep, int withdefs, int withmarkers);
int TSsetScratchIndex(ControlP ctl);
char TSgraphicalBondSymbol(BondP bp, PropAccessP typepac, PropAccessP orderpac);
int check_formula(const char *text);
int TSdecodeColor(const char *text, int *red, int *green, int *blue);

/* ---- Comparison, minimum and maximum ---- */

int TScomparePropValues(PropValueP a, PropValueP b, int vtype, unsigned int flags, ErrorFuncP errf);
int TSgetMinMaxValues(PropAccessP pac, PropValueP min, PropValueP max, PropFilterP *filters, int nfilters,
                      PropAccessP filterpacs);
int TScomputeMinMax(PropAccessP pac);
int TSsetMinimum(PropAccessP pac, PropValueP value, int mode);
int TSsetMaximum(PropAccessP pac, PropValueP value, int mode);

/* ---- Definition lifecycle and files ---- */

PropStaticP TScreatePropDefinition(PropCode pid, int mode, ErrorFuncP errf);
PropStaticP TSallocatePropDefinition(ErrorFuncP errf, int full);
int TSlinkPropertyDefinition(PropStaticP ps, PropDbP db, ErrorFuncP errf);
int TSdeletePropDefinition(PropCode pid, ErrorFuncP errf);
PropStaticP TSdupPropDefinition(PropStaticP ps, ErrorFuncP errf);
int TSdynamizePropdef(PropStaticP ps);
void TSresetPropertyDefinition(PropStaticP ps);
int TSfreePropDefinition(PropStaticP ps);
int TSparsePropertyDependencies(PropStaticP ps, ErrorFuncP errf);
int TSfileIsProperty(const char *path);
int TSreadPropDefinition(FILE *fp, const char *path, PropStaticP ps, int *linecount, ErrorFuncP errf);
int TSreadPropDefinitionFile(FILE *fp, const char *path, int instances, ErrorFuncP errf);
int TSwritePropdef(PropStaticP ps, FILE *fp, int noheader);
/* Where the definition data about to be read or decoded comes from: null for local files found on
 * the search paths (their code is taken), else a URL (a fetched file, a peer). Code fields (Tcl
 * procedures, compiled-function names, module files) are taken only from a local file or from an
 * origin on the trusted list (TScheckUrl); data received over XDR without an origin is untrusted. */
void TSsetDefinitionOrigin(const char *origin);
const char *TSgetDefinitionOrigin(void);
/* 1 when code fields of data now being read (wire 0: a file, 1: XDR) may be taken. */
int TSdefinitionCodeTrusted(int wire);
/* Drops the code fields of a definition, a local-code function type becoming none; reports a
 * warning when there were any. 1 when something was dropped. */
int TSrefuseDefinitionCode(PropStaticP ps, ErrorFuncP errf);

/* ---- Dynamic loader ---- */

int TSinitDynamicLoaderTable(Dload *dl);
int TSfindFreeLoaderSlot(Dload *dl);
int TSloadDynamic(Dload *dl, const char *startsym, const char *path, LoadOrigin origin, int exclusive);
LoadType TSdynamicLoaderType(Dload *dl);
void *TSgetFunction(Dload *dl, const char *name);
void *TSgetLibrarySymbol(Dload *dl, const char *name);
int TSverifyFunction(Dload *dl, const char *name, void *expected);
int TScheckFunctionStandard(const char *format, const char *verb, void *func, Dload *dl);
int TSloadStandardLibraries(Dload *dl);
int TSdeleteDloadSlot(Dload *dl, int index);
int TSunloadDynloadSlot(Dload *dl, int index, int hard);
int TSunloadFunction(Dload *dl, const char *name, int hard);
int TSfreeDynamicLoaderTable(Dload *dl);
int TScopyDynamicLoaderTable(Dload *dst, Dload *src);
int TSfileIsSharedObject(const char *path);
int TSfileIsObject(const char *path);
int TSfindSharedLibrary(char *sopath, char *apath, const char *dir, const char *base);
int TSinitDld(const char *program, const char *script);
const char *dld_error_msg(int code);
int TSloadDynamicFunction(PropStaticP ps, const char *name, PropCompFunc *slot, ErrorFuncP errf);
int TSunloadPropCompFunctions(PropStaticP ps);

/* ---- Value-type extensions ---- */

/* A value-type module is a shared object typex_<name>.so (kvor_add_module(<name> typex ...))
 * exporting `DataType <name>_info` (props/tsvalue.h) and its handlers, each named
 * TS<name><Handler> with the first letter of the biography name lowered (Comparison, Duplication,
 * Default, Free, StringOutput, StringInput, FileOutput, DatabaseInput, Xdr, Query, ObjInput,
 * ObjOutput). A handler slot left 0 asks for the generic behaviour; TS_IS_UNSUPPORTED marks one the
 * type refuses. `typex load` verifies the names (TScheckTypexFunctionNameStandard), takes a free
 * slot of pvtab and copies the record into it; `typex unload` empties the slot again. Query codes
 * (PropQuery) are those of props/tsvalue.h. */

/* Empties a record for a module: every handler slot -1, an empty biography, documentation,
 * database history and loader table. 1, or 0 for a null record. */
int TSinitTypeExtension(struct DataType *dt);
/* The lowest slot of pvtab without a biography name, or -1 when the table is full. */
int TSfindFreeTypeExtensionSlot(void);
/* Copies a module's record into a slot (heap copies of its texts, its handlers, sizes and flags);
 * the type number is the module's, or one more than the largest in the table when it has none.
 * The slot is marked loaded (builtin 0). 1, or 0 for a null argument. */
int TScopyTypeExtension(struct DataType *slot, struct DataType *module);
/* Copies the handler slots. 1, or 0 for a null argument. */
int TScopyTypeExtensionFunctions(struct DataType *dst, struct DataType *src);
/* Frees everything a loaded slot holds and empties it (its module unloaded with its loader table).
 * 0, with nothing changed, for a built-in slot. */
int TSdestroyTypeExtension(struct DataType *dt);
/* 1 when func is the module's symbol TS<type><handler> (first letter of type lowered), or func is
 * empty or the unsupported mark; 0 otherwise. */
int TStypexFunctionName(const char *type, const char *handler, void *func, Dload *dl);
/* 1 when every handler of the module record passes TStypexFunctionName, else 0. */
int TScheckTypexFunctionNameStandard(const char *type, struct DataType *module, Dload *dl);
/* The slot of a value-type name or number: a recognised, biography or official name
 * (case-insensitive) or a registry number (with or without "#"), else -1. With autoload set an
 * unknown name runs `typex load` quietly once and is decoded again. */
int TSdecodeValueType(const char *spec, int autoload);
/* Asks the value type of the definition ps a query (PQ_*) about value; 0 when the type has no
 * query handler. */
int TSqueryValueType(PropValueP value, PropStaticP ps, int query, void *arg, void *data);

/* ---- Command extensions ---- */

/* A compiled command module is a shared object tcl<Cmd>.so (kvor_add_module(<cmd> cmdx ...))
 * exporting Tcl_<Cmd>Cmd, the command procedure, and optionally Tcl_<Cmd>Init and
 * Tcl_<Cmd>Destroy (both called with the command name and the main interpreter) and a CmdX record
 * <Cmd>_info with its biography (<Cmd> is the command name with its first letter raised). A script
 * module is a Tcl file defining the procedure <cmd>, optionally <cmd>_init, <cmd>_destroy and the
 * array <cmd>_info. `cmdx load` registers the command in the main interpreter with
 * TScommandExtensionDestructionProc as its deletion callback, so deleting or renaming the command
 * to "" unloads the module. The table cmd_extensions is identified by the biography names. */

/* Empties a slot: no name (a free slot), empty documentation, history and loader table. */
void TSinitCommandExtensionSlot(CmdXP cx);
/* The first slot without a name (its stale loader table freed), or -1 when all are taken. */
int TSfindFreeCommandExtensionSlot(void);
/* The slot of the extension whose command is name, or -1. */
int TSfindNamedCommandExtensionSlot(const char *name);
/* A slot for loading command name: an extension already registered under the name is destroyed
 * first (its destruction run, its command deleted, its slot freed); then the first free slot, or
 * -1. */
int TSoverwriteNamedCommandExtensionSlot(const char *name);
/* Frees what a slot holds and leaves it free. */
void TSfreeCommandExtensionSlot(CmdXP cx);
/* Runs the initialisation of a loaded extension: Tcl_<Cmd>Init of a compiled one, <cmd>_init of a
 * script. 1 when it ran (a script's only when it succeeded), 0 when there is none. */
int TSinitCommandExtension(CmdXP cx);
/* Deletion callback of an extension command; name is a heap copy of the command name, freed here.
 * Runs the destruction (Tcl_<Cmd>Destroy or <cmd>_destroy), unloads the module and frees its
 * slot. */
void TScommandExtensionDestructionProc(void *name);

/* ---- Autoload paths and the URL cache ---- */

typedef int (*AutoPathFileFunc)(const char *element, const char *path, char *result, void *a1, void *a2,
                                void *a3, void *a4);
typedef int (*AutoPathDbFunc)(const char *element, const char *name, int mode, char *result, void *a1,
                              void *a2, void *a3, void *a4);
int TSscanAutoPath(const char *list, const char *name, const char *suffix1, const char *suffix2,
                   const char *suffix3, AutoPathDbFunc dbfunc, AutoPathFileFunc filefunc, char *result,
                   void *a1, void *a2, void *a3, void *a4);
char *return_filename(const char *element, const char *path, char *buf);
PropStaticP TSautoReadPropDescFile(const char *element, const char *path, const char *name);
PropFilterP TSautoReadFilterDescFile(const char *element, const char *path, const char *name);
int TScacheFile(const char *fetched, const char *name);
int TScheckCacheDate(const char *path);

/* ---- Definition files ---- */

int TSreadWithIOTable(struct FileInfo *fi, IOdescP table, void *record, int *linecount, void *spare,
                      InterpreterInfo *ii, ErrorFuncP errf);

/* ---- Tools ---- */

ToolInfoP TSdefaultToolInfo(void);
void TSdestroyToolInfo(ToolInfoP tool);
int TScopyToolInfo(ToolInfoP dst, ToolInfoP src);
/* The tool as a row of the tool table of the connection (deleting write modes delete instead);
 * 1 or 0. (Defined by the database layer.) */
int TSwriteToolToDatabase(ToolInfoP tool, struct dbinfo *db);
/* Deletes a tool's row with its large objects; 1 or 0. */
int TSdeleteToolFromDatabase(struct dbinfo *db, const char *table, uint32_t oid);
char *TSreplaceFileRegister(char **slot, const char *path);

/* ---- Filters ---- */

int TSapplyFilter(PropFilterP f, PropAccessP pac, ChemobjP cp, ErrorFuncP errf, int nested);
int TSapplyFilterSet(int count, PropFilterP *filters, PropAccessP pacs, ChemobjP cp, ErrorFuncP errf);
PropFilterP TSprepareFilterPac(const char *name, EnsP ep, PropAccessP pac, ErrorFuncP errf);
int pdefined(ChemobjP cp, PropStaticP ps);
int TSpacGetScopeBits(PropAccessP pac);
int TSpacGetMagicBits(PropAccessP pac);
long TScountFilledPropSlots(PropCode pid, EnsP ep, PropAccessP pac);
long TScountFilledFilteredPropSlots(PropCode pid, EnsP ep, PropAccessP pac, const char *filter,
                                    unsigned int bits);
int TSconvertFilter(PropFilterP f);
int TSfreeConvertedFilterValues(PropFilterP f);
int TSinitSingleFilter(PropFilterP f);
int TSdynamizeFilterDefinition(PropFilterP f);
int TSfreeFilter(PropFilterP f);
PropFilterP TSfindFreeFilterSlot(void);
int TSdeleteFilter(const char *name);
int TSinitFilters(void);
PropFilterP TSdecodeFilter(const char *name, int autoload);
int TSdecodePropertyFilterList(const char *text, PropStaticP ps);
PropFilterP TSreadSingleFilterDefinition(FILE *fp, const char *filename, PropFilterP slot, int *linecount);
int TSreadFilterFile(FILE *fp, const char *path, ErrorFuncP errf);
int TSwriteFilterToFile(PropFilterP f, FILE *fp);
int TSfileIsFilter(const char *path);
PropFilterP filter_from_choice_index(PropAttachment attach, int n);
int choice_index_from_filter(PropFilterP f);
bool_t xdr_filter(XDR *xdrs, PropFilterP *fp);

#ifdef __cplusplus
}
#endif

#endif
