// Data-table files: recognition of the file kind, the binary table format, dBase III (with memo
// and field-name files), DIF and Kmap.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "tstable.h"
#include "tsattach.h"

namespace {

// Recognition compares the first 17 characters, the exact length of this text, so that number must
// change with it. The writer puts a version and a line end behind it.
constexpr const char *kBinaryMagic = "TAVRIX QSAR Table";
// The most cells a table read from a file may have; larger claims are refused before anything
// is allocated for them.
constexpr size_t kMaxFileCells = size_t{1} << 26;

// Null and empty texts count as blank.
bool blank(const char *s) {
    for (; s && *s; ++s)
        if (!std::strchr(" \t\n\r\v\f", *s)) return false;
    return true;
}

bool selectedRow(QTableP tp, int r) { return (tp->rows[r].flags & TROWF_SELECTED) != 0; }
bool selectedCol(QTableP tp, int c) { return (tp->cols[c].flags & TCOLF_SELECTED) != 0; }

// Text of white space alone gives the empty string, which the test for npos has to catch before
// the length is worked out.
std::string trimmed(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Reads one line without its end; false at the end of the stream.
bool readLine(FILE *fp, std::string &line) {
    line.clear();
    int ch;
    // Tells an empty line from the end of the stream: a bare line end returns true with empty
    // text, and a last line without a line end is still delivered.
    bool any = false;
    while ((ch = std::fgetc(fp)) != EOF) {
        any = true;
        if (ch == '\n') break;
        line += static_cast<char>(ch);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

// The cell text without markers; false when it cannot be produced.
bool cellText(QTableP tp, int r, int c, std::vector<char> &buf) {
    return TSgetTableDataString(tp, r, c, 0, buf.data(), static_cast<int>(buf.size())) != 0;
}

// The date type is looked up by name at run time. Callers treat zero or less as no such type: the
// writer then leaves date columns out and the reader refuses them.
int dateType() { return TSdecodeValueType("date", 0); }

// ---- Binary table ----

struct XdrStream {
    // Ties the XDR handle to the scope, so every early return of the readers and writers destroys
    // it. That does not close the FILE, which stays with the caller.
    XDR x;
    explicit XdrStream(FILE *fp, xdr_op op) { xdrstdio_create(&x, fp, op); }
    ~XdrStream() { xdr_destroy(&x); }
};

bool xdrInt(XDR *x, int *v) { return xdr_int(x, v); }
bool xdrEnum(XDR *x, int *v) {
    // The value passes through a variable of the library's own enum type and reaches the caller
    // only on success. As with the other wrappers, the stream's mode decides whether it is read or
    // written.
    enum_t e = *v;
    if (!xdr_enum(x, &e)) return false;
    *v = e;
    return true;
}
bool xdrULong(XDR *x, unsigned long *v) { return xdr_u_long(x, v); }
bool xdrLong(XDR *x, long *v) { return xdr_long(x, v); }

// The biography as xdr_bio writes it, also for a table without a name (whose qualified name is
// the empty string, where xdr_bio itself refuses).
bool encodeBiography(XDR *x, Biography *bio) {
    char qualified[64] = "";
    TSgetQualifiedName(qualified, bio);
    char *q = qualified;
    // The reader applies the same length limit to the name, so the two must change together.
    if (!xdr_string(x, &q, TS_XDR_NAMEBUF - 1)) return false;
    // The rest is encoded under a one-letter stand-in name, whose 8 bytes are then dropped.
    Biography copy = *bio;
    char standin[] = "t";
    copy.name = standin;
    copy.regid = 0;
    // An XDR string takes four bytes of length, its text and up to three bytes of padding, so 8 on
    // top of each text is enough; the 256 are for the remaining members.
    size_t room = 256;
    for (const char *s : {copy.author, copy.email, copy.version, copy.comment, copy.pubkey, copy.signature, copy.md5})
        room += (s ? std::strlen(s) : 0) + 8;
    std::vector<char> buf(room);
    XDR mem;
    xdrmem_create(&mem, buf.data(), static_cast<u_int>(room), XDR_ENCODE);
    Biography *bp = &copy;
    bool ok = xdr_bio(&mem, &bp);
    u_int used = xdr_getpos(&mem);
    xdr_destroy(&mem);
    return ok && used >= 8 && xdr_opaque(x, buf.data() + 8, used - 8);
}

// Properties are stored by name, because their pointers mean nothing in another process. When
// writing, the name is borrowed from the definition; when reading, it is allocated by the decoder
// and freed after the lookup. An empty name becomes no property.
bool xdrPropName(XDR *x, PropStaticP *ps) {
    char *name = nullptr;
    if (x->x_op == XDR_ENCODE) {
        name = *ps ? (*ps)->bio.name : nullptr;
        return xdr_zstring(x, &name);
    }
    if (!xdr_zstring(x, &name)) return false;
    *ps = name && *name ? TSgetPropDefinition(reinterpret_cast<PropCode>(name), 1) : nullptr;
    std::free(name);
    return true;
}

}  // namespace

extern "C" {

bool_t xdr_rowinfo(XDR *xdrs, RowInfo *ri) {
    if (xdrs->x_op == XDR_FREE) {
        TSfreeRowInfo(ri);
        return TRUE;
    }
    // The record is initialised before the first member is read, so that a failure halfway leaves
    // something TSfreeRowInfo can release.
    if (xdrs->x_op == XDR_DECODE) TSinitRowInfo(ri);
    if (!xdr_zstring(xdrs, &ri->name) || !xdrInt(xdrs, &ri->ensnum) || !xdrLong(xdrs, &ri->label) ||
        !xdrULong(xdrs, &ri->flags) || !xdrInt(xdrs, &ri->height))
        return FALSE;
    // Cached pointers and stamps are only good in memory; they start empty and are found again
    // after the whole table has been read.
    if (xdrs->x_op == XDR_DECODE) {
        std::memset(ri->cache, 0, sizeof ri->cache);
        std::memset(ri->stamp, 0, sizeof ri->stamp);
        ri->ep = nullptr;
    }
    // An ensemble follows only in a row flagged as its first. When writing, a flag without an
    // ensemble would promise data that never comes, so the binary writer clears the flag in such
    // rows beforehand.
    if ((ri->flags & TROWF_FIRSTENS) && (xdrs->x_op == XDR_DECODE || ri->ep)) {
        int attach = ri->attach;
        if (!xdrEnum(xdrs, &attach)) return FALSE;
        // The number indexes both attachtab and the row's cache, so a value from the file is
        // checked before it is stored.
        if (attach < 0 || attach >= TROW_CACHE || !attachtab[attach].recog) return FALSE;
        ri->attach = attach;
        if (!xdr_fullens(xdrs, &ri->ep)) return FALSE;
    }
    return TRUE;
}

bool_t xdr_colinfo(XDR *xdrs, ColumnInfo *ci) {
    if (xdrs->x_op == XDR_FREE) {
        TSfreeColumnInfo(ci);
        return TRUE;
    }
    if (xdrs->x_op == XDR_DECODE) TSinitColumnInfo(ci);
    // The value type and the name flag go through locals of the types XDR needs, and the decoded
    // type is stored only after its check.
    int vtype = ci->vtype;
    bool_t isname = ci->isname ? TRUE : FALSE;
    if (!xdr_zstring(xdrs, &ci->name) || !xdrEnum(xdrs, &ci->type) || !xdrEnum(xdrs, &vtype) ||
        !xdrInt(xdrs, &ci->length) || !xdrInt(xdrs, &ci->precision) || !xdr_bool(xdrs, &isname) ||
        !xdrULong(xdrs, &ci->format) || !xdrPropName(xdrs, &ci->ps) || !xdrPropName(xdrs, &ci->labelps) ||
        !xdr_zstring(xdrs, &ci->formula) || !xdrULong(xdrs, &ci->flags) || !xdrInt(xdrs, &ci->width))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        // The value type later indexes pvtab in many places without another check, so an unknown
        // one has to stop here.
        if (vtype < 0 || vtype >= PVTAB_SIZE || !pvtab[vtype].recog || ci->type < 0 || ci->type > TCOL_FORMULA)
            return FALSE;
        ci->vtype = vtype;
        ci->isname = isname ? 1 : 0;
    }
    return TRUE;
}

// Writes a text line, the counts, the biography and table settings, then the row records, the
// column records and the cells row by row. TSreadBinaryTable takes them in the same order, so a
// change in one needs the same change in the other.
int TSwriteSelectedBinaryTable(QTableP tp, FILE *fp, int withstructs) {
    TSsetFirstEnsMark(tp);
    // Only selected rows and columns are written, and the counts in the header are those of the
    // selection.
    std::vector<int> rows, cols;
    for (int r = 0; r < tp->nrows; ++r)
        if (selectedRow(tp, r)) rows.push_back(r);
    for (int c = 0; c < tp->ncols; ++c)
        if (selectedCol(tp, c)) cols.push_back(c);
    if (std::fprintf(fp, "%s1.0\r\n", kBinaryMagic) < 0) return 0;
    XdrStream xs(fp, XDR_ENCODE);
    XDR *x = &xs.x;
    int version = 1, nrows = static_cast<int>(rows.size()), ncols = static_cast<int>(cols.size());
    Biography *bio = &tp->bio;
    int cmode = tp->cmode, hmode = tp->hmode, smode = tp->smode, rnt = tp->rownametype, editable = tp->editable;
    long date = static_cast<long>(tp->date);
    unsigned long spare = tp->spareflags;
    if (!xdrInt(x, &version) || !xdrInt(x, &nrows) || !xdrInt(x, &ncols) || !encodeBiography(x, bio) || !xdrEnum(x, &cmode) ||
        !xdrEnum(x, &hmode) || !xdrEnum(x, &smode) || !xdrEnum(x, &rnt) || !xdrInt(x, &editable) ||
        !xdrLong(x, &date) || !xdrULong(x, &spare))
        return 0;
    std::vector<int> seen;  // ensemble numbers already written among the chosen rows
    for (int r : rows) {
        // Flags and numbers are adapted in a shallow copy, so the table itself keeps its marks.
        // The copy borrows its pointers and must not be freed.
        RowInfo ri = tp->rows[r];
        if (!withstructs || !ri.ep) {
            ri.ep = nullptr;
            // Number 0 tells the reader that the row has no ensemble and must not be linked to
            // another row.
            ri.ensnum = 0;
            ri.flags &= ~static_cast<unsigned long>(TROWF_FIRSTENS);
        } else {
            // The first chosen row of an ensemble carries it, even when an unchosen row came first.
            bool first = std::find(seen.begin(), seen.end(), ri.ensnum) == seen.end();
            if (first) {
                seen.push_back(ri.ensnum);
                ri.flags |= TROWF_FIRSTENS;
            } else {
                ri.flags &= ~static_cast<unsigned long>(TROWF_FIRSTENS);
            }
        }
        if (!xdr_rowinfo(x, &ri)) return 0;
    }
    for (int c : cols)
        if (!xdr_colinfo(x, &tp->cols[c])) return 0;
    for (int r : rows) {
        // The reader skips unbound rows and columns of unknown type by the same two tests. Nothing
        // in the file marks the gap, so the tests have to stay equal on both sides.
        if (tp->rows[r].flags & TROWF_UNBOUND) continue;
        for (int c : cols) {
            const ColumnInfo &ci = tp->cols[c];
            if (ci.vtype == P_UNKNOWN) continue;
            TableData *td = TS_TABLE_CELL(tp, r, c);
            // Only the unset bit goes into the file; passing marks such as TD_COMPUTING stay
            // behind. An unset cell consists of this word alone, a set one adds its value and tag.
            unsigned long state = td->state & TD_UNSET;
            if (!xdrULong(x, &state)) return 0;
            if (state & TD_UNSET) continue;
            pval v = td->value;
            if (!TSwriteBinPropValue(x, &v, ci.vtype, nullptr) || !xdr_zstring(x, &td->tag)) return 0;
        }
    }
    // Flushing here brings a late write error, such as a full disk, into the return value.
    return std::fflush(fp) == 0;
}

int TSreadBinaryTable(QTableP tp, const char *filename, FILE *fp, ErrorFuncP errf) {
    (void)filename;
    std::string line;
    // The text line is only stepped over; its contents are compared in TSdetermineTableFileFormat.
    if (!readLine(fp, line)) return 0;
    XdrStream xs(fp, XDR_DECODE);
    XDR *x = &xs.x;
    int version, nrows, ncols;
    if (!xdrInt(x, &version) || !xdrInt(x, &nrows) || !xdrInt(x, &ncols) || nrows < 0 || ncols < 0) return 0;
    char *qname = nullptr;
    if (!xdr_string(x, &qname, TS_XDR_NAMEBUF - 1)) return 0;
    // A blank name in the file leaves the table's present name alone.
    if (!blank(qname)) {
        std::free(tp->bio.name);
        tp->bio.name = strdup(qname);
    }
    std::free(qname);
    {
        // The biography's texts are replaced by the file's.
        Biography fresh;
        std::memset(&fresh, 0, sizeof fresh);
        Biography *bp = &fresh;
        if (!xdr_bio(x, &bp)) {
            fresh.name = nullptr;
            TSfreeBiography(&fresh, 1);
            return 0;
        }
        // The name changes owner before the old biography is freed. Clearing the old pointer keeps
        // that call from releasing a text that the new biography now holds.
        fresh.name = tp->bio.name;
        tp->bio.name = nullptr;
        TSfreeBiography(&tp->bio, 1);
        tp->bio = fresh;
    }
    int cmode = 0, hmode = 0, smode = 0, rnt = 0, editable = 0;
    long date = 0;
    unsigned long spare = 0;
    if (!xdrEnum(x, &cmode) || !xdrEnum(x, &hmode) || !xdrEnum(x, &smode) || !xdrEnum(x, &rnt) ||
        !xdrInt(x, &editable) || !xdrLong(x, &date) || !xdrULong(x, &spare))
        return 0;
    // The numbers are checked while still plain ints, before they are cast to their enum types.
    if (cmode < CMODE_NONE || cmode > CMODE_ALL || hmode < HMODE_NONE || hmode > HMODE_ALL || smode < SMODE_NONE ||
        smode > SMODE_BOX)
        return 0;
    tp->cmode = static_cast<CarbonDisplayMode>(cmode);
    tp->hmode = static_cast<HydrogenDisplayMode>(hmode);
    tp->smode = static_cast<SymbolDisplayMode>(smode);
    tp->rownametype = rnt ? 1 : 0;
    tp->editable = editable;
    tp->spareflags = spare;
    // Records are decoded before anything is allocated for the counts, so a header that claims
    // more than the file holds fails at the end of the data.
    std::vector<RowInfo> rows;
    std::vector<ColumnInfo> cols;
    auto dropRecords = [&]() {
        for (RowInfo &ri : rows) {
            // Only the row flagged as first owns the decoded ensemble. Rows that share it hold the
            // same pointer without the flag, so it is destroyed once.
            if (ri.ep && (ri.flags & TROWF_FIRSTENS)) TSdestroyEns(ri.ep, nullptr);
            TSfreeRowInfo(&ri);
        }
        for (ColumnInfo &ci : cols) TSfreeColumnInfo(&ci);
    };
    for (int r = 0; r < nrows; ++r) {
        RowInfo ri;
        if (!xdr_rowinfo(x, &ri)) {
            // The failed record is not yet in the vector, so dropRecords would miss it.
            TSfreeRowInfo(&ri);
            dropRecords();
            return 0;
        }
        // Rows that carried no ensemble of their own start with a null pointer and may be linked
        // further down.
        if (!(ri.flags & TROWF_FIRSTENS)) ri.ep = nullptr;
        rows.push_back(ri);
    }
    for (int c = 0; c < ncols; ++c) {
        ColumnInfo ci;
        if (!xdr_colinfo(x, &ci)) {
            TSfreeColumnInfo(&ci);
            dropRecords();
            return 0;
        }
        cols.push_back(ci);
    }
    // Multiplying as size_t avoids the overflow that int would meet at, for example, 70000 rows by
    // 70000 columns. The limit also makes the later cast of ncells to int fit.
    size_t ncells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
    if (ncells > kMaxFileCells) {
        dropRecords();
        return 0;
    }
    // Later rows of an ensemble share the one decoded into the first row of its number.
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].ep || !rows[r].ensnum) continue;
        // Only earlier rows are searched. With ensemble numbers 4, 4 and 7, the second row takes
        // pointer and attachment from the first, while the third, if nothing before it has number
        // 7, stays without.
        for (size_t k = 0; k < r; ++k)
            if (rows[k].ensnum == rows[r].ensnum && rows[k].ep) {
                rows[r].ep = rows[k].ep;
                rows[r].attach = rows[k].attach;
                break;
            }
    }
    // Asking for at least one element matters for empty tables: malloc of zero bytes may return
    // null, which the check below would take for a failure.
    tp->rows = static_cast<RowInfo *>(std::malloc(sizeof(RowInfo) * std::max<size_t>(rows.size(), 1)));
    tp->cols = static_cast<ColumnInfo *>(std::malloc(sizeof(ColumnInfo) * std::max<size_t>(cols.size(), 1)));
    tp->data = static_cast<TableData *>(std::malloc(sizeof(TableData) * std::max<size_t>(ncells, 1)));
    if (!tp->rows || !tp->cols || !tp->data) {
        dropRecords();
        return 0;
    }
    // The bitwise copy hands everything the records own to the table, so dropRecords must not run
    // after this point. Later failures simply return and leave the contents with the table.
    std::copy(rows.begin(), rows.end(), tp->rows);
    std::copy(cols.begin(), cols.end(), tp->cols);
    tp->nrows = tp->nrows_alloc = nrows;
    tp->ncols = tp->ncols_alloc = ncols;
    tp->ncells_alloc = static_cast<int>(ncells);
    // Every cell is made unset before the first is read, so a file that breaks off leaves no cell
    // with undefined contents.
    for (size_t i = 0; i < ncells; ++i) {
        tp->data[i] = td_null;
        tp->data[i].state = TD_UNSET;
    }
    for (int r = 0; r < nrows; ++r) {
        if (tp->rows[r].flags & TROWF_UNBOUND) continue;
        for (int c = 0; c < ncols; ++c) {
            const ColumnInfo &ci = tp->cols[c];
            if (ci.vtype == P_UNKNOWN) continue;
            unsigned long state;
            if (!xdrULong(x, &state)) return 0;
            if (state & TD_UNSET) continue;
            TableData *td = TS_TABLE_CELL(tp, r, c);
            if (!TSreadBinPropValue(x, &td->value, ci.vtype, 1, errf)) return 0;
            // The cell counts as set only after its value has been read completely.
            td->state = 0;
            if (!xdr_zstring(x, &td->tag)) return 0;
        }
    }
    tp->date = static_cast<time_t>(date);
    // With all cells in place, the object for each property column is looked up again. A failure
    // is ignored, because TScomputeTableData repeats the search when the cache is empty.
    for (int r = 0; r < nrows; ++r) {
        if ((tp->rows[r].flags & TROWF_UNBOUND) || !tp->rows[r].ep) continue;
        for (int c = 0; c < ncols; ++c)
            if (tp->cols[c].ps) TSgetTableDataAccessPointer(tp, r, c, nullptr);
    }
    return 1;
}

