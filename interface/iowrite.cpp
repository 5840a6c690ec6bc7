/* The table-driven record writer: property definitions, filters, tools and documentation records
 * written as keyword lines that the definition-file reader (TSreadWithIOTable) reads back, with
 * their embedded files, documents and Tcl procedures. */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tsinterface.h"

/* Supplied by the database layer when it is linked in: a stored document fetched into a local file. */

namespace {

// Views the bytes at offset inside record as a T. Nothing checks the match, so the type code of a
// table row must agree with the real type of the member it points at.
template <class T>
T &field(void *record, int offset) {
    return *reinterpret_cast<T *>(static_cast<char *>(record) + offset);
}

// The text from strnull is copied and freed here, so callers can join it into a line without
// owning anything. A null result becomes the bare word NULL.
std::string nulltext(const char *s) {
    char *t = strnull(nullptr, 0, s, 2);
    std::string out = t ? t : "NULL";
    free(t);
    return out;
}

bool blank(const char *s) { return !s || !strnonempty(s); }


// State shared by everything written for one record, passed by reference so that nested tables add
// to the same line count and the same set of procedure names.
struct Writer {
    FILE *fp;
    // May be null when the caller wants no count, so each addition tests it first.
    int *linecount;
    Tcl_Interp *procs; /* where the record's procedures live first (a tool's interpreter) */
    // Names whose bodies are already written for this record. A procedure named by two rows is
    // written with the first one only.
    std::set<std::string> collected;

