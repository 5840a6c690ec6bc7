/* File-format extensions: the slots of the format table that format modules fill, copying and
 * emptying format records, and the decoding of a format name or number. */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objects/tsfileutil.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/tsfiletab.h"
#include "props/tsprops.h"
#include "props/extcommon.h"
#include "tsattach.h"

namespace {

using kvorext::releaseText;
using kvorext::takeText;

// Rows are tried in table order and accepted on any of their three name lists, so an earlier row
// that merely recognises a word wins over a later row that has it as its official name. A number
// such as 12 is matched against bio.regid first; if no row has it, the name registered for 12 is
// looked up instead. The result is a row index, not a fmt value.
int decode_once(const std::string &spec) {
    /* "441" is the name of a format, not a registry number */
    return kvorext::decodeRow(filetab, FILETAB_SIZE, spec, spec != "441", REGID_FILEX,
                              [](const std::string &w, const FileTab &t) {
                                  return kvorext::namedIn(w, t.official) || kvorext::namedIn(w, t.bio.name) ||
                                         kvorext::namedIn(w, t.recog);
                              });
}

}  // namespace

extern "C" {

// Nothing is freed here, so a record that already owns texts has to be emptied first. The zeroing
// must stay ahead of the other steps, as it would wipe what they set.
int TSinitFileExtension(FileTabP ft) {
    if (!ft) return 0;
    memset(ft, 0, sizeof *ft);
    ft->skip_function = FILEFUNC_UNSET(FileSkipFunc);
    ft->read_record_function = FILEFUNC_UNSET(FileReadFunc);
    ft->write_record_function = FILEFUNC_UNSET(FileWriteFunc);
    ft->check_function = FILEFUNC_UNSET(FileCheckFunc);
    ft->close_function = FILEFUNC_UNSET(FileCloseFunc);
    ft->init_function = FILEFUNC_UNSET(FileInitFunc);
    ft->spare2_function = FILEFUNC_UNSET(FileSpareFunc);
    TSinitBiography(&ft->bio, 0, 1);
    TSinitDatabaseHistory(ft->dbstore);
    TSinitDocumentation(ft->doc);
    TSinitDynamicLoaderTable(&ft->dload);
    return 1;
}

// Table scans stop at the first row without a name, so handing out the first such row keeps the
// used rows together. The row's loader table is freed on the way, which makes this more than a
// query.
int TSfindFreeFileExtensionSlot(void) {
    for (int i = 0; i < FILETAB_SIZE; ++i)
        if (!filetab[i].bio.name) {
            TSfreeDynamicLoaderTable(&filetab[i].dload);
            return i;
        }
    return -1;
}

int TScopyFileExtensionFunctions(FileTabP dst, FileTabP src) {
    if (!dst || !src) return 0;
    dst->skip_function = src->skip_function;
    dst->read_record_function = src->read_record_function;
    dst->write_record_function = src->write_record_function;
    dst->check_function = src->check_function;
    dst->close_function = src->close_function;
    dst->init_function = src->init_function;
    dst->spare2_function = src->spare2_function;
    return 1;
}

// The slot's text pointers must be null or owned by the slot, because takeText frees the old text
// after copying the new one.
int TScopyFileExtension(FileTabP slot, FileTabP module) {
    if (!slot || !module) return 0;
    TScopyBiography(&slot->bio, &module->bio);
    takeText(&slot->official, module->official);
    takeText(&slot->recog, module->recog);
    takeText(&slot->mimetype, module->mimetype);
    slot->flags = module->flags;
    for (int i = 0; i < FILETAB_SUFFIXES; ++i) {
        takeText(&slot->suftyp[i].suffix, module->suftyp[i].suffix);
        slot->suftyp[i].stype = module->suftyp[i].stype;
    }
    TScopyFileExtensionFunctions(slot, module);
    if (module->fmt) {
        slot->fmt = module->fmt;
    } else {
        // A module without a number of its own gets the one above the highest in the table: if
        // that is 57, the new format becomes 58.
        int highest = 0;
        for (int i = 0; i < FILETAB_SIZE; ++i)
            if (filetab[i].fmt > highest) highest = filetab[i].fmt;
        slot->fmt = static_cast<FileFormat>(highest + 1);
    }
    TStrace(TRACE_FILEIO, "assigning file type %d to %s", static_cast<int>(slot->fmt),
            slot->bio.name ? slot->bio.name : "");
    // TSdestroyFileExtension refuses built-in rows, so this is what lets the slot be emptied again
    // later.
    slot->builtin = 0;
    return 1;
}

int TSdestroyFileExtension(FileTabP ft) {
    if (!ft || ft->builtin) return 0;
    TSfreeBiography(&ft->bio, 1);
    releaseText(&ft->official);
    releaseText(&ft->recog);
    for (FileSuffix &s : ft->suftyp) {
        releaseText(&s.suffix);
        s.stype = FILE_MOLECULE;
    }
    ft->skip_function = nullptr;
    ft->read_record_function = nullptr;
    ft->write_record_function = nullptr;
    ft->check_function = nullptr;
    ft->close_function = nullptr;
    ft->init_function = nullptr;
    ft->spare2_function = nullptr;
    ft->fmt = FILE_UNKNOWN;
    ft->builtin = 0;
    releaseText(&ft->mimetype);
    TSclearFileList(&ft->source, 1);
    TSclearFileList(&ft->object, 1);
    TSclearDatabaseHistory(ft->dbstore);
    TSclearDocumentStorage(ft->doc, 0);
    TSinitDocumentation(ft->doc);
    TSfreeDynamicLoaderTable(&ft->dload);
    return 1;
}

// The text is trimmed before decoding, so " #abc " is looked up as "abc". With autoload set, a
// failed lookup is repeated once after a successful load, since the load may have filled a row.
int TSdecodeFileFormatSpec(const char *spec, int autoload) { return kvorext::decodeSpec(spec, autoload, "filex", decode_once); }

}  // extern "C"