// ---- dBase III ----

struct DbField {
    // Index into the table's columns, not the position in the record; columns that cannot be
    // stored are left out, so the two can differ.
    int col;
    char type;
    int length;
    int decimals;
    std::string name;
};

// Picks the selected data and formula columns that have a dBase type and settles type, width,
// decimals and name of each, up to 128 fields. The chosen rows are needed to find the width of
// text columns that have no fixed length.
static std::vector<DbField> dbaseFields(QTableP tp, const std::vector<int> &rows) {
    std::vector<DbField> fields;
    int date = dateType();
    std::vector<char> buf(TS_TABLE_TEXTSIZE);
    for (int c = 0; c < tp->ncols && fields.size() < 128; ++c) {
        const ColumnInfo &ci = tp->cols[c];
        if (!selectedCol(tp, c) || (ci.type != TCOL_DATA && ci.type != TCOL_FORMULA)) continue;
        DbField f{c, 0, 0, 0, {}};
        // A column length from 1 to 15 is taken as it is; anything else becomes 15.
        int numlen = ci.length > 0 && ci.length <= 15 ? ci.length : 15;
        switch (ci.vtype) {
        case P_BOOL: f.type = 'L', f.length = 1; break;
        case P_BYTE:
        case P_SHORT:
        case P_INT: f.type = 'N', f.length = numlen; break;
        case P_FLOAT:
        case P_DOUBLE:
            f.type = 'N', f.length = numlen;
            f.decimals = ci.precision >= 0 ? ci.precision : 6;
            // Two places are kept for a digit and the decimal point: length 5 with precision 4
            // gives 3 decimals, as in 1.234.
            if (f.decimals > f.length - 2) f.decimals = std::max(0, f.length - 2);
            break;
        case P_STRING:
            f.type = 'C';
            if (ci.length > 0)
                f.length = ci.length;
            else {
                // Starting at 1 keeps the field from having no width when all texts are empty or
                // unset.
                size_t longest = 1;
                for (int r : rows) {
                    const TableData *td = TS_TABLE_CELL(tp, r, c);
                    if (!(td->state & TD_UNSET) && td->value.s) longest = std::max(longest, std::strlen(td->value.s));
                }
                f.length = static_cast<int>(longest);
            }
            // The field descriptor has a single byte for the length.
            f.length = std::min(f.length, 255);
            break;
        default:
            if (static_cast<int>(ci.vtype) == date && date > 0) f.type = 'D', f.length = 8;
            break;
        }
        // Types without a dBase counterpart never got a letter above; their columns are dropped.
        if (!f.type) continue;
        // The column's name comes first, then that of its property, and last the running number of
        // the field.
        std::string name = ci.name && *ci.name ? ci.name
                           : ci.ps && ci.ps->bio.name ? ci.ps->bio.name
                                                      : std::to_string(fields.size() + 1);
        // A name may fill all 11 bytes of the descriptor without a terminator, which is why the
        // readers measure it with strnlen.
        f.name = name.substr(0, 11);
        fields.push_back(f);
    }
    return fields;
}