    // Counts one line per call without looking for newlines in text, and only once fputs has
    // succeeded.
    bool line(const std::string &text) {
        if (fputs(text.c_str(), fp) == EOF) return false;
        if (linecount) ++*linecount;
        return true;
    }
};

// Declared early because write_doc, which write_entry calls, comes back to it for the rows of a
// nested document.
bool write_table(Writer &w, IOdesc *table, void *record, int depth, int mode);

/* The text of a known procedure as the procedure writer writes it; false when it is unknown. */
bool procedure_text(Writer &w, const std::string &name, int depth, std::string &text, int &lines) {
    char *buf = nullptr;
    size_t len = 0;
    // Writing to memory first keeps a failed procedure out of the real output, and lets
    // write_procs know how many bodies it has before it writes any.
    FILE *mem = open_memstream(&buf, &len);
    if (!mem) return false;
    lines = 0;
    bool ok = TSwriteTclProcedureFrom(w.procs, mem, name.c_str(), depth, &lines) != 0;
    // buf and len are only settled once the stream is flushed or closed, so this must come before
    // the text is copied. The buffer is then ours to free.
    fclose(mem);
    if (ok) text.assign(buf, len);
    free(buf);
    return ok;
}

/* A procedure the writer can find: defined where the record's procedures live, known to the main
 * interpreter (perhaps after auto_load), or kept as text. */
bool known_procedure(Writer &w, const std::string &name) {
    Tcl_Interp *mainip = globcontrol.tclip;
    if (w.procs && Tcl_ProcedureKnown(w.procs, name.c_str())) return true;
    if (mainip && Tcl_ProcedureKnown(mainip, name.c_str())) return true;
    if (TSinertTclProcedureKnown(name.c_str())) return true;
    return mainip && Tcl_CommandKnown(mainip, name.c_str(), 1) && Tcl_ProcedureKnown(mainip, name.c_str());
}

// Writes the row's keyword, its text and a count, then that many procedure bodies. The count comes
// first in the output, so the bodies are gathered beforehand. If the text names a, b and a again,
// with b unknown and a not yet written, the row ends in 1 and only the body of a follows.
bool write_procs(Writer &w, const std::string &ind, const IOdesc &e, const char *text, int depth) {
    std::vector<std::pair<std::string, int>> fresh;
    for (const std::string &n : TSsplitNameList(text)) {
        // The limit of 100 covers the whole record, not one row. A name skipped here still stands
        // in the row's text; it just brings no body.
        if (w.collected.size() >= 100 || w.collected.count(n) || !known_procedure(w, n)) continue;
        std::string body;
        int lines = 0;
        if (!procedure_text(w, n, depth, body, lines)) continue;
        // Recorded only after the text was obtained, so a name that failed here can be tried again
        // by a later row.
        w.collected.insert(n);
        fresh.emplace_back(body, lines);
    }
    if (!w.line(ind + e.name + " " + nulltext(text) + " " + std::to_string(fresh.size()) + "\n")) return false;
    for (const auto &[body, lines] : fresh) {
        if (fputs(body.c_str(), w.fp) == EOF) return false;
        if (w.linecount) *w.linecount += lines;
    }
    return true;
}

/* The local file that holds a document's contents, or null when none is to be embedded (a file
 * that cannot be read is left out, as the file fields are). */
const char *document_contents(Documentation *slots, int index, int mode) {
    // A reference to the slot itself, so the tests after TSmakeDocumentFile see whatever that call
    // left in filetype and filename. The pointer returned is the slot's own filename and must not
    // be freed.
    Documentation &d = slots[index];
    if (d.filetype == DOC_UNIXFILE && !blank(d.filename) && TSfileIsTmpFile(d.filename) > 0 &&
        access(d.filename, R_OK) == 0)
        return d.filename;
    // Only modes above 1 go on to have a file made for the document; lower modes embed just a
    // readable temporary file.
    if (mode <= 1 || !TSmakeDocumentFile(slots, index)) return nullptr;
    const bool unixfile = d.filetype == DOC_UNIXFILE || d.filetype == DOC_BOTH;
    if (unixfile && !blank(d.filename) && access(d.filename, R_OK) == 0) return d.filename;
    return nullptr;
}

// With wrap, the document gets its own braces and its rows sit one tab deeper: at depth 1 the
// keyword has one tab and the rows have two. Without it, the rows stand among those of the
// enclosing record.
bool write_doc(Writer &w, const std::string &ind, const IOdesc &e, Documentation *slots, int index, int depth,
               int mode, bool wrap) {
    if (wrap && !w.line(ind + e.name + " {\n")) return false;
    const int inner = depth + (wrap ? 1 : 0);
    if (!write_table(w, io_doc, &slots[index], inner, mode)) return false;
    if (const char *contents = document_contents(slots, index, mode)) {
        long lines = 0;
        int ok = TSuuencodeFile("CONTENTS", contents, w.fp, inner, &lines);
        if (w.linecount) *w.linecount += static_cast<int>(lines);
        if (!ok) return false;
    }
    if (wrap && !w.line(ind + "}\n")) return false;
    return true;
}

// Writes one table row. True means written or deliberately left out; false stops the whole table.
// A type with no case below writes nothing and counts as success.
bool write_entry(Writer &w, const IOdesc &e, void *record, int depth, int mode) {
    const std::string ind(depth > 0 ? depth : 0, '\t');
    const std::string key = ind + e.name + " ";
    char buf[1100];
    switch (e.type) {
    case IO_SHORT:
        return w.line(key + std::to_string(field<int16_t>(record, e.offset)) + "\n");
    case IO_USHORT:
        return w.line(key + std::to_string(field<uint16_t>(record, e.offset)) + "\n");
    case IO_INT:
    case IO_BOOL:
    case IO_LONG:
        return w.line(key + std::to_string(field<int32_t>(record, e.offset)) + "\n");
    case IO_UINT:
    case IO_ULONG:
        return w.line(key + std::to_string(field<uint32_t>(record, e.offset)) + "\n");
    case IO_LONG0:
    case IO_INT0:
    case IO_INT1:
    case IO_INT2:
    case IO_INT10: {
        int32_t v = field<int32_t>(record, e.offset);
        // The value that is left out for this type: an IO_INT1 field holding 1 gives no row, while
        // one holding 0 is written as 0.
        int32_t skip = e.type == IO_INT1 ? 1 : e.type == IO_INT2 ? 2 : e.type == IO_INT10 ? 10 : 0;
        return v == skip || w.line(key + std::to_string(v) + "\n");
    }
    case IO_ENUM: {
        int v = field<int>(record, e.offset);
        if (!e.wenum) return w.line(key + std::to_string(v) + "\n");
        encode_enum(buf, sizeof buf, v, e.wenum, nullptr);
        return w.line(key + buf + "\n");
    }
    // Only the lowest bit is tested. IO_TBOOL writes a row just when it is set, and IO_FBOOL just
    // when it is clear.
    case IO_TBOOL:
        return !(field<uint32_t>(record, e.offset) & 1u) || w.line(key + "1\n");
    case IO_FBOOL:
        return (field<uint32_t>(record, e.offset) & 1u) || w.line(key + "0\n");
    case IO_DATE:
        pg_clock_time(buf, sizeof buf, static_cast<time_t>(field<uint32_t>(record, e.offset)));
        return w.line(key + "\"" + buf + "\"\n");
    case IO_STRING:
        return w.line(key + nulltext(field<char *>(record, e.offset)) + "\n");
    case IO_ZSTRING: {
        const char *s = field<char *>(record, e.offset);
        return blank(s) || w.line(key + nulltext(s) + "\n");
    }
    case IO_CARRAY:
        // The characters lie in the record itself, so the field's address is taken instead of a
        // pointer being loaded from it.
        return w.line(key + nulltext(&field<char>(record, e.offset)) + "\n");
    case IO_ORENUM: {
        uint32_t v = field<uint32_t>(record, e.offset);
        if (!e.wenum) return w.line(key + std::to_string(v) + "\n");
        encode_or_enum(buf, sizeof buf, v, e.wenum);
        return w.line(key + buf + "\n");
    }
    case IO_FILTER: {
        Tcl_DString ds;
        // The filter list is drawn from the record as a whole and e.offset is not used, so this
        // type fits only tables whose record is a pstatic.
        TSgetPropertyFilterList(&ds, static_cast<pstatic *>(record));
        std::string list = Tcl_DStringValue(&ds);
        Tcl_DStringFree(&ds);
        if (list.empty()) return true;
        // A list of several words is quoted to stay one value; a single word is written bare.
        if (list.find(' ') != std::string::npos) list = "\"" + list + "\"";
        return w.line(key + list + "\n");
    }
    case IO_DBSTORE: {
        static const char kinds[] = "undef:postgres:msql:sybase:gdbm";
        DbStore *slots = &field<DbStore>(record, e.offset);
        for (int i = 0; i < DB_HISTORY_SLOTS; i++) {
            // A zero oid marks an unused slot. Gaps are passed over, so each used slot gives one
            // row, in slot order.
            if (!slots[i].oid) continue;
            char kind[32];
            encode_enum(kind, sizeof kind, slots[i].id.dbtype, kinds, nullptr);
            std::string l = key + nulltext(slots[i].id.dbhost) + "\t" + std::to_string(slots[i].id.dbport) + "\t" +
                            slots[i].id.database + "\t" + slots[i].id.table + "\t" + std::to_string(slots[i].oid) +
                            "\t" + kind + "\n";
            if (!w.line(l)) return false;
        }
        return true;
    }
    case IO_FILE:
    case IO_SCRIPTFILE: {
        const char *path = field<char *>(record, e.offset);
        if (blank(path)) return true;
        char found[1024];
        // A script that cannot be located fails the whole write, unlike an unreadable data file
        // below.
        if (e.type == IO_SCRIPTFILE && !(path = script_autoload(path, found))) return false;
        /* names of data files sought on a search path when needed (the field of a built-in
         * definition, say) are no file of this host to embed: the row is left out */
        if (e.type == IO_FILE && access(path, R_OK) != 0) {
            TStrace(TRACE_FILEIO, "file %s of %s not readable: not embedded", path, e.name);
            return true;
        }
        long lines = 0;
        int ok = TSuuencodeFile(e.name, path, w.fp, depth, &lines);
        if (w.linecount) *w.linecount += static_cast<int>(lines);
        return ok != 0;
    }
    case IO_VALTYPE: {
        int t = field<int>(record, e.offset);
        // The range is tested before the table is indexed, and an entry without an official name
        // fails too.
        if (t < 0 || t >= PVTAB_SIZE || !pvtab[t].official) return false;
        return w.line(key + pvtab[t].official + "\n");
    }
    case IO_FILETYPE: {
        int f = field<int>(record, e.offset);
        if (f < 0 || f >= FILETAB_SIZE || !filetab[f].official) return false;
        return w.line(key + filetab[f].official + "\n");
    }
    case IO_PROPNAME: {
        uint32_t id = field<uint32_t>(record, e.offset);
        if (id == 0) return true; /* no property named (a filter without one) */
        PropStaticP ps = TSgetPropDefinition(id, 0);
        // An id with no definition or no qualified name fails the record, whereas a zero id merely
        // drops the row.
        if (!ps || !TSgetQualifiedName(buf, &ps->bio)) return false;
        return w.line(key + buf + "\n");
    }
    case IO_TCL:
        return write_procs(w, ind, e, field<char *>(record, e.offset), depth);
    case IO_MAYBETCL:
        // A second field of the same record, at auxoffset, decides whether the text is a Tcl
        // script that brings its procedures along or a plain string.
        if (field<int>(record, e.auxoffset) == PF_TCLSCRIPT)
            return write_procs(w, ind, e, field<char *>(record, e.offset), depth);
        return w.line(key + nulltext(field<char *>(record, e.offset)) + "\n");
    case IO_SINGLEDOC:
        return write_doc(w, ind, e, &field<Documentation>(record, e.offset), 0, depth, mode, false);
    case IO_MULTIDOC: {
        Documentation *slots = &field<Documentation>(record, e.offset);
        // The whole array goes along with the index because TSmakeDocumentFile takes both.
        for (int i = 0; i < DOC_SLOTS; i++)
            if (slots[i].filetype != DOC_INVALID && !write_doc(w, ind, e, slots, i, depth, mode, true)) return false;
        return true;
    }
    case IO_ICON: {
        /* no icon, nothing to write (the icon hooks of this build hold none) */
        void *icon = field<void *>(record, e.offset);
        if (!icon) return true;
        return TSwriteXPMIcon(w.fp, icon, 0, e.name, depth) != 0;
    }
    case IO_EMBEDENS: {
        const char *text = field<char *>(record, e.offset);
        if (!text) return true;
        if (!w.line(key + "{\n")) return false;
        if (!TSwriteEnsConfiguration(w.fp, text, depth, 0, 0)) return false;
        return w.line(ind + "}\n");
    }
    }
    return true;
}

// Writes the rows in table order up to the one with a null name. Mode 0 keeps only rows marked
// always, in nested documents as well. The first failure ends the loop, and what was already
// written stays in the stream.
bool write_table(Writer &w, IOdesc *table, void *record, int depth, int mode) {
    for (const IOdesc *e = table; e->name; e++) {
        if (mode == 0 && !e->always) continue;
        if (!write_entry(w, *e, record, depth, mode)) return false;
    }
    return true;
}

}  // namespace

// Returns 1 on success and 0 on failure. A null fp means stdout, and linecount is added to, never
// reset, so a caller can carry one count over several records.
extern "C" int TSwriteWithIOTable(FILE *fp, struct IOdesc *table, void *record, int depth, int mode,
                                  int *linecount) {
    if (!table || !record) return 0;
    /* a tool's procedures live in the tool's own interpreter */
    Tcl_Interp *procs = nullptr;
    // The table's address tells what record really is; only io_tool makes the cast to ToolInfo
    // valid. Otherwise procs stays null and known_procedure relies on its other sources.
    if (table == io_tool) procs = static_cast<Tcl_Interp *>(static_cast<ToolInfo *>(record)->ipinfo.ptr);
    Writer w{fp ? fp : stdout, linecount, procs, {}};
    bool ok = write_table(w, table, record, depth, mode);
    // Output is buffered, so a write error may show only here. The stream is flushed even after a
    // failed row and is left open for the caller.
    if (fflush(w.fp) != 0) ok = false;
    return ok ? 1 : 0;
}
