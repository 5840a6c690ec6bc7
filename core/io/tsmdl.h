/* MDL molfiles, SD files, RXN and RD files: the working record of one record read, the block
 * reader, the record readers and writers of format slots 5, 14 and 15, and the MDL codecs. */
#ifndef KVOR_TSMDL_H
#define KVOR_TSMDL_H

#include "io/tsfile.h"
#include "props/tsprops.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Working record of one record read (one molfile record, or one molecule embedded in an RD
 * data field). */
typedef struct MdlInfo {
    int history_made;            /* an E_HISTORY entry was added for this record */
    PropAccess historypac;       /* E_HISTORY */
    PropAccess coordpac;         /* A_XY or A_XYZ */
    PropAccess ejstpac;          /* E_JSTDATA */
    PropAccess ajstpac;          /* A_JSTDATA */
    PropAccess hsearchpac;       /* A_HSEARCH */
    PropAccess chargepac;        /* A_NOM_CHARGE */
    PropAccess isotopepac;       /* A_ISOTOPE */
    PropAccess symbolpac;        /* A_SYMBOL */
    PropAccess mappingpac;       /* A_MAPPING */
    PropAccess superpac;         /* A_SUPERSTR */
    PropAccess typepac;          /* A_TYPE */
    PropAccess btypepac;         /* B_TYPE */
    PropAccess orderpac;         /* B_ORDER */
    PropAccess radicalpac;       /* A_RADICAL */
    PropAccess labstereopac;     /* A_LABSTEREO */
    PropAccess bflagspac;        /* B_FLAGS */
    PropAccess searchpac;        /* A_SEARCHINFO */
    PropAccess textlabelpac;     /* A_TEXTLABEL */
    PropAccess aromaticpac;      /* B_ISAROMATIC */
    PropAccess bcippac;          /* B_CIPSTEREO */
    PropAccess acippac;          /* A_CIPSTEREO */
    PropAccess rsearchpac;       /* B_RSEARCH */
    PropAccess rcenterpac;       /* B_REACTION_CENTER */
    int blockline;               /* line of the current block (1 = header line 1, 4 = counts line) */
    int offset;                  /* atoms the ensemble held before the current block */
    int jst;                     /* JST extension on */
    int firstblock;              /* 1 until a second block is started in the same record */
    int laterblock;              /* a later block was read into the ensemble */
    int nonzero;                 /* a non-zero coordinate was seen */
    int mend;                    /* "M  END" seen */
    int reactionid;              /* reaction identity read (RD files) */
    int chargereset;             /* charges and radicals were reset by "M  CHG"/"M  RAD" */
    int isotopereset;            /* isotopes were reset by "M  ISO" */
    int listsreset;              /* old atom lists cleared by "M  ALS" */
    int rcenter;                 /* B_REACTION_CENTER attached */
    struct kvor_atom *curatom;   /* the atom the next atom line fills */
    struct kvor_ens *created;    /* the ensemble the block reader created when given none */
    /* block state */
    int natoms, nbonds, nlists, ntext, nprops;
    int dimcode;                 /* 0 none, 2 or 3: the dimension code of header line 2 */
    int mseen;                   /* an "M" line was met in this block */
    int attached;                /* the atom properties of the record are attached */
    int chiral;                  /* the chiral flag of the first block's counts line (1, else 0) */
    void *priv;                  /* reader state (atoms of the block, coordinates) */
} MdlInfo, *MdlInfoP;

void TSinitMdlInfo(MdlInfo *mi);
/* Releases what the working record holds besides the ensemble (called by the record readers). */
void TSclearMdlInfo(MdlInfo *mi);
int TSreadBasicMdlBlock(const char *line, FileInfo *fi, ErrorFuncP errf, struct kvor_ens *ep, MdlInfo *mi);
int TSreadSkipMdlBlock(const char *line, FileInfo *fi, ErrorFuncP errf, struct kvor_ens *ep, MdlInfo *mi);
int TSpostprocessMdlRead(struct kvor_ens *ep, MdlInfo *mi, int aroresolver, ErrorFuncP errf);

int TScheckMolfile(FileInfo *fi);
int TSskipMolfile(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy);
int TSreadMolfile(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, struct kvor_ens *ep);
int TSwriteMolfile(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, struct chemobj *cp);
int TSreadDollarLine(FileInfo *fi, const char *line, ReadHint *rh, int length, struct kvor_ens *ep,
                     ErrorFuncP errf, MdlInfo *mi);

int TSisotopeOffset(PropAccess *elpac, PropAccess *isopac, struct kvor_atom *ap);
int TSmdlAtomStereoCode(PropAccess *labstereopac, struct kvor_atom *ap);
int TSwedgeTipAtomIndex(PropAccess *bflagspac, PropAccess *atompac, struct kvor_bond *bp);
int TSmdlBondStereoCode(PropAccess *bflagspac, PropAccess *orderpac, struct kvor_bond *bp);

int TScheckRXNFile(FileInfo *fi);
int TScheckRDFile(FileInfo *fi);
int TSskipRXNFile(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy);
int TSskipRDFile(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy);
int TSreadRXNFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, struct kvor_ens *ep);
int TSreadRDFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, struct kvor_ens *ep);
int TSwriteRXNFile(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, struct chemobj *cp);
int TSwriteRDFile(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, struct chemobj *cp);

#ifdef __cplusplus
}
#endif

#endif