int TSwriteSelectedDbase3Table(QTableP tp, FILE *fp) {
    std::vector<int> rows;
    for (int r = 0; r < tp->nrows; ++r)
        if (selectedRow(tp, r)) rows.push_back(r);
    std::vector<DbField> fields = dbaseFields(tp, rows);
    unsigned char head[32] = {};
    time_t when = tp->date;
    struct tm tmv;
    localtime_r(&when, &tmv);
    // 3 marks a file without memo texts; the readers also accept 0x83, the form with a memo file.
    head[0] = 3;
    head[1] = static_cast<unsigned char>(tmv.tm_year);
    head[2] = static_cast<unsigned char>(tmv.tm_mon + 1);
    head[3] = static_cast<unsigned char>(tmv.tm_mday);
    uint32_t n = static_cast<uint32_t>(rows.size());
    // The row count goes out byte by byte, lowest first, whatever the byte order of the machine;
    // the two lengths below follow the same order.
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<unsigned char>(n >> (8 * i));
    // The header is 32 bytes, 32 more for each field and one closing byte, so two fields give 97.
    // A record starts with one byte for the deletion mark, followed by the fields without
    // separators.
    unsigned hlen = 32 * static_cast<unsigned>(fields.size()) + 33, rlen = 1;
    for (const DbField &f : fields) rlen += static_cast<unsigned>(f.length);
    head[8] = hlen & 0xff, head[9] = (hlen >> 8) & 0xff;
    head[10] = rlen & 0xff, head[11] = (rlen >> 8) & 0xff;
    if (std::fwrite(head, 1, 32, fp) != 32) return 0;
    for (const DbField &f : fields) {
        // Zero-filled, so that short names are padded and unused bytes are defined.
        unsigned char d[32] = {};
        std::memcpy(d, f.name.data(), std::min<size_t>(f.name.size(), 11));
        d[11] = static_cast<unsigned char>(f.type);
        d[16] = static_cast<unsigned char>(f.length);
        d[17] = static_cast<unsigned char>(f.decimals);
        if (std::fwrite(d, 1, 32, fp) != 32) return 0;
    }
    if (std::fputc(0x0D, fp) == EOF) return 0;
    std::string rec;
    for (int r : rows) {
        // A blank in the first byte marks a live record; a star would mark a deleted one, which
        // the readers skip.
        rec.assign(1, ' ');
        for (const DbField &f : fields) {
            const ColumnInfo &ci = tp->cols[f.col];
            const pval &v = TS_TABLE_CELL(tp, r, f.col)->value;
            std::string text;
            // The largest double has 309 digits before the point, and with a width of 15 at most
            // 13 decimals follow, so 400 bytes hold every number.
            char buf[400];
            switch (f.type) {
            case 'L': text = v.l ? "T" : "F"; break;
            case 'N':
                if (ci.vtype == P_FLOAT || ci.vtype == P_DOUBLE)
                    std::snprintf(buf, sizeof buf, "%*.*f", f.length, f.decimals, std::isfinite(v.d) ? v.d : 0.0);
                else
                    std::snprintf(buf, sizeof buf, "%*d", f.length, static_cast<int>(v.l));
                text = buf;
                // A number too wide for its field is written as stars, as dBase itself does.
                if (static_cast<int>(text.size()) > f.length) text.assign(static_cast<size_t>(f.length), '*');
                break;
            case 'D': {
                time_t t = static_cast<time_t>(v.ti);
                // The day is that of local time, which is also how the reader turns the eight
                // digits back into a time.
                struct tm dt;
                localtime_r(&t, &dt);
                std::snprintf(buf, sizeof buf, "%04d%02d%02d", (dt.tm_year + 1900) % 10000, dt.tm_mon + 1, dt.tm_mday);
                text = buf;
                break;
            }
            default: {
                // The text is cut to the field first, so the padding below cannot become negative.
                // Each record thus keeps the exact length given in the header.
                std::string s = v.s ? std::string(v.s).substr(0, static_cast<size_t>(f.length)) : std::string();
                size_t pad = static_cast<size_t>(f.length) - s.size();
                text = (ci.format & TFMT_RIGHT) ? std::string(pad, ' ') + s : s + std::string(pad, ' ');
                break;
            }
            }
            rec += text;
        }
        if (std::fwrite(rec.data(), 1, rec.size(), fp) != rec.size()) return 0;
    }
    // The end mark; TSreadDbase3Table reports success only when it meets this byte, and the
    // recognition counts it in the file size.
    if (std::fputc(0x1A, fp) == EOF) return 0;
    return std::fflush(fp) == 0;
}

