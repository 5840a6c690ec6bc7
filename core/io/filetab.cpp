/* The format table and the file handle: built-in slots 0 to 18, handle creation, release and
 * exchange. A format's functions are bound by weak reference, so a format module that defines
 * them fills its slot when it is linked in. */
#include <cstdlib>
#include <algorithm>
#include <initializer_list>
#include <utility>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "io/tsfile.h"
#include "io/tsbinrec.h"
#include "io/tstbase.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "objects/tsobjects.h"
#include "props/tsprops.h"
#include "tsattach.h"

/* Format functions of the built-in slots: each is filled when its format is linked in. */
#define KVOR_FORMAT_FUNCS(Skip, Read, Write, Check)                                                     \
    int Skip(FileInfo *, ErrorFuncP, int, FileInfo *) __attribute__((weak));                             \
    int Read(FileInfo *, ErrorFuncP, ReadHint *, EnsP) __attribute__((weak));                            \
    int Write(FileInfo *, ErrorFuncP, WriteHint *, ChemobjP) __attribute__((weak));                      \
    int Check(FileInfo *) __attribute__((weak));

extern "C" {
// A weak function that nothing defines has a null address, so the slot of a format that is not
// linked in keeps its name and suffixes but holds null function pointers. Callers must test a
// pointer before calling through it.
KVOR_FORMAT_FUNCS(TSskipAsciiFile, TSreadAsciiFile, TSwriteAsciiFile, TScheckAsciiFile)
KVOR_FORMAT_FUNCS(TSskipRVLFile, TSreadRVLFile, TSwriteRVLFile, TScheckRVLFile)
KVOR_FORMAT_FUNCS(TSskipMolfile, TSreadMolfile, TSwriteMolfile, TScheckMolfile)
KVOR_FORMAT_FUNCS(TSskipSMD5File, TSreadSMD5File, TSwriteSMD5File, TScheckSMD5File)
KVOR_FORMAT_FUNCS(TSskipJCAMPFile, TSreadJCAMPFile, TSwriteJCAMPFile, TScheckJCAMPFile)
KVOR_FORMAT_FUNCS(TSskipCIFFile, TSreadCIFFile, TSwriteCIFFile, TScheckCIFFile)
KVOR_FORMAT_FUNCS(TSskipPDBFile, TSreadPDBFile, TSwritePDBFile, TScheckPDBFile)
KVOR_FORMAT_FUNCS(TSskipCompassFile, TSreadCompassFile, TSwriteCompassFile, TScheckCompassFile)
KVOR_FORMAT_FUNCS(TSskip441File, TSread441File, TSwrite441File, TScheck441File)
KVOR_FORMAT_FUNCS(TSskipSmilesFile, TSreadSmilesFile, TSwriteSmilesFile, TScheckSmilesFile)
KVOR_FORMAT_FUNCS(TSskipXYZFile, TSreadXYZFile, TSwriteXYZFile, TScheckXYZFile)
KVOR_FORMAT_FUNCS(TSskipRXNFile, TSreadRXNFile, TSwriteRXNFile, TScheckRXNFile)
KVOR_FORMAT_FUNCS(TSskipRDFile, TSreadRDFile, TSwriteRDFile, TScheckRDFile)
KVOR_FORMAT_FUNCS(TSskipHitFile, TSreadHitFile, TSwriteHitFile, TScheckHitFile)

FileTab filetab[FILETAB_SIZE];
}