// Takes column names from a companion file with the suffix hdr, itself a dBase table. Each record
// pairs a VARIABLE such as FELD3 with its WERT, the name for the column with index 3, counted from
// 0. TSreadDbase3Table ignores the result, so a missing companion does no harm.
int TSreadDbase3FieldNames(QTableP tp, const char *filename) {
    char name[4096];
    if (!newsuffix(name, sizeof name, filename, "hdr")) return 0;
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(name, "rb"), std::fclose);
    if (!f) return 0;
    unsigned char head[32];
    if (std::fread(head, 1, 32, f.get()) != 32 || (head[0] != 3 && head[0] != 0x83)) return 0;
    unsigned hlen = head[8] | (head[9] << 8), rlen = head[10] | (head[11] << 8);
    struct F {
        std::string name;
        int offset, length;
    };
    std::vector<F> fields;
    // The first byte of each record is the deletion mark, so fields start at 1.
    int offset = 1;
    for (;;) {
        // One byte is read ahead, because either the closing 0x0D or the first letter of another
        // descriptor can stand here.
        int ch = std::fgetc(f.get());
        if (ch == 0x0D) break;
        unsigned char d[32];
        d[0] = static_cast<unsigned char>(ch);
        // More than ten fields are refused.
        if (ch == EOF || std::fread(d + 1, 1, 31, f.get()) != 31 || fields.size() >= 10) return 0;
        std::string n(reinterpret_cast<char *>(d), strnlen(reinterpret_cast<char *>(d), 11));
        fields.push_back({n, offset, d[16]});
        offset += d[16];
    }
    // Pointers into the vector are taken only now that it has stopped growing.
    const F *var = nullptr, *val = nullptr;
    for (const F &fl : fields) {
        if (fl.name == "VARIABLE") var = &fl;
        if (fl.name == "WERT") val = &fl;
    }
    if (!var || !val || rlen < 1 || std::fseek(f.get(), hlen, SEEK_SET)) return 0;
    std::vector<char> rec(rlen);
    for (;;) {
        int ch = std::fgetc(f.get());
        if (ch == EOF || ch == 0x1A) break;
        rec[0] = static_cast<char>(ch);
        if (std::fread(rec.data() + 1, 1, rlen - 1, f.get()) != rlen - 1) break;
        if (rec[0] == '*') continue;
        auto field = [&](const F *fl) {
            // A field that reaches past the record gives empty text, which the prefix test below
            // then rejects.
            if (fl->offset + fl->length > static_cast<int>(rlen)) return std::string();
            return trimmed(std::string(rec.data() + fl->offset, static_cast<size_t>(fl->length)));
        };
        std::string v = field(var);
        // compare returns nonzero when the text does not start with FELD; a size of 4 means that
        // no number follows.
        if (v.compare(0, 4, "FELD") || v.size() == 4) continue;
        char *end;
        long idx = std::strtol(v.c_str() + 4, &end, 10);
        // Text left over after the number, as in FELD3x, or an index outside the table skips the
        // record without ending the loop.
        if (*end || idx < 0 || idx >= tp->ncols) continue;
        std::string w = field(val).substr(0, 199);
        std::free(tp->cols[idx].name);
        tp->cols[idx].name = strdup(w.c_str());
        if (xstrcasestr(w.c_str(), "name")) tp->cols[idx].isname = 1;
    }
    return 1;
}

// Builds one column for each field descriptor, then applies the companion names, then adds one row
// for each live record. It counts on the table being empty, which TSreadTable sees to, because
// column i is taken to be field i.
int TSreadDbase3Table(QTableP tp, const char *filename, FILE *fp) {
    unsigned char head[32];
    if (std::fread(head, 1, 32, fp) != 32 || (head[0] != 3 && head[0] != 0x83)) return 0;
    unsigned hlen = head[8] | (head[9] << 8), rlen = head[10] | (head[11] << 8);
    {
        // The header gives only year, month and day, so the time of day is that of the moment of
        // reading.
        time_t now = time(nullptr);
        struct tm tmv;
        localtime_r(&now, &tmv);
        tmv.tm_year = head[1];
        tmv.tm_mon = head[2] - 1;
        tmv.tm_mday = head[3];
        tp->date = mktime(&tmv);
    }
    struct Field {
        char type;
        int length, decimals;
    };
    std::vector<Field> fields;
    FILE *memo = nullptr;
    // Holds a reference to the pointer, not its value, so a memo file opened later in the loop is
    // still closed on every return.
    struct Closer {
        FILE *&f;
        ~Closer() {
            if (f) std::fclose(f);
        }
    } closer{memo};
    int date = dateType();
    unsigned total = 1;
    for (;;) {
        int ch = std::fgetc(fp);
        if (ch == 0x0D) break;
        unsigned char d[32];
        d[0] = static_cast<unsigned char>(ch);
        if (ch == EOF || std::fread(d + 1, 1, 31, fp) != 31) return 0;
        std::string name(reinterpret_cast<char *>(d), strnlen(reinterpret_cast<char *>(d), 11));
        for (char &c : name)
            if (c == '-') c = '_';
        // A field name that looks like a property binds the column to that property if a
        // definition is found; otherwise the column is plain data.
        PropStaticP ps = TSlooksLikeProperty(name.c_str()) ? TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 0)
                                                           : nullptr;
        Field f{static_cast<char>(d[11]), d[16], d[17]};
        int vt;
        switch (f.type) {
        case 'C': vt = P_STRING; break;
        case 'D':
            if (date <= 0) return 0;
            vt = date;
            break;
        case 'L': vt = P_BOOL; break;
        case 'M':
            vt = P_ZVEC;
            // All memo fields share one file, opened at the first of them. Its name is the table's
            // with the suffix dbt, and reading fails when it cannot be opened.
            if (!memo) {
                char mname[4096];
                if (!suffix(filename) || !newsuffix(mname, sizeof mname, filename, "dbt")) return 0;
                memo = std::fopen(mname, "rb");
                if (!memo) return 0;
            }
            break;
        case 'N':
            // Without decimals the type is integer unless the property asks for another numeric
            // one; with decimals it is double unless the property is a float.
            if (f.decimals == 0)
                vt = ps && (ps->pvtype == P_BYTE || ps->pvtype == P_SHORT || ps->pvtype == P_INT ||
                            ps->pvtype == P_FLOAT || ps->pvtype == P_DOUBLE)
                         ? ps->pvtype
                         : P_INT;
            else
                vt = ps && ps->pvtype == P_FLOAT ? P_FLOAT : P_DOUBLE;
            break;
        default: return 0;
        }
        // A property whose type differs from what the field can deliver stops the read, because
        // the cell's value would be taken for the wrong type.
        if (ps && ps->pvtype != vt) return 0;
        // For dates and memos the field length describes only the stored digits, not the value, so
        // the column gets neither length nor precision.
        bool plain = f.type == 'D' || f.type == 'M';
        if (!TSaddTableColumns(tp, -1, 1, name.c_str(), TCOL_DATA, vt, ps, plain ? -1 : f.length,
                               plain || !f.decimals ? -1 : f.decimals, nullptr))
            return 0;
        if (!ps && xstrcasestr(name.c_str(), "name")) tp->cols[tp->ncols - 1].isname = 1;
        fields.push_back(f);
        total += static_cast<unsigned>(f.length);
    }
    // Records must be at least as long as their fields together, which keeps the cuts below inside
    // the buffer. The seek follows the header's own length, so bytes after the descriptors are
    // passed over.
    if (rlen < total || std::fseek(fp, hlen, SEEK_SET)) return 0;
    // Must come after the columns exist, as it renames them by index.
    TSreadDbase3FieldNames(tp, filename);
    std::vector<char> rec(rlen);
    for (int number = 1;;) {
        int ch = std::fgetc(fp);
        // Only the end mark counts as a proper end. A file that stops without it returns 0, with
        // the rows read so far still in the table.
        if (ch == 0x1A) return 1;
        if (ch == EOF) return 0;
        rec[0] = static_cast<char>(ch);
        if (rlen > 1 && std::fread(rec.data() + 1, 1, rlen - 1, fp) != rlen - 1) return 0;
        if (rec[0] == '*') continue;
        // Deleted records have been skipped by now, so row names run from 1 without gaps.
        std::string rowname = std::to_string(number++);
        if (!TSaddTableRows(tp, -1, 1, rowname.c_str())) return 0;
        int row = tp->nrows - 1;
        int at = 1;
        for (size_t i = 0; i < fields.size(); ++i) {
            const Field &f = fields[i];
            std::string raw(rec.data() + at, static_cast<size_t>(f.length));
            at += f.length;
            int col = static_cast<int>(i);
            int vt = tp->cols[col].vtype;
            TableData *td = TS_TABLE_CELL(tp, row, col);
            pval v = pv_null;
            if (vt == P_BOOL)
                v.l = atob(raw.substr(0, 1).c_str());
            else if (vt == P_BYTE || vt == P_SHORT || vt == P_INT)
                v.l = static_cast<int32_t>(std::strtol(raw.c_str(), nullptr, 10));
            else if (vt == P_FLOAT || vt == P_DOUBLE)
                v.d = std::strtod(raw.c_str(), nullptr);
            else if (vt == P_STRING) {
                std::string s = trimmed(raw);
                // An empty text is kept as a null pointer, not as an allocated empty string.
                v.s = s.empty() ? nullptr : strdup(s.c_str());
            } else if (f.type == 'D') {
                std::string s = trimmed(raw);
                // Anything but eight characters leaves the null value. From 19990312 come year 99,
                // month 2 and day 12, as struct tm counts years from 1900 and months from 0.
                if (s.size() == 8) {
                    time_t now = time(nullptr);
                    struct tm tmv;
                    localtime_r(&now, &tmv);
                    tmv.tm_year = std::atoi(s.substr(0, 4).c_str()) - 1900;
                    tmv.tm_mon = std::atoi(s.substr(4, 2).c_str()) - 1;
                    tmv.tm_mday = std::atoi(s.substr(6, 2).c_str());
                    // Lets mktime work out whether summer time held on that day, instead of taking
                    // over today's state.
                    tmv.tm_isdst = -1;
                    v.ti = static_cast<int32_t>(mktime(&tmv));
                }
            } else if (f.type == 'M') {
                // The field holds a block number in the memo file, whose blocks are 512 bytes
                // long: block 3 starts at byte 1536. Blank or 0 means no memo.
                long block = std::strtol(raw.c_str(), nullptr, 10);
                std::string text;
                if (block > 0) {
                    if (std::fseek(memo, block * 512, SEEK_SET)) return 0;
                    char chunk[512];
                    bool done = false;
                    // A text may run over several blocks and ends at 0x1A. The end of the file
                    // also ends it, but a block that yields nothing at all is an error.
                    while (!done) {
                        size_t got = std::fread(chunk, 1, sizeof chunk, memo);
                        if (got == 0) {
                            if (text.empty()) return 0;
                            break;
                        }
                        for (size_t k = 0; k < got; ++k) {
                            if (chunk[k] == 0x1A) {
                                done = true;
                                break;
                            }
                            text += chunk[k];
                        }
                        if (got < sizeof chunk) break;
                    }
                }
                std::vector<std::string> lines;
                size_t s = 0;
                // Either line-end character separates, and empty pieces are dropped, so a pair of
                // carriage return and line feed does not create an empty line. The last round
                // moves s past the end and stops the loop.
                while (s <= text.size()) {
                    size_t e = text.find_first_of("\r\n", s);
                    if (e == std::string::npos) e = text.size();
                    if (e > s) lines.push_back(text.substr(s, e - s));
                    s = e + 1;
                }
                if (!lines.empty()) {
                    v.zv.size = static_cast<uint32_t>(lines.size());
                    // The cell owns the array and each text in it. Without any lines the value
                    // stays null.
                    v.zv.elements = static_cast<char **>(std::calloc(lines.size(), sizeof(char *)));
                    for (size_t k = 0; k < lines.size(); ++k) v.zv.elements[k] = strdup(lines[k].c_str());
                }
            }
            td->value = v;
            td->state = 0;
        }
        tp->rows[row].flags &= ~static_cast<unsigned long>(TROWF_UNBOUND);
    }
}