namespace {

// Pairs a file name suffix, written without its dot, with the subtype it implies, so one format
// can yield different subtypes.
struct Suffix {
    const char *suffix;
    FileSubType stype;
};

// Carries the arguments of one `fill` call. The array behind `suffixes` is a temporary that ends
// with the calling statement, so a Slot must not be kept. The strings are literals and outlive it,
// which is why the table can hold bare pointers to them.
struct Slot {
    const char *name, *official, *recog, *mime;
    std::initializer_list<Suffix> suffixes;
    unsigned long flags;
    FileSkipFunc skip;
    FileReadFunc read;
    FileWriteFunc write;
    FileCheckFunc check;
};

// Writes one table slot from its description. Fields not assigned here, such as the date, the
// comment and the open and close hooks, keep the zero of static storage unless the caller sets
// them afterwards. The casts only drop const to suit the table's types: these strings are
// literals, so nobody may write to them or free them.
void fill(FileFormat fmt, const Slot &s) {
    FileTab &t = filetab[fmt];
    t.bio.name = const_cast<char *>(s.name);
    t.bio.version = const_cast<char *>(fmt == FILE_XYZ ? "1.2" : "1.0");
    t.bio.regid = fmt == FILE_UNKNOWN ? -1 : static_cast<int32_t>(fmt);
    t.official = const_cast<char *>(s.official);
    t.recog = const_cast<char *>(s.recog);
    t.mimetype = const_cast<char *>(s.mime);
    int i = 0;
    for (const Suffix &x : s.suffixes) {
        // Suffixes beyond the table's fixed capacity are dropped silently, so raise
        // FILETAB_SUFFIXES before giving a format more. Unused entries stay null, and the suffix
        // lookup skips them.
        if (i >= FILETAB_SUFFIXES) break;
        t.suftyp[i].suffix = const_cast<char *>(x.suffix);
        t.suftyp[i].stype = x.stype;
        ++i;
    }
    t.skip_function = s.skip;
    t.read_record_function = s.read;
    t.write_record_function = s.write;
    t.check_function = s.check;
    t.flags = s.flags;
    t.fmt = fmt;
    t.builtin = 1;
}

/* The 19 built-in slots, filled when the library is loaded. */
struct FileTabSetup {
    // Runs as a static constructor. The order of such constructors across source files is not
    // fixed, so static initialisers elsewhere must not count on a filled table. Where two formats
    // list the same suffix, the lookup returns the lower slot, whatever the order of the calls
    // here.
    FileTabSetup() {
        fill(FILE_UNKNOWN, {"???", "UNKNOWN", "unknown", "application/octet-stream", {{"???", FILE_MOLECULE}},
                            FFLAG_NOMMAP, nullptr, nullptr, nullptr, nullptr});
        // Index files have a writer and a checker but no skip or read function, so those two
        // pointers are null in every build.
        fill(FILE_INDEX, {"Index", "INDEX", "index,idx", "application/x-index", {{"idx", FILE_MOLECULE}},
                          FFLAG_NOMMAP, nullptr, nullptr, TSwriteIndexFile, TScheckIndexFile});
        fill(FILE_TBIN, {"Tavrix/Binary", "TAVRIX_BINARY", "bin,tavrix/bin,binary,tbin,tavrix/binary",
                         "chemical/x-tavrix-binary", {{"bin", FILE_MOLECULE}, {"tbin", FILE_MOLECULE}},
                         FFLAG_NOMMAP | FFLAG_BINARY | FFLAG_KEKULE, TSskipBinaryFile, TSreadBinaryFile,
                         TSwriteBinaryFile, TScheckBinaryFile});
        fill(FILE_TASCII, {"Tavrix/Ascii", "TAVRIX_ASCII", "ascii,tavrix/asc,tavrix/ascii,tascii",
                           "chemical/x-tavrix-ascii", {{"tvk", FILE_MOLECULE}, {"tascii", FILE_MOLECULE}},
                           FFLAG_CANREACTION | FFLAG_MARKPROPS | FFLAG_KEKULE, TSskipAsciiFile, TSreadAsciiFile,
                           TSwriteAsciiFile, TScheckAsciiFile});
        // The suffix picks the subtype as well as the format: x.rvl gives FILE_MOLECULE, while
        // x.pln gives FILE_PLAN in the same slot.
        fill(FILE_RVL, {"Rvl", "RVL", "rvl", "chemical/x-rvl", {{"rvl", FILE_MOLECULE}, {"pln", FILE_PLAN}},
                        FFLAG_CAN3D | FFLAG_CANREACTION | FFLAG_KEKULE, TSskipRVLFile, TSreadRVLFile,
                        TSwriteRVLFile, TScheckRVLFile});
        /* "sdf" is among the suffixes so that a new x.sdf is written as an SD file. */
        fill(FILE_MOLFILE, {"Mdl Molfile", "MDL", "molfile,mdl,mol,sdf", "chemical/x-mdl-sdf",
                            {{"mdl", FILE_MOLECULE}, {"mol", FILE_MOLECULE}, {"sdf", FILE_MOLECULE}},
                            FFLAG_FIRSTBLANK | FFLAG_CAN3D, TSskipMolfile, TSreadMolfile, TSwriteMolfile,
                            TScheckMolfile});
        fill(FILE_SMD, {"Smd5", "SMD5", "smd5", "chemical/x-smd5", {{"smd", FILE_MOLECULE}}, 0, TSskipSMD5File,
                        TSreadSMD5File, TSwriteSMD5File, TScheckSMD5File});
        // The comma-separated names and the suffix list are independent. The suffix lookup reads
        // only the list, so "dx" is found through it although the names do not contain it.
        fill(FILE_JCAMP, {"Jcamp", "JCAMP", "jcamp,jcp,jca,jcm,jdx,jcamp-dx,jcamp-cs", "chemical/x-jcamp-dx",
                          {{"jcp", FILE_SPECTRUM},
                           {"jca", FILE_SPECTRUM},
                           {"dx", FILE_SPECTRUM},
                           {"jdx", FILE_SPECTRUM},
                           {"cs", FILE_MOLECULE}},
                          FFLAG_CAN3D, TSskipJCAMPFile, TSreadJCAMPFile, TSwriteJCAMPFile, TScheckJCAMPFile});
        fill(FILE_CIF, {"Cif", "CHIRON", "cif,chiron", "chemical/x-cif", {{"cif", FILE_MOLECULE}}, 0,
                        TSskipCIFFile, TSreadCIFFile, TSwriteCIFFile, TScheckCIFFile});
        fill(FILE_PDB, {"Pdb", "PDB", "pdb", "chemical/x-pdb", {{"pdb", FILE_MOLECULE}, {"ent", FILE_MOLECULE}},
                        FFLAG_NOCHARGE | FFLAG_NEED3D, TSskipPDBFile, TSreadPDBFile, TSwritePDBFile,
                        TScheckPDBFile});
        fill(FILE_COMPASS, {"Compass", "COMPASS", "compass", "chemical/x-compass",
                            {{"cpa", FILE_MOLECULE}, {"com", FILE_MOLECULE}}, FFLAG_FIRSTBLANK | FFLAG_NEED3D,
                            TSskipCompassFile, TSreadCompassFile, TSwriteCompassFile, TScheckCompassFile});
        // Suffixes are compared without regard to case, so x.3d matches "3D" and gives
        // FILE_MOLECULE_3D, while x.2d gives FILE_MOLECULE.
        fill(FILE_441, {"441", "441", "441", "chemical/x-441",
                        {{"3D", FILE_MOLECULE_3D}, {"441", FILE_MOLECULE}, {"2D", FILE_MOLECULE}}, FFLAG_CAN3D,
                        TSskip441File, TSread441File, TSwrite441File, TScheck441File});
        fill(FILE_SMILES, {"Smiles", "SMILES", "smiles,smi", "chemical/x-daylight-smiles", {{"smi", FILE_MOLECULE}},
                           0, TSskipSmilesFile, TSreadSmilesFile, TSwriteSmilesFile, TScheckSmilesFile});
        // Slot has no member for the date or the comment, so both are written straight into the
        // table.
        filetab[FILE_SMILES].bio.date = 898098331;
        filetab[FILE_SMILES].bio.comment = const_cast<char *>("Smiles structure code string");
        fill(FILE_XYZ, {"Xyz", "XYZ", "xyz", "chemical/x-xyz", {{"xyz", FILE_MOLECULE_3D}},
                        FFLAG_NOCHARGE | FFLAG_NEED3D | FFLAG_SINGLERECORD, TSskipXYZFile, TSreadXYZFile,
                        TSwriteXYZFile, TScheckXYZFile});
        fill(FILE_RXN, {"Mdl Reaction", "RXN", "rxn", "chemical/x-mdl-rxn", {{"rxn", FILE_REACTION}},
                        FFLAG_FIRSTBLANK | FFLAG_CAN3D | FFLAG_CANREACTION, TSskipRXNFile, TSreadRXNFile,
                        TSwriteRXNFile, TScheckRXNFile});
        fill(FILE_RDF, {"Mdl Reaction Data", "RDF", "rdf", "chemical/x-mdl-rdf", {{"rdf", FILE_REACTION}},
                        FFLAG_FIRSTBLANK | FFLAG_CAN3D | FFLAG_CANREACTION, TSskipRDFile, TSreadRDFile,
                        TSwriteRDFile, TScheckRDFile});
        fill(FILE_HIT, {"Hitlist", "HITLIST", "hitlist", "chemical/x-tavrix-hitlist", {{"hit", FILE_MOLECULE}}, 0,
                        TSskipHitFile, TSreadHitFile, TSwriteHitFile, TScheckHitFile});
        fill(FILE_MAILBOX, {"Mailbox", "MAILBOX", "mailbox", "application/mailbox",
                            {{"mbx", FILE_MOLECULE}, {"mail", FILE_MOLECULE}}, 0, TSskipMailbox, TSreadMailbox,
                            TSwriteMailbox, TScheckMailbox});
        fill(FILE_TBASE, {"TavrixBase", "TAVRIX_BASE", "tbase,tavrix/base,tavrixbase,minibase",
                          "chemical/x-tavrix-dbase", {{"tvd", FILE_MOLECULE}},
                          FFLAG_BINARY | FFLAG_WRITELOCK | FFLAG_FULLINDEX | FFLAG_KEKULE, TSskipTbaseFile,
                          TSreadTbaseFile, TSwriteTbaseFile, TScheckTbaseFile});
        // The close and init hooks are not part of Slot either. Among the built-in slots only this
        // one sets them; elsewhere they stay null.
        filetab[FILE_TBASE].close_function = TScloseTbaseFile;
        filetab[FILE_TBASE].init_function = TSinitTbaseFile;
    }
};
FileTabSetup fileTabSetup;

// Copies the global defaults into the handle when it is created, so a later change to
// `globcontrol` does not reach existing handles. Fields not named here rely on the handle having
// been zeroed.
void initReadHint(ReadHint &rh) {
    rh.readscope = static_cast<ReadScope>(globcontrol.default_readscope);
    rh.haddmode = static_cast<HAddMode>(globcontrol.default_hadd_input);
    rh.nitrostyle = NITROSTYLE_IONIC;
    rh.postprocessing = 1;
    rh.setsize = 10;
    rh.disordered = 'A';
    rh.rflags = globcontrol.default_ignore_atom_invis ? READFLAG_IGNOREVISIBILITY : 0;
}

bool initWriteHint(WriteHint &wh) {
    wh.write_end = WRITE_BLOCK_END;
    wh.outputlevel = globcontrol.default_outputlevel;
    wh.haddmode = static_cast<HAddMode>(globcontrol.default_hadd_output);
    wh.nitrostyle = NITROSTYLE_IGNORE;
    wh.compression = COMPRESSION_NONE;
    wh.valence_level = 1;
    // The line ending is a heap copy because TSfreeFileInfo passes it to free. Code that replaces
    // it must free the old string and store another allocated one, never a literal.
    wh.eolchars = strdup("\n");
    return wh.eolchars != nullptr;
}

// Expects zeroed memory and sets mainly what must differ from zero. The ids and the descriptor
// start at -1 because 0 can be a valid one. The write hint is set up separately because that step
// can fail.
void initHandle(FileInfo *fi) {
    fi->status.rc = 1;
    fi->status.lc = 0;
    fi->status.eor = EOR_REACTION;
    fi->shmid = -1;
    fi->control_fd = -1;
    fi->splice_pid = -1;
    fi->timeout = 60;
    TSinitMailData(&fi->maildata);
    initReadHint(fi->readhint);
}

// Null means a plain handle allocated on its own; otherwise the handle is embedded in the returned
// object.
MolfileP ownerOf(FileInfo *fi) { return fi ? reinterpret_cast<MolfileP>(fi->mfp) : nullptr; }

}  // namespace