// ---- DIF ----

int TSwriteSelectedDIFTable(QTableP tp, FILE *fp) {
    std::vector<int> rows, cols;
    for (int r = 0; r < tp->nrows; ++r)
        if (selectedRow(tp, r)) rows.push_back(r);
    for (int c = 0; c < tp->ncols; ++c)
        if (selectedCol(tp, c)) cols.push_back(c);
    // The whole file is built in memory and written with one call at the end, so a failure before
    // that leaves nothing half written.
    std::string out;
    auto line = [&](const std::string &s) { out += s + "\r\n"; };
    // The converter decides on escaping; quotes are added only when it returned none. A null text
    // or a failed conversion gives an empty pair of quotes.
    auto quoted = [](const char *s) {
        std::vector<char> buf(TS_TABLE_TEXTSIZE);
        pval v = pv_null;
        v.s = const_cast<char *>(s);
        if (!s || !TSvalueToString(P_STRING, buf.data(), TS_TABLE_TEXTSIZE, &v, 0x20001, nullptr, -1, -1, "DIF", nullptr))
            return std::string("\"\"");
        std::string t = buf.data();
        if (t.empty() || t[0] != '"') t = "\"" + t + "\"";
        return t;
    };
    // Header items are three lines each: a keyword, a pair of numbers and a quoted text. Columns
    // are the VECTORS and rows the TUPLES.
    line("TABLE");
    line("0,1");
    line("\"" + std::string(tp->bio.name ? tp->bio.name : "") + "\"");
    line("VECTORS");
    line("0," + std::to_string(cols.size()));
    line("\"\"");
    line("TUPLES");
    line("0," + std::to_string(rows.size()));
    line("\"\"");
    for (size_t v = 0; v < cols.size(); ++v) {
        const ColumnInfo &ci = tp->cols[cols[v]];
        // Numbered by position among the written columns, not by index in the table, so the items
        // agree with the count given above.
        std::string vs = std::to_string(v);
        if (!blank(ci.name)) {
            line("LABEL");
            line(vs + ",1");
            line("\"" + std::string(ci.name) + "\"");
        }
        if (ci.length != -1) {
            line("SIZE");
            line(vs + "," + std::to_string(ci.length));
            line("\"\"");
        }
        if (ci.ps) {
            line("COMMENT");
            line(vs + ",1");
            line("\"" + std::string(ci.ps->bio.name ? ci.ps->bio.name : "") + "\"");
            if (!blank(ci.ps->punit)) {
                line("UNITS");
                line(vs + ",1");
                line("\"" + std::string(ci.ps->punit) + "\"");
            }
        }
    }
    line("DATA");
    line("0,0");
    line("\"\"");
    std::vector<char> buf(TS_TABLE_TEXTSIZE);
    for (int r : rows) {
        // The pair -1,0 introduces a control word: BOT opens each row and EOD ends the data.
        line("-1,0");
        line("BOT");
        for (int c : cols) {
            const ColumnInfo &ci = tp->cols[c];
            // Every chosen column has to put out its two lines, even with nothing to show, or the
            // later values of the row would slide into the wrong columns.
            if (ci.type == TCOL_NONE) {
                line("0,0");
                line("NA");
                continue;
            }
            if (ci.type == TCOL_PLOT) {
                line("0,0");
                line("ERROR");
                continue;
            }
            bool ok = cellText(tp, r, c, buf);
            // This also covers unset cells, since the text is asked for without markers.
            if (!ok) {
                line("0,0");
                line("ERROR");
                continue;
            }
            const pval &v = TS_TABLE_CELL(tp, r, c)->value;
            switch (ci.vtype) {
            case P_BOOL:
                line(std::string("0,") + buf.data());
                line(v.l ? "TRUE" : "FALSE");
                break;
            case P_BYTE:
            case P_SHORT:
            case P_INT:
            case P_FLOAT:
            case P_DOUBLE:
                line(std::string("0,") + buf.data());
                line("V");
                break;
            case P_STRING:
                line("1,0");
                // Text is taken from the value, because the formatted text in buf may have been
                // cut to the column's length.
                line(quoted(v.s));
                break;
            default:
                line("0,0");
                line("NA");
                break;
            }
        }
    }
    line("-1,0");
    line("EOD");
    return std::fwrite(out.data(), 1, out.size(), fp) == out.size() && std::fflush(fp) == 0;
}