extern "C" {

// Creates either a bare handle or, when `fileobject` is nonzero, a file object with the handle
// inside it. In the second case the result points into the larger block, so it must be released
// with TSdestroyFileInfo and never with free. Returns null on failure, after releasing what was
// allocated.
FileInfo *TSnewFileInfo(int fileobject) {
    FileInfo *fi = nullptr;
    MolfileP mf = nullptr;
    if (fileobject) {
        mf = static_cast<MolfileP>(calloc(1, sizeof(Molfile)));
        if (!mf) return nullptr;
        if (!TSinitControl(&mf->q, "file", reinterpret_cast<ChemobjP>(mf), nullptr)) {
            free(mf->q.propdesc);
            free(mf);
            return nullptr;
        }
        // The object acts as its own control: it is the first, last and only member of the list it
        // manages.
        mf->control = &mf->q;
        mf->q.first = mf->q.last = reinterpret_cast<ChemobjP>(mf);
        mf->q.n = 1;
        /* The object holds a value for every descriptor of its list. */
        if (!TSenlargePropColumn(reinterpret_cast<ChemobjP>(mf), &mf->q, static_cast<int>(mf->q.status.pvslot_alloc),
                                 nullptr)) {
            TSfreeControlFields(&mf->q);
            free(mf->pval);
            free(mf->ok);
            free(mf);
            return nullptr;
        }
        fi = &mf->fi;
        // The back pointer must be set before any later step can fail, because TSdestroyFileInfo
        // uses it to tell an embedded handle from a bare one. Without it, the failure path below
        // would free an address inside the object.
        fi->mfp = mf;
    } else {
        fi = static_cast<FileInfo *>(calloc(1, sizeof(FileInfo)));
        if (!fi) return nullptr;
    }
    initHandle(fi);
    if (!initWriteHint(fi->writehint)) {
        TSdestroyFileInfo(fi);
        return nullptr;
    }
    return fi;
}

// Releases what the handle owns but not the handle itself. The pointers freed directly here are
// set to null, so a second call passes null to free, which does nothing. The line ending goes too,
// so a handle that is to write again needs a new one.
void TSfreeFileInfo(FileInfo *fi) {
    if (!fi) return;
    free(fi->name);
    fi->name = nullptr;
    fi->openmode[0] = '\0';
    free(fi->process);
    fi->process = nullptr;
    free(fi->positions);
    fi->positions = nullptr;
    // The counts are reset along with the array, so no later lookup trusts positions that are
    // gone.
    fi->nknowpos = fi->nallocpos = 0;
    free(fi->writehint.positive_list);
    free(fi->writehint.negative_list);
    free(fi->writehint.eolchars);
    fi->writehint.positive_list = fi->writehint.negative_list = fi->writehint.eolchars = nullptr;
    free(fi->version);
    free(fi->fieldnames);
    fi->version = fi->fieldnames = nullptr;
    TSfreeMailData(&fi->maildata);
    TSfreeWWWData(&fi->wwwdata);
    if (fi->auxdata) {
        // A custom release function gets the whole handle and finds the data through it, so the
        // pointer is cleared only afterwards. It must free the data itself, since plain free is
        // then skipped. The name, positions and version are already null when it runs.
        if (fi->auxdata_free_func)
            fi->auxdata_free_func(fi);
        else
            free(fi->auxdata);
    }
    fi->auxdata = nullptr;
    fi->auxdata_free_func = nullptr;
    fi->auxdata_dup_func = nullptr;
}

// Ends a handle of either kind. For an embedded one the whole object goes: deletion callbacks run
// first, while values, descriptors and the object's handle still exist, then values, descriptor
// slots, control fields and finally the block.
void TSdestroyFileInfo(FileInfo *fi) {
    if (!fi) return;
    TSfreeFileInfo(fi);
    if (MolfileP mf = ownerOf(fi)) {
        ControlP q = &mf->q;
        q->status.locked = 0;
        /* Each value's deletion callback runs with the object's handle. */
        const int n = mf->pval && q->propdesc ? std::min<int>(mf->pvslot_alloc, q->status.pvslot_alloc) : 0;
        // The bound is the smaller of the two slot counts, as each step reads both arrays: with 8
        // value slots and 12 descriptors it visits 0 to 7. It is 0 when either array is absent.
        for (int s = 0; s < n; ++s) {
            PropDesc *pd = &q->propdesc[s];
            if (pd->ref && (pd->status & PD_VALID)) TSpropDeletionCallback(mf->handle, pd->ref, &mf->pval[s]);
        }
        TSfreeChemobjProps(reinterpret_cast<ChemobjP>(mf), nullptr, nullptr);
        // The slot count is read once, before the first slot is freed, so the loop covers each
        // index even if freeing changes the count.
        for (int s = static_cast<int>(q->status.pvslot_alloc) - 1; s >= 0; --s) TSfreePropSlot(q, s);
        TSfreeControlFields(q);
        free(mf->pval);
        free(mf->ok);
        // An empty handle string means no handle was assigned, so there is nothing to clear. This
        // must follow the callbacks, which are passed the handle.
        if (mf->handle[0]) Tcl_ClearHandle(mf->handle);
        // The FileInfo lies inside this block and goes with it, hence the return before the free
        // meant for bare handles.
        free(mf);
        return;
    }
    free(fi);
}

// Exchanges the contents of two handles rather than copying them, so each resource keeps exactly
// one owner. The source ends up with the target's former contents, and the caller still has to
// release it. Null arguments or the same handle twice change nothing.
void TStransferFileData(FileInfo *target, FileInfo *source) {
    if (!target || !source || target == source) return;
    FileInfo tmp;
    memcpy(&tmp, target, sizeof tmp);
    memcpy(target, source, sizeof tmp);
    memcpy(source, &tmp, sizeof tmp);
    /* Each keeps its own icon and owner object. */
    std::swap(target->icon, source->icon);
    // Undoes the exchange for this one field. If target belonged to A and source to B, the byte
    // copies leave B in target and A in source, and this swap restores both. Otherwise
    // TSdestroyFileInfo would free the wrong object.
    std::swap(target->mfp, source->mfp);
    /* The record stream's handle is the record it lives in. */
    if (target->flags & FILEFLAG_XDRSETUP) target->xdr.x_public = nullptr;
    // After the exchange the stored pointer could still name the record the stream came from, so
    // it is cleared on both sides. The setup flag itself is left as it is.
    if (source->flags & FILEFLAG_XDRSETUP) source->xdr.x_public = nullptr;
}

// Looks only at the first character, so "r+" also gives "reading". Null and empty modes fall to
// the default. The results are literals and must not be freed.
const char *TSnameOfFileOpenMode(const char *mode) {
    switch (mode ? mode[0] : '\0') {
    case 'r': return "reading";
    case 'w': return "writing";
    case 'a': return "appending";
    case 'p': return "pipe input";
    default: return "UNKNOWN MODE ?!";
    }
}

// Frees the two file names, the record numbers and the index itself, so all must be separate heap
// blocks or null. The result is 1 in every case, null included.
int TSfreeIndexInfo(FileIndex *fx) {
    if (!fx) return 1;
    free(fx->reffile);
    free(fx->idxfile);
    free(fx->recnos);
    free(fx);
    return 1;
}

// The returned handle is part of the object and lives only as long as it does.
FileInfo *TSmolfileInfo(MolfileP mf) { return mf ? &mf->fi : nullptr; }

// Searches the table in slot order and returns the first slot listing the suffix, given without
// its dot. A result of 0 means no match, and the subtype is then FILE_MOLECULE. For example, "RXN"
// returns FILE_RXN with FILE_REACTION.
int TSdecodeFileSuffix(const char *sfx, FileSubType *subtype) {
    if (subtype) *subtype = FILE_MOLECULE;
    if (!sfx || !*sfx) return 0;
    for (int i = 0; i < FILETAB_SIZE; ++i) {
        // Slots without a name count as empty. The scan covers the whole table, so a format added
        // beyond the built-in ones is found once its name and suffixes are set.
        if (!filetab[i].bio.name) continue;
        for (const FileSuffix &s : filetab[i].suftyp) {
            if (s.suffix && strcasecmp(s.suffix, sfx) == 0) {
                if (subtype) *subtype = s.stype;
                return i;
            }
        }
    }
    return 0;
}

// Isolates the last suffix of a path and looks it up. "/data/x.pln" is cut to "x.pln", then "pln",
// which gives FILE_RVL with FILE_PLAN. Only the last suffix counts: "x.mol.bin" is looked up as
// "bin".
int TSgetFileFormatFromSuffix(const char *name, FileSubType *subtype) {
    if (subtype) *subtype = FILE_MOLECULE;
    if (!name) return 0;
    // The directory part is removed first so that a dot in it is not taken for a suffix:
    // "/data/a.mol/x" leaves "x" and returns 0.
    const char *base = strrchr(name, '/');
    base = base ? base + 1 : name;
    const char *dot = strrchr(base, '.');
    // A name without a dot, or one ending in a dot such as "x.", has no suffix to look up.
    if (!dot || !dot[1]) return 0;
    return TSdecodeFileSuffix(dot + 1, subtype);
}

}  // extern "C"