// ---- Kmap ----

int TSwriteSelectedKmapTable(QTableP tp, FILE *fp) {
    std::vector<int> cols;
    for (int c = 0; c < tp->ncols; ++c) {
        const ColumnInfo &ci = tp->cols[c];
        if (ci.type != TCOL_DATA && ci.type != TCOL_FORMULA) continue;
        // Fields are separated by blanks alone, so text and other types that are not one plain
        // number are kept out.
        if (ci.vtype == P_STRING || ci.vtype == P_ZVEC || ci.vtype == P_COMPOUND || ci.vtype == P_SHORTSTRING) continue;
        PropFileOutFunc out = pvtab[ci.vtype].filout;
        if (!out || TS_IS_UNSUPPORTED(out)) continue;
        cols.push_back(c);
    }
    for (int r = 0; r < tp->nrows; ++r) {
        if (!selectedRow(tp, r)) continue;
        for (int c : cols) {
            pval v = TS_TABLE_CELL(tp, r, c)->value;
            int nl = 0;
            // A negative result from the value writer ends the export.
            if (TSvalueToFile(tp->cols[c].vtype, fp, &v, 0x40001, nullptr, TStableOutputPrecision(&tp->cols[c]), &nl, 0,
                              -1, nullptr,
                              "Kmap", nullptr) < 0)
                return 0;
            std::fputc(' ', fp);
        }
        std::fputc('!', fp);
        const RowInfo &ri = tp->rows[r];
        // The row's own name comes first; without one, the text of a property computed for the
        // ensemble is used, and if that is missing too the line ends at the mark.
        if (ri.name && !blank(ri.name)) {
            std::fputs(trimmed(ri.name).c_str(), fp);
        } else if (ri.ep) {
            PropAccess pac;
            if (TSneed(1, ri.ep, 0, nullptr, &pac) && pac.ctl && pac.ctl->first) {
                const char *id = pac.ctl->first->pval[pac.slot].s;
                if (id) std::fputs(id, fp);
            }
        }
        if (std::fputc('\n', fp) == EOF) return 0;
    }
    return std::fflush(fp) == 0;
}

int TSreadKmapTable(QTableP tp, const char *filename, FILE *fp) {
    (void)filename;
    std::string line;
    // k stays -1 until the first line has fixed the number of columns.
    int k = -1, maxwords = 0;
    while (readLine(fp, line)) {
        size_t bang = line.find('!');
        // Each line must have the mark, so an empty line also ends the read with failure.
        if (bang == std::string::npos) return 0;
        if (k < 0) maxwords = strcntw(line.c_str(), " \t");
        std::string nums = line.substr(0, bang);
        std::vector<double> values;
        const char *p = nums.c_str();
        for (;;) {
            while (*p == ' ' || *p == '\t') ++p;
            if (!*p) break;
            char *end;
            double d = std::strtod(p, &end);
            // strtod that does not move has met something other than a number.
            if (end == p) return 0;
            values.push_back(d);
            if (static_cast<int>(values.size()) >= maxwords) return 0;
            p = end;
        }
        if (k < 0) {
            k = static_cast<int>(values.size());
            // The last number is the activity and the ones before it are inputs: three values give
            // the columns Input1, Input2 and Activity.
            for (int i = 0; i < k; ++i) {
                std::string name = i == k - 1 ? "Activity" : "Input" + std::to_string(i + 1);
                if (!TSaddTableColumns(tp, -1, 1, name.c_str(), TCOL_DATA, P_DOUBLE, nullptr, -1, -1, nullptr))
                    return 0;
            }
        } else if (static_cast<int>(values.size()) != k) {
            return 0;
        }
        std::string name = trimmed(line.substr(bang + 1));
        if (!TSaddTableRows(tp, -1, 1, name.empty() ? nullptr : name.c_str())) return 0;
        int row = tp->nrows - 1;
        for (int i = 0; i < k; ++i) {
            TableData *td = TS_TABLE_CELL(tp, row, i);
            td->value.d = values[static_cast<size_t>(i)];
            td->state = 0;
        }
        tp->rows[row].flags &= ~static_cast<unsigned long>(TROWF_UNBOUND);
    }
    return 1;
}

// ---- Autocorrelation blocks of RVL files ----

int TSreadAutocorrKeys(FileInfo *fi, EnsP ep, int newrow, int nlines, ErrorFuncP errf) {
    (void)errf;
    // TSreadRvlTable installs this function as a callback and passes its table through the file
    // record. Without a table, an ensemble or at least the key line there is nothing to do.
    auto tp = static_cast<QTableP>(fi ? fi->qtable_auxinfo : nullptr);
    if (!tp || !ep || nlines < 1) return 0;
    int len = 0;
    char *line = TSgetFileLine(&len, fi);
    if (!line) return 0;
    std::string key;
    // All white space is dropped from the key, so the same key spaced differently finds the same
    // column.
    for (const char *p = line; *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p))) key += *p;
    int col = -1;
    for (int c = 0; c < tp->ncols && col < 0; ++c)
        if (tp->cols[c].name && key == tp->cols[c].name) col = c;
    if (col < 0) {
        // The first block with a new key adds its column; later blocks with that key fill the same
        // one.
        if (!TSaddTableColumns(tp, -1, 1, key.c_str(), TCOL_DATA, P_DVEC, nullptr, -1, -1, nullptr)) return 0;
        col = tp->ncols - 1;
        tp->cols[col].width = (nlines - 1) * 8;
    }
    // Blocks of one ensemble share a row: a new one is added only when the caller asks for it or
    // the table has none yet.
    if (newrow || tp->nrows == 0) {
        if (!TSaddTableRows(tp, -1, 1, ep->handle)) return 0;
        RowInfo &ri = tp->rows[tp->nrows - 1];
        // The row refers to the ensemble, it does not copy it.
        ri.ep = ep;
        ri.attach = P_ENS;
        ri.flags &= ~static_cast<unsigned long>(TROWF_UNBOUND);
    }
    int row = tp->nrows - 1;
    // The values are read before the cell changes, so that a bad block leaves it as it was.
    std::vector<double> values;
    // Starts at 1 because nlines includes the key line already read: with nlines 9, eight values
    // follow.
    for (int i = 1; i < nlines; ++i) {
        line = TSgetFileLine(&len, fi);
        double d;
        if (!line || std::sscanf(line, "%lf", &d) != 1) return 0;
        values.push_back(d);
    }
    TSfreeTableData(tp, row, col);
    TableData *td = TS_TABLE_CELL(tp, row, col);
    // The array is sized before the copy. With no values at all the copy below covers an empty
    // range.
    if (!values.empty() && !TSresizePropArray(&td->value, static_cast<int>(values.size()), P_DVEC, nullptr)) return 0;
    std::copy(values.begin(), values.end(), td->value.dv.elements);
    td->state = 0;
    return 1;
}

// Runs the ordinary record reader over the stream; the rows come from TSreadAutocorrKeys, which
// that reader calls through the file record.
int TSreadRvlTable(QTableP tp, const char *filename, FILE *fp, ErrorFuncP errf) {
    (void)filename;
    FileInfo *fi = TSopenFile("uSeInPuT", "r", fp, 0, errf);
    if (!fi) return 0;
    TSsetFileFormat(fi, FILE_RVL, errf);
    // Callback and table must be in place before the first record is read, and both are cleared
    // again before the file is closed.
    fi->qtable_callback_func = TSreadAutocorrKeys;
    fi->qtable_auxinfo = tp;
    for (;;) {
        EnsP ep = nullptr;
        // The ensembles go into the base data set, while the table rows only point to them. The
        // loop ends at the first call that delivers no ensemble.
        if (!TSnextRecord(fi, errf, nullptr, &basedataset.q, &ep, nullptr) || !ep) break;
    }
    fi->qtable_callback_func = nullptr;
    fi->qtable_auxinfo = nullptr;
    TScloseFile(fi, 0);
    return 1;
}

// ---- Dispatch and recognition ----

int TSwriteSelectedTable(QTableP tp, FILE *fp, int kind, int withstructs) {
    // Returns 0 for a null table or stream and for kinds that have no writer.
    if (!tp || !fp) return 0;
    switch (kind) {
    case TFILE_BIN: return TSwriteSelectedBinaryTable(tp, fp, withstructs);
    case TFILE_DBASE3: return TSwriteSelectedDbase3Table(tp, fp);
    case TFILE_DIF: return TSwriteSelectedDIFTable(tp, fp);
    case TFILE_KMAP: return TSwriteSelectedKmapTable(tp, fp);
    default: return 0;
    }
}

int TSreadTable(QTableP tp, const char *filename, FILE *fp, int kind, ErrorFuncP errf) {
    if (!tp || !fp) return 0;
    // The old contents go before the kind is looked at, so even an unsupported kind leaves an
    // emptied table. When a reader fails, its caller may find part of the new contents.
    TSfreeTable(tp, 0);
    tp->filename = filename ? strdup(filename) : nullptr;
    tp->filekind = kind;
    switch (kind) {
    case TFILE_BIN: return TSreadBinaryTable(tp, filename, fp, errf);
    case TFILE_DBASE3: return TSreadDbase3Table(tp, filename, fp);
    case TFILE_KMAP: return TSreadKmapTable(tp, filename, fp);
    case TFILE_RVL: return TSreadRvlTable(tp, filename, fp, errf);
    // DIF ends here too: it can be written and recognised but not read.
    default: return 0;
    }
}

// Tries the formats with a readable signature first and the dBase kinds last, as those rest on a
// few header bytes and sums over the file size. Returns -1 when nothing fits or the file cannot be
// opened.
int TSdetermineTableFileFormat(const char *filename) {
    if (!filename) return -1;
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(filename, "rb"), std::fclose);
    if (!f) return -1;
    FILE *fp = f.get();
    std::string first;
    readLine(fp, first);
    if (!first.compare(0, 17, kBinaryMagic)) return TFILE_BIN;
    // A header line is a blank, a slash and a capital letter. The size test here also makes the
    // comparison from position 2 below valid.
    auto rvlHeader = [](const std::string &l) {
        return l.size() >= 3 && l[0] == ' ' && l[1] == '/' && std::isupper(static_cast<unsigned char>(l[2]));
    };
    if (rvlHeader(first)) {
        std::string line = first;
        for (;;) {
            if (!line.compare(2, 8, "AUTOCORR")) return TFILE_RVL;
            int n;
            // The second number of a header line tells how far the block reaches. With 12 there,
            // 13 lines are passed over and the next must be a header again, until an AUTOCORR
            // block turns up or the pattern breaks.
            if (std::sscanf(line.c_str(), "%*s%*d%d", &n) != 1 || n < 0) break;
            bool ended = false;
            for (int i = 0; i <= n && !ended; ++i) ended = !readLine(fp, line);
            if (ended || !readLine(fp, line) || !rvlHeader(line)) break;
        }
    }
    // A leading digit or point is not enough: the numbers must run without interruption up to the
    // exclamation mark, which the loop checks by letting strtod step through them.
    if (!first.empty() && (std::isdigit(static_cast<unsigned char>(first[0])) || first[0] == '.') &&
        first.find('!') != std::string::npos) {
        const char *p = first.c_str();
        for (;;) {
            char *end;
            std::strtod(p, &end);
            if (end == p) break;
            p = end;
        }
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '!') return TFILE_KMAP;
    }
    std::rewind(fp);
    std::string l1, l2, l3;
    readLine(fp, l1);
    readLine(fp, l2);
    readLine(fp, l3);
    // The keyword may be indented; the next two lines must start with 0,1 and a quote.
    size_t lead = l1.find_first_not_of(" \t");
    if (lead != std::string::npos && !l1.compare(lead, 5, "TABLE") && !l2.compare(0, 3, "0,1") && !l3.empty() &&
        l3[0] == '"')
        return TFILE_DIF;
    std::rewind(fp);
    unsigned char h[20];
    // A file of fewer than 20 bytes cannot be one of the dBase kinds.
    if (std::fread(h, 1, 20, fp) != 20) return -1;
    struct stat st;
    if (fstat(fileno(fp), &st)) return -1;
    long size = static_cast<long>(st.st_size);
    // A whole file is the header, a number of records and one end mark, so the remainder must be
    // 1. With header 97, record length 20 and three records the size is 158, and 61 modulo 20 is
    // 1.
    auto sizeTest = [&](long hlen, long rlen) { return rlen > 0 && (size - hlen) % rlen == 1; };
    // The last byte of the header has to be the one that closes the field list.
    auto crTest = [&](long hlen) {
        if (hlen < 1 || std::fseek(fp, hlen - 1, SEEK_SET)) return false;
        return std::fgetc(fp) == 0x0D;
    };
    long hlen = h[8] | (h[9] << 8), rlen = h[10] | (h[11] << 8);
    if (h[0] == 3 || h[0] == 0x83) {
        if (rlen >= 1 && rlen <= 4000 && sizeTest(hlen, rlen) && crTest(hlen)) return TFILE_DBASE3;
        return -1;
    }
    if (h[0] == 2) {
        // This older layout keeps the record length at bytes 6 and 7, not at 10 and 11.
        long r2 = h[6] | (h[7] << 8);
        // dBase II has a fixed header of 521 bytes.
        if (r2 >= 1 && r2 <= 1000 && sizeTest(521, r2)) return TFILE_DBASE2;
        return -1;
    }
    // Only the low three bits carry the version here; the higher bits may be set and are ignored.
    if ((h[0] & 7) == 4) {
        if (rlen >= 1 && rlen <= 4000 && crTest(hlen) && sizeTest(hlen, rlen)) return TFILE_DBASE4;
        return -1;
    }
    return -1;
}

}  // extern "C"
