// Storing ensembles: the row of an ensemble table (found or made by the write mode), its property
// columns, its access lists, and the ensemble itself as a blob in the row or in a large object.
// The row lookup also serves the definition writers.
#include <libpq/libpq-fs.h>
#include <rpc/xdr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "db/dbstore.h"
#include "io/blobpack.h"
#include "io/tsbinrec.h"
#include "io/tsfile.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"

using namespace kvor::db;

namespace {

constexpr size_t kStatementLimit = 8192;  // statements are split before they grow beyond this
constexpr long kBlobLimit = 4020;         // characters of an ensemble kept in the row itself
constexpr long kBlobBytes = kBlobLimit / 4 * 3;  // the bytes those characters encode
// An encoding longer than this seldom compresses into the blob (it would take more than four to
// one): a new row of such an ensemble is sent with its large object before the blob is tried.
constexpr size_t kLikelyObject = kBlobBytes * 4;

PropCode code(const char *name) { return reinterpret_cast<PropCode>(const_cast<char *>(name)); }

std::string hashText(const Uint8 &h) {
    char text[17];
    std::snprintf(text, sizeof text, "%08X%08X", h.h, h.l);
    return text;
}

bool isVectorType(int type) { return type >= 0 && type < PVTAB_SIZE && (pvtab[type].flags & PV_VECTOR); }

// The text a literal of a value's database form stands for (quoted: it was a quoted literal).
// Forms: NULL, a bare number, '...' or E'...' with an optional cast.
std::string literalContent(const std::string &form, bool *quoted) {
    *quoted = false;
    size_t p = 0;
    bool escapes = false;
    if (form.size() > 1 && (form[0] == 'E' || form[0] == 'e') && form[1] == '\'') {
        escapes = true;
        p = 1;
    }
    if (p >= form.size() || form[p] != '\'') return form;
    *quoted = true;
    std::string out;
    for (++p; p < form.size(); ++p) {
        const char c = form[p];
        if (c == '\'') {
            if (p + 1 < form.size() && form[p + 1] == '\'') {
                out += '\'';
                ++p;
                continue;
            }
            break;  // the closing quote; a cast may follow
        }
        if (escapes && c == '\\' && p + 1 < form.size()) {
            const char e = form[++p];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    for (int k = 0; k < 2 && p + 1 < form.size() && form[p + 1] >= '0' && form[p + 1] <= '7'; ++k)
                        v = v * 8 + (form[++p] - '0');
                    out += static_cast<char>(v);
                } else {
                    out += e;
                }
            }
            continue;
        }
        out += c;
    }
    return out;
}

// One element of an array literal from a value's database form: NULL and numbers as they are,
// vector values as nested arrays, everything else between double quotes with its double quotes
// and backslashes escaped, so that the server reads back exactly the value.
std::string arrayElement(const std::string &form, bool vector) {
    if (form == "NULL") return form;
    bool quoted = false;
    const std::string text = literalContent(form, &quoted);
    if (!quoted || (vector && !text.empty() && text.front() == '{')) return text;
    return arrayItem(text);
}

// The database form of one value slot.
bool valueForm(PropStaticP ps, PropValueP value, std::string *out) {
    const int type = ps->pvtype;
    if (type < 0 || type >= PVTAB_SIZE || !pvtab[type].strout || TS_IS_UNSUPPORTED(pvtab[type].strout)) return false;
    // The handlers write into a buffer and fail when the text does not fit: it grows until it does.
    for (int size = 1024; size <= (1 << 28); size *= 8) {
        std::string buf(static_cast<size_t>(size), '\0');
        const int ok = TSvalueToString(type, buf.data(), size, value, FORMAT_SQL, ps->penum, ps->precision, -1,
                                       "TSpropPostgresString", nullptr);
        const size_t len = std::strlen(buf.c_str());
        if (ok && len + 1 < static_cast<size_t>(size)) {
            out->assign(buf.c_str(), len);
            return true;
        }
    }
    return false;
}

// The values of one object (the width's slots), as an array element or the whole value.
bool objectForm(PropStaticP ps, ChemobjP cp, int slot, bool inArray, std::string *out) {
    const int width = ps->pwidth > 1 ? ps->pwidth : 1;
    const bool vector = isVectorType(ps->pvtype);
    if (width == 1) {
        std::string form;
        if (!valueForm(ps, &cp->pval[slot], &form)) return false;
        *out = inArray ? arrayElement(form, vector) : form;
        return true;
    }
    std::string inner = "{";
    for (int k = 0; k < width; ++k) {
        std::string form;
        if (slot + k >= cp->pvslot_alloc || !valueForm(ps, &cp->pval[slot + k], &form)) return false;
        inner += (k ? "," : "") + arrayElement(form, vector);
    }
    inner += "}";
    *out = inArray ? inner : sqlText(inner);
    return true;
}

// The objects of a list in order (the ensemble list holds the ensemble alone).
std::vector<ChemobjP> objectsOf(ControlP ctl) {
    std::vector<ChemobjP> out;
    for (ChemobjP cp = ctl ? ctl->first : nullptr; cp; cp = cp->next) {
        out.push_back(cp);
        if (ctl->typeinfo && ctl->typeinfo->ltype == LIST_ENS) break;
    }
    return out;
}

bool isEnsembleList(ControlP ctl) { return ctl && ctl->typeinfo && ctl->typeinfo->ltype == LIST_ENS; }

// Text values of ensemble properties, computed when needed (definitions without a function give
// their default).
std::string ensText(EnsP ep, const char *name, bool *ok) {
    PropAccess pac;
    *ok = TSneed(code(name), ep, PCF_NOFUNCDEFAULT, nullptr, &pac) && pac.slot >= 0;
    if (!*ok) return {};
    const char *s = ep->pval[pac.slot].s;
    return s ? s : "";
}

long ensNumber(EnsP ep, const char *name, bool *ok) {
    PropAccess pac;
    *ok = TSneed(code(name), ep, PCF_NOFUNCDEFAULT, nullptr, &pac) && pac.slot >= 0;
    return *ok ? ep->pval[pac.slot].l : 0;
}

// The present large object of a row (found false when the row is missing).
uint32_t presentObject(dbinfo *record, const char *table, uint32_t row, bool *found) {
    Result r = exec(record, "SELECT structure FROM " + sqlName(table) + " WHERE oid = " + sqlOid(row));
    *found = succeeded(r) && PQntuples(r.get()) == 1;
    if (!*found || PQgetisnull(r.get(), 0, 0)) return 0;
    return static_cast<uint32_t>(std::strtoul(PQgetvalue(r.get(), 0, 0), nullptr, 10));
}

// The row whose oid is wanted, or 0.
uint32_t rowExists(dbinfo *record, const char *table, uint32_t oid) {
    Result r = exec(record, "SELECT oid FROM " + sqlName(table) + " WHERE oid = " + sqlOid(oid));
    return succeeded(r) && PQntuples(r.get()) > 0 ? oid : 0;
}

// The first row a lookup gives; found false when it gives none, ok false when it fails.
uint32_t firstRow(dbinfo *record, const std::string &sql, bool *ok) {
    const std::vector<uint32_t> rows = oidList(record, sql, ok);
    return rows.empty() ? 0 : rows.front();
}

// Marks for the database the valid slots whose property names one of the columns under
// strlazycmp (the columns given by their keys); clears the other slots' marks.
void markColumns(ControlP ctl, const std::vector<std::string> &keys) {
    if (!ctl || !ctl->propdesc) return;
    for (int s = 0; s < static_cast<int>(ctl->status.pvslot_alloc); ++s) {
        PropDesc &pd = ctl->propdesc[s];
        pd.status &= ~PD_DBWRITE;
        if (!(pd.status & PD_VALID) || !pd.ref || !pd.ref->bio.name || keys.empty()) continue;
        if (std::find(keys.begin(), keys.end(), TSlazyKey(pd.ref->bio.name)) != keys.end()) pd.status |= PD_DBWRITE;
    }
}

// The location of the current connection with a table, for origin slots.
DbId currentLocation(dbinfo *record, const char *table) {
    DbId *id = currentDbId(record->conn);
    std::snprintf(id->table, DBID_NAMELEN, "%s", table ? table : "");
    return *id;
}

}  // namespace

namespace kvor::db {

bool propColumnText(ControlP ctl, int slot, std::string *out) {
    if (!ctl || slot < 0 || slot >= static_cast<int>(ctl->status.pvslot_alloc) || !ctl->propdesc) return false;
    PropStaticP ps = ctl->propdesc[slot].ref;
    if (!ps) return false;
    const std::vector<ChemobjP> objects = objectsOf(ctl);
    if (isEnsembleList(ctl)) {
        if (objects.empty() || slot >= objects.front()->pvslot_alloc) return false;
        return objectForm(ps, objects.front(), slot, false, out);
    }
    std::string array = "{";
    for (size_t i = 0; i < objects.size(); ++i) {
        std::string element;
        if (slot >= objects[i]->pvslot_alloc || !objectForm(ps, objects[i], slot, true, &element)) return false;
        array += (i ? "," : "") + element;
    }
    *out = sqlText(array + "}");
    return true;
}

bool accessFacts(dbinfo *record, const char *table, EnsP ep, AccessFacts *facts) {
    bool good = false;
    facts->owner = ensText(ep, "E_OWNER", &good);
    if (good) facts->group = ensText(ep, "E_GROUP", &good);
    if (good) facts->access = ensNumber(ep, "E_ACCESS", &good);
    if (!good) return false;
    char *tableOwner = table_owner(record, table);
    facts->tableOwner = tableOwner ? tableOwner : "";
    free(tableOwner);
    return true;
}

std::string accessLiteral(const AccessFacts &f, bool body) {
    std::vector<std::string> items;
    items.push_back(f.access & (body ? 8 : 4) ? "=r" : "=");
    items.push_back("user " + f.tableOwner + "=rwRa");
    if (!f.owner.empty() && f.owner != f.tableOwner) items.push_back("user " + f.owner + "=rwRa");
    if ((f.access & (body ? 2 : 1)) && !f.group.empty()) items.push_back("group " + f.group + "=r");
    const std::string literal = sqlTextArray(items);
    TStrace(TRACE_DBASE, body ? "body access control is <%s>" : "header access control is <%s>", literal.c_str());
    return literal;
}

std::string readersLiteral(const AccessFacts &f) {
    if (f.access & 8) return sqlTextArray({""});
    std::vector<std::string> readers = {f.tableOwner};
    if (!f.owner.empty()) readers.push_back(f.owner);
    if ((f.access & 2) && !f.group.empty()) readers.push_back(f.group);
    return sqlTextArray(readers);
}

std::string accessList(dbinfo *record, const char *table, EnsP ep, bool body, bool *ok) {
    AccessFacts facts;
    *ok = accessFacts(record, table, ep, &facts);
    return *ok ? accessLiteral(facts, body) : std::string();
}

UpdateStatement::UpdateStatement(dbinfo *record, const char *table, std::string head, std::string where)
    : record_(record), table_(table), where_(std::move(where)) {
    text_ = std::move(head);
    bare_ = "UPDATE " + sqlName(table_) + " SET ";
}

bool UpdateStatement::add(const std::string &column, const std::string &value) {
    std::string assignment = sqlName(column) + "=" + (value.size() && value[0] == '-' ? " " : "") + value;
    const bool pending = text_.size() > bare_.size() || text_.compare(0, bare_.size(), bare_) != 0;
    if (pending && text_.size() + 1 + assignment.size() + where_.size() > kStatementLimit) {
        if (!send()) return false;
    }
    if (text_.empty()) text_ = bare_;
    const char last = text_.empty() ? ' ' : text_.back();
    if (last != ',' && last != '(' && last != ' ') text_ += ',';
    text_ += assignment;
    return true;
}

bool UpdateStatement::send() {
    if (text_.empty() || text_ == bare_) {
        text_.clear();
        return true;
    }
    const bool ok = runOne(record_, text_ + where_);
    text_.clear();
    return ok;
}

bool markedColumns(ControlP ctl, const std::function<bool(const char *, const std::string &)> &take) {
    if (!ctl || !ctl->propdesc) return true;
    for (int s = 0; s < static_cast<int>(ctl->status.pvslot_alloc); ++s) {
        PropDesc &pd = ctl->propdesc[s];
        if (!(pd.status & PD_DBWRITE) || !pd.ref) continue;
        std::string text;
        // A value that cannot be written fails the write: nothing is stored in its place.
        if (!propColumnText(ctl, s, &text)) {
            TStrace(TRACE_DBASE, "property %s cannot be written to the database", pd.ref->bio.name);
            return false;
        }
        pd.status &= ~PD_DBWRITE;
        char column[PROP_NAMELEN + 1];
        if (!take(TSpostgresPropName(column, pd.ref->bio.name), text)) return false;
    }
    return true;
}

std::vector<ControlP> ensembleLists(EnsP ep) {
    std::vector<ControlP> out = {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r};
    for (int i = 0; i < ep->nauxctl; ++i)
        if (ep->auxctl && ep->auxctl[i]) out.push_back(ep->auxctl[i]);
    return out;
}

uint32_t storeInLargeObject(dbinfo *record, const char *regtable, const char *acltable, uint32_t present, EnsP ep,
                            int reg, const char *marks, bool forceMarked) {
    if (!ep) {
        if (present && !unlinkLargeObject(record, present, true)) return 0;
        return 0;
    }
    AccessFacts facts;
    if (!accessFacts(record, acltable, ep, &facts)) return 0;
    std::string bytes;
    bool ok = TSaddHistory(ep, nullptr, nullptr) != 0;
    if (ok) {
        ok = TSsetPropOutputStatus(ep, -1, 1, 1, marks, nullptr, nullptr) && (!forceMarked || TSforceMarkedPropOutput(ep)) &&
             kvor::io::packEnsRecord(ep, &bytes);
        TSremoveHistory(ep, nullptr);
    }
    if (!ok) return 0;
    ConnectionTransaction local(record->conn);
    Result r = execData(record,
                        "SELECT tvx_lo_new($1," + (reg && regtable ? sqlText(regtable) : std::string("NULL")) + "," +
                            std::to_string(DBLO_ENS) + "," + readersLiteral(facts) + ")",
                        {std::string_view(bytes)});
    if (!succeeded(r) || PQntuples(r.get()) != 1) return 0;
    const uint32_t lo = static_cast<uint32_t>(std::strtoul(PQgetvalue(r.get(), 0, 0), nullptr, 10));
    TStrace(TRACE_DBASE, "created new ens large object id %u", lo);
    if (present && !unlinkLargeObject(record, present, true)) return 0;
    return local.commit() ? lo : 0;
}

}  // namespace kvor::db

extern "C" {

/* The name cut to 32 characters with "/" as "_", "*" as "X" and "%" as "O"; buf holds 33. */
char *TSpostgresPropName(char *buf, const char *name) {
    std::snprintf(buf, PROP_NAMELEN + 1, "%s", name ? name : "");
    for (char *p = buf; *p; ++p) {
        if (*p == '/') *p = '_';
        else if (*p == '*') *p = 'X';
        else if (*p == '%') *p = 'O';
    }
    return buf;
}

int TSpropPostgresString(ControlP ctl, int slot, char *buffer, int size) {
    std::string text;
    if (!buffer || size <= 0 || !propColumnText(ctl, slot, &text) || text.size() + 1 > static_cast<size_t>(size)) {
        if (buffer && size > 0) *buffer = '\0';
        return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

int set_ctl_dbwrite(ControlP ctl, int n, char **columns) {
    std::vector<std::string> keys;
    for (int k = 0; k < n; ++k)
        if (columns[k]) keys.push_back(TSlazyKey(columns[k]));
    markColumns(ctl, keys);
    return 1;
}

int set_ens_dbwrite(EnsP ep, const char *columns) {
    if (!ep) return 0;
    std::vector<std::string> keys = splitWords(columns, kListSeparators);
    for (std::string &k : keys) k = TSlazyKey(k);
    for (ControlP ctl : ensembleLists(ep)) markColumns(ctl, keys);
    return 1;
}

uint32_t TSprepareDatabaseStore(dbinfo *record, DbStore *slots, int mode, const char *table, const char *key,
                                const char *inscol, int *created, int insert) {
    if (created) *created = 0;
    if (!record || !record->conn || !strnonempty(table) || mode < APPEND || mode > REPLACE_XHASH) return 0;
    const DbId location = currentLocation(record, table);
    const std::string t = sqlName(table);
    bool ok = false;
    switch (mode) {
    case REPLACE: {
        if (slots) {
            const int i = find_dbstore(slots, location.dbhost, location.database, location.dbport, location.table,
                                       location.dbtype, 0);
            if (i < 0) return 0;
            const uint32_t row = rowExists(record, table, slots[i].oid);
            if (!row) delete_dbstore_slot(slots, i);
            return row;
        }
        if (!strnonempty(key)) return 0;
        return firstRow(record, "SELECT oid FROM " + t + " WHERE \"E_HASHY\" = " + sqlText(key), &ok);
    }
    case REPLACE_OID: {
        uint32_t oid = 0;
        int i = -1;
        if (slots) {
            i = find_dbstore(slots, location.dbhost, location.database, location.dbport, location.table, location.dbtype,
                             0);
            if (i >= 0) oid = slots[i].oid;
        } else if (key) {
            oid = static_cast<uint32_t>(std::strtoul(key, nullptr, 10));
        }
        if (oid && rowExists(record, table, oid)) return oid;
        if (i >= 0) delete_dbstore_slot(slots, i);
        break;
    }
    case REPLACE_NAME:
    case REPLACE_REGID:
    case REPLACE_HASH:
    case REPLACE_XHASH: {
        std::string where;
        if (mode == REPLACE_NAME) {
            where = sqlName(strnonempty(inscol) ? inscol : "name") + " = " + sqlText(key ? key : "");
        } else if (mode == REPLACE_REGID) {
            const long regid = key ? std::strtol(key, nullptr, 10) : 0;
            if (regid) where = "regid = " + std::to_string(regid);
        } else if (strnonempty(key)) {
            where = std::string(mode == REPLACE_HASH ? "\"E_HASHY\"" : "\"E_HASHSY\"") + " = " + sqlText(key);
        }
        if (!where.empty()) {
            const uint32_t row = firstRow(record, "SELECT oid FROM " + t + " WHERE " + where, &ok);
            if (!ok) return 0;
            if (row) {
                if (slots) TSregisterDatabaseHistory(slots, &location, row, 2);
                return row;
            }
        }
        break;
    }
    default:
        break;
    }
    // A new row.
    if (!strnonempty(inscol)) return 0;
    if (!insert) return 1;
    const uint32_t row = insertRow(record, table, inscol);
    if (!row) return 0;
    if (slots) TSregisterDatabaseHistory(slots, &location, row, 2);
    if (created) *created = 1;
    return row;
}

int TSwriteControltoDb(dbinfo *record, ControlP ctl, const char *head, const char *where, char **buffer, int last,
                       const char *table) {
    if (!record || !buffer || !strnonempty(table)) return 0;
    UpdateStatement statement(record, table, *buffer && **buffer ? *buffer : (head ? head : ""), where ? where : "");
    bool ok = markedColumns(ctl, [&](const char *column, const std::string &text) { return statement.add(column, text); });
    if (ok && last) ok = statement.send();
    free(*buffer);
    *buffer = strdup(ok ? statement.text().c_str() : "");
    return ok ? 1 : 0;
}

int TSdbWriteEnsBlob(dbinfo *record, const char *table, const char *column, uint32_t row, int maximum, EnsP ep) {
    if (!record || !strnonempty(table) || !strnonempty(column) || !ep) return 0;
    // The output marks as the caller set them choose the properties.
    char *blob = maximum > 0 ? TSpackEnsBlob(ep, maximum / 4 * 3, 0, nullptr, BLOBFORMAT_BASE64) : nullptr;
    const bool fits = blob && std::strlen(blob) <= static_cast<size_t>(maximum);
    const std::string text = fits ? blob : "";
    free(blob);
    if (!run(record, "UPDATE " + sqlName(table) + " SET " + sqlName(column) + " = " + sqlText(text) +
                         "::bsob WHERE oid = " + sqlOid(row)))
        return 0;
    return fits ? 1 : 0;
}

uint32_t TSdbDumpEnsToLO(dbinfo *record, const char *table, uint32_t n, EnsP ep, int own, int reg) {
    if (!record || !record->conn) return 0;
    Transaction t(record, own);
    t.begin();
    uint32_t present = n;
    if (table) {
        bool found = false;
        present = presentObject(record, table, n, &found);
        if (!found) {
            t.abort();
            return 0;
        }
    }
    if (!ep) {
        if (present && !unlinkLargeObject(record, present, true)) {
            t.abort();
            return 0;
        }
        t.commit();
        return 0;
    }
    const uint32_t lo =
        storeInLargeObject(record, table, table ? table : record->id.table, present, ep, reg, nullptr, false);
    if (!lo) {
        t.abort();
        return 0;
    }
    return t.commit() ? lo : 0;
}

char *TSaddHeaderACL(char *buffer, int size, const char *table, dbinfo *record, EnsP ep) {
    bool ok = false;
    const std::string literal = record && ep && table ? accessList(record, table, ep, false, &ok) : std::string();
    if (!ok || !buffer || literal.size() + 1 > static_cast<size_t>(size)) return nullptr;
    std::memcpy(buffer, literal.c_str(), literal.size() + 1);
    return buffer;
}

char *TSaddBodyACL(char *buffer, int size, const char *table, dbinfo *record, EnsP ep) {
    bool ok = false;
    const std::string literal = record && ep && table ? accessList(record, table, ep, true, &ok) : std::string();
    if (!ok || !buffer || literal.size() + 1 > static_cast<size_t>(size)) return nullptr;
    std::memcpy(buffer, literal.c_str(), literal.size() + 1);
    return buffer;
}

}  // extern "C"

namespace {

// The rows of a table whose column holds the key.
std::vector<uint32_t> rowsWith(dbinfo *record, const char *table, const char *column, const std::string &key, bool *ok) {
    return oidList(record, "SELECT oid FROM " + sqlName(table) + " WHERE " + sqlName(column) + " = " + sqlText(key), ok);
}

// The deleting write modes of the ensemble writer.
uint32_t deleteEnsemble(dbinfo *record, EnsP ep, const char *table, int mode) {
    if (mode == DELETE_OID) {
        PropStaticP db = TSgetPropDefinition(code("E_DBASE"), 0);
        const int field = db ? TSgetNamedFieldIndex(db, "oid") : -1;
        PropAccess pac;
        if (field < 0 || !TSneedValidPS(db, ep, nullptr, &pac) || pac.slot < 0 || !ep->pval[pac.slot].c.fields) return 0;
        const uint32_t oid = static_cast<uint32_t>(ep->pval[pac.slot].c.fields[field].l);
        if (!oid) return 0;
        TStrace(TRACE_DBASE, "delete ensemble via oid with oid %u", oid);
        return delete_db_ens(record, table, oid) ? oid : 0;
    }
    if (mode == DELETE_REGID) return 0;  // ensembles carry no registry number
    const char *property = mode == DELETE_NAME ? "E_NAME" : mode == DELETE_HASH ? "E_HASHY" : "E_HASHSY";
    PropAccess pac;
    if (!TSneed(code(property), ep, 0, nullptr, &pac) || pac.slot < 0) return 0;
    const std::string key = mode == DELETE_NAME ? (ep->pval[pac.slot].s ? ep->pval[pac.slot].s : "")
                                                : hashText(ep->pval[pac.slot].h);
    bool ok = false;
    const std::vector<uint32_t> rows = rowsWith(record, table, property, key, &ok);
    if (!ok || rows.empty()) return 0;
    std::string list;
    for (uint32_t r : rows) list += (list.empty() ? "" : " ") + std::to_string(r);
    TStrace(TRACE_DBASE,
            mode == DELETE_NAME   ? "delete ensemble via name with oids %s"
            : mode == DELETE_HASH ? "delete ensemble via hash with oids %s"
                                  : "delete ensemble via xhash with oids %s",
            list.c_str());
    return delete_db_ens_list(record, table, list.c_str()) ? rows.front() : 0;
}

// After a statement whose answer was lost with the connection: whether the new row stands.
bool newRowStands(dbinfo *record, const char *table, uint32_t row) {
    if (!ensure_open_db(record, 0)) return false;
    Result r = exec(record, "SELECT oid FROM " + sqlName(table) + " WHERE oid = " + sqlOid(row) +
                                " AND oidcopy = " + sqlOid(row));
    return succeeded(r) && PQntuples(r.get()) == 1;
}

// Oids for new rows, drawn ahead from the default of a table's oid column, so that a row is
// written whole by one statement that knows its oid (and a lost answer can be checked).
struct OidPool {
    std::string database, host, port, table, draw;
    std::vector<uint32_t> ready;
};
std::vector<OidPool> pools;
constexpr int kOidsDrawn = 64;

// The next oid for a new row of table; 0 when the table's oid column has no default.
uint32_t nextRowOid(dbinfo *record, const char *table) {
    PGconn *conn = record->conn;
    OidPool *pool = nullptr;
    for (OidPool &p : pools)
        if (p.table == table && p.database == PQdb(conn) && p.port == PQport(conn) &&
            p.host == (PQhost(conn) ? PQhost(conn) : ""))
            pool = &p;
    if (!pool) {
        Result r = exec(record, "SELECT pg_catalog.pg_get_expr(D.adbin, D.adrelid) FROM pg_catalog.pg_attrdef D JOIN "
                                "pg_catalog.pg_attribute A ON A.attrelid = D.adrelid AND A.attnum = D.adnum WHERE "
                                "D.adrelid = pg_catalog.to_regclass(" + sqlText(sqlName(table)) + ") AND A.attname = 'oid'");
        if (!succeeded(r) || PQntuples(r.get()) != 1) return 0;
        pools.push_back({PQdb(conn), PQhost(conn) ? PQhost(conn) : "", PQport(conn), table, PQgetvalue(r.get(), 0, 0), {}});
        pool = &pools.back();
    }
    if (pool->ready.empty()) {
        bool ok = false;
        pool->ready = oidList(record, "SELECT " + pool->draw + " FROM pg_catalog.generate_series(1," +
                                          std::to_string(kOidsDrawn) + ")", &ok);
        if (!ok || pool->ready.empty()) return 0;
        std::reverse(pool->ready.begin(), pool->ready.end());
    }
    const uint32_t oid = pool->ready.back();
    pool->ready.pop_back();
    return oid;
}

// The row of an ensemble as column assignments, gathered before anything is sent.
struct EnsRow {
    std::vector<std::pair<std::string, std::string>> columns;
    std::string objectBytes;  // the record for a large object, when the blob cannot hold it
    bool inBlob = false;
    AccessFacts access;
};

// The marked slots of every list as columns (the marks cleared; a column once).
bool gatherColumns(EnsP ep, EnsRow &row) {
    for (ControlP ctl : ensembleLists(ep))
        if (!markedColumns(ctl, [&](const char *column, const std::string &text) {
                for (const auto &c : row.columns)
                    if (c.first == column) return true;
                row.columns.emplace_back(column, text);
                return true;
            }))
            return false;
    return true;
}

// A statement whose values travel as parameters, so that rows written alike share one statement
// text (prepared once per connection). Values are given in the forms the column texts take (NULL,
// a number, a quoted literal with an optional cast); a form of any other shape stands in the text
// itself, and the statement is then sent unprepared.
class ParamStatement {
public:
    // The placeholder of a text value ($n).
    std::string text(std::string value) {
        values_.push_back(std::move(value));
        params_.push_back(Param{values_.back()});
        return "$" + std::to_string(params_.size());
    }
    // The placeholder of bytes sent in binary.
    std::string bytes(std::string_view data) {
        params_.push_back(Param{data, false, true});
        return "$" + std::to_string(params_.size());
    }
    // The placeholder for a value in its literal form, with the literal's cast.
    std::string form(const std::string &literal) {
        if (literal == "NULL") {
            params_.push_back(Param{{}, true});
            return "$" + std::to_string(params_.size());
        }
        bool quoted = false;
        std::string content = literalContent(literal, &quoted);
        if (!quoted) {
            if (!literal.empty() && literal.find_first_not_of("0123456789+-.eE") == std::string::npos) return text(literal);
            inlined_ = true;
            return literal;
        }
        const std::string cast = castOf(literal);
        if (cast.empty() && literalEnd(literal) != literal.size()) {
            inlined_ = true;
            return literal;
        }
        return text(std::move(content)) + cast;
    }
    Result run(dbinfo *record, const std::string &sql) { return execPrepared(record, sql, params_, !inlined_); }
    // Sends the statement ahead as a pipelined write (false when it cannot go that way: a value
    // stands in its text, or the connection is inside a transaction).
    bool start(PipelinedWrite &write, const std::string &sql) { return !inlined_ && write.start(sql, params_); }

private:
    // The cast after a quoted literal ("::name" with letters, digits, underscores, brackets), or
    // empty when there is none or it has another shape.
    static std::string castOf(const std::string &literal) {
        const size_t end = literalEnd(literal);
        if (end == std::string::npos || end == literal.size()) return {};
        const std::string tail = literal.substr(end);
        if (tail.size() < 3 || tail.compare(0, 2, "::") != 0 ||
            tail.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_[]", 2) !=
                std::string::npos)
            return {};
        return tail;
    }
    // The position after the closing quote of the literal a form starts with ('...' or E'...'),
    // or npos.
    static size_t literalEnd(const std::string &form) {
        size_t p = 0;
        const bool escapes = form.size() > 1 && (form[0] == 'E' || form[0] == 'e') && form[1] == '\'';
        if (escapes) p = 1;
        if (p >= form.size() || form[p] != '\'') return std::string::npos;
        for (++p; p < form.size(); ++p) {
            if (escapes && form[p] == '\\') {
                ++p;
            } else if (form[p] == '\'') {
                if (p + 1 < form.size() && form[p + 1] == '\'') {
                    ++p;
                    continue;
                }
                return p + 1;
            }
        }
        return std::string::npos;
    }
    std::deque<std::string> values_;  // stable addresses for the parameters
    std::vector<Param> params_;
    bool inlined_ = false;
};

// The value of the structure column: 0, or a new large object made from the record.
std::string structureValue(ParamStatement &st, const EnsRow &row, const char *table, int reg) {
    if (row.inBlob) return "0::oid";
    const std::string data = st.bytes(row.objectBytes);
    const std::string relname = reg ? st.text(table) + "::text" : std::string("NULL");
    return "tvx_lo_new(" + data + "::bytea," + relname + "," + std::to_string(DBLO_ENS) + "," +
           st.form(readersLiteral(row.access)) + "::text[])";
}

// A new row written whole by one statement; its large object to *lo. The row's oid, or 0. On a
// connection outside any transaction the statement goes in its own transaction, pipelined with
// its BEGIN and COMMIT (one round trip), and counts only once the COMMIT came back.
// With keep, the row is sent before the client has decided to keep it: keep is asked (once) while
// the server works on the statement, and a row it turns down is rolled back (*declined is then
// set and nothing stands). Where the statement cannot go ahead, keep is asked before it is sent.
uint32_t insertEnsemble(dbinfo *record, const char *table, uint32_t oid, const EnsRow &row, int reg, uint32_t *lo,
                        const std::function<bool()> &keep = nullptr, bool *declined = nullptr) {
    ParamStatement st;
    const std::string o = st.text(std::to_string(oid)) + "::oid";
    std::string names = "oid,oidcopy,structure", values = o + "," + o + "," + structureValue(st, row, table, reg);
    for (const auto &c : row.columns) {
        names += "," + sqlName(c.first);
        values += "," + st.form(c.second);
    }
    const std::string sql =
        "INSERT INTO " + sqlName(table) + " (" + names + ") VALUES (" + values + ") RETURNING structure";
    int kept = keep ? -1 : 1;  // -1 not asked yet
    auto decide = [&] {
        if (kept < 0) kept = keep() ? 1 : 0;
        if (!kept && declined) *declined = true;
        return kept == 1;
    };
    bool committed = true;
    Result r;
    for (int attempt = 0; attempt < 2; ++attempt) {
        PipelinedWrite write(record, !row.inBlob);
        if (!st.start(write, sql)) {
            if (!decide()) return 0;
            r = st.run(record, sql);
            break;
        }
        const bool commit = decide();
        r = write.finish(commit, &committed);
        if (!commit) return 0;
        if (!write.forgotten()) break;
    }
    if (!committed || !succeeded(r) || PQntuples(r.get()) != 1) return 0;
    *lo = static_cast<uint32_t>(std::strtoul(PQgetvalue(r.get(), 0, 0), nullptr, 10));
    return oid;
}

// An existing row written over; its old large object goes. The row's oid, or 0.
uint32_t replaceEnsemble(dbinfo *record, const char *table, uint32_t oid, uint32_t present, const EnsRow &row, int reg,
                         uint32_t *lo) {
    ParamStatement st;
    const std::string o = st.text(std::to_string(oid)) + "::oid";
    std::string sql = "UPDATE " + sqlName(table) + " SET oidcopy=" + o + ",structure=" + structureValue(st, row, table, reg);
    for (const auto &c : row.columns) sql += "," + sqlName(c.first) + "=" + st.form(c.second);
    Result r = st.run(record, sql + " WHERE oid=" + o + " RETURNING structure");
    if (!succeeded(r) || PQntuples(r.get()) != 1) return 0;
    *lo = static_cast<uint32_t>(std::strtoul(PQgetvalue(r.get(), 0, 0), nullptr, 10));
    return !present || unlinkLargeObject(record, present, true) ? oid : 0;
}

// The row a replacing mode finds for the ensemble (locked), with its large object; 0 when none.
// ok turns false when the lookup fails.
uint32_t findEnsembleRow(dbinfo *record, const char *table, int mode, const std::string &key, uint32_t *present, bool *ok) {
    *present = 0;
    *ok = true;
    if (key.empty() && mode != REPLACE_NAME) return 0;
    const char *column = mode == REPLACE_NAME ? "E_NAME" : mode == REPLACE_XHASH ? "E_HASHSY" : "E_HASHY";
    Result r = exec(record, "SELECT oid,structure FROM " + sqlName(table) + " WHERE " + sqlName(column) + " = " +
                                sqlText(key) + " ORDER BY oid LIMIT 1 FOR UPDATE");
    *ok = succeeded(r);
    if (!*ok || PQntuples(r.get()) < 1) return 0;
    *present = static_cast<uint32_t>(std::strtoul(PQgetvalue(r.get(), 0, 1), nullptr, 10));
    return static_cast<uint32_t>(std::strtoul(PQgetvalue(r.get(), 0, 0), nullptr, 10));
}

}  // namespace

extern "C" {

/* A new row is written by one statement, an existing one in one transaction from its lookup on;
 * a failure anywhere leaves the table as it was. */
uint32_t TSwriteEnsToDatabase(dbinfo *record, EnsP ep, const char *table, int mode, const char *proplist, int reg,
                              uint32_t *loout) {
    if (loout) *loout = 0;
    if (!record || !record->conn || !ep || !strnonempty(table) || mode < APPEND || mode > DELETE_XHASH) return 0;
    if (mode >= DELETE_OID) return deleteEnsemble(record, ep, table, mode);

    char *fields = table_fields(record, table);
    if (!fields) return 0;
    const std::string columns = fields;
    free(fields);
    // The substructure screen is computed when the table has a column for it (below).
    PropAccess name, hashy, hashsy;
    if (!TSneedMulti(ep, nullptr, code("E_NAME"), 0u, &name, code("E_HASHY"), 0u, &hashy, code("E_HASHSY"), 0u, &hashsy,
                     PropCode(0)))
        return 0;
    for (const std::string &w : splitWords(proplist, kListSeparators))
        if (!TSneed(code(w.c_str()), ep, 0, nullptr, nullptr)) return 0;
    // Columns named like properties hold their values; a column no definition is known for is
    // left alone.
    for (const std::string &c : splitWords(columns.c_str(), "\t"))
        if (TSlooksLikeProperty(c.c_str()) && TSgetPropDefinition(code(c.c_str()), 1) &&
            !TSneed(code(c.c_str()), ep, 0, nullptr, nullptr))
            return 0;
    const std::string marks = columns + " " + (proplist ? proplist : "");
    if (!TSsetPropOutputStatus(ep, -1, 1, 1, marks.c_str(), nullptr, nullptr) || !set_ens_dbwrite(ep, columns.c_str()))
        return 0;

    if (mode == REPLACE_OID) mode = REPLACE_HASH;
    std::string key;
    if (mode == REPLACE || mode == REPLACE_HASH) key = hashText(ep->pval[hashy.slot].h);
    else if (mode == REPLACE_XHASH) key = hashText(ep->pval[hashsy.slot].h);
    else if (mode == REPLACE_NAME) key = ep->pval[name.slot].s ? ep->pval[name.slot].s : "";

    // Everything the row holds is made before the first statement: the blob, or the record of a
    // large object; the access lists; the property columns.
    // The record of a large object differs from the blob's encoding only in the history entry
    // added for it: it is made from the blob's encoding (see kvor::io::packEnsRecordFrom).
    EnsRow row;
    static kvor::io::BlobDraft shared;
    static bool busy = false;
    kvor::io::BlobDraft local;
    kvor::io::BlobDraft &draft = busy ? local : shared;
    struct Busy {
        bool &flag, was;
        explicit Busy(bool &f) : flag(f), was(f) { flag = true; }
        ~Busy() { flag = was; }
    } hold(busy);
    const bool drafted = kvor::io::draftEnsBlob(ep, kBlobBytes, 0, &draft);
    // The names the output marks are set from (split when first needed); the ensemble's own list
    // is marked again from them.
    std::vector<std::string> names;
    std::vector<char *> include;
    bool split = false;
    auto markEnsemble = [&] {
        if (!split) {
            names = splitWords(marks.c_str(), kListSeparators);
            for (std::string &n : names) include.push_back(n.data());
            split = true;
        }
        return TSsetCtlOutputStatus(&ep->e, -1, 1, static_cast<int>(include.size()), include.data(), 0, nullptr, 0,
                                    nullptr) != 0;
    };
    // Whether the blob holds the ensemble: its text is 4020 characters or shorter.
    auto squeeze = [&] {
        char *packed = drafted ? kvor::io::finishEnsBlob(draft, nullptr, BLOBFORMAT_BASE64) : nullptr;
        row.inBlob = packed && std::strlen(packed) <= static_cast<size_t>(kBlobLimit);
        TStrace(TRACE_DBASE, "attempt to squeeze ens into blob: %d", row.inBlob ? 1 : 0);
        row.columns.front().second = sqlText(row.inBlob ? packed : "") + "::bsob";
        free(packed);
        return row.inBlob;
    };
    // The record of the large object (the history entry added for it alone).
    auto makeObject = [&] {
        bool ok = TSaddHistory(ep, nullptr, nullptr) != 0;
        if (ok) {
            // The history went into the ensemble's own list alone: only its marks are set again.
            ok = markEnsemble() && kvor::io::packEnsRecordFrom(draft, ep, &row.objectBytes);
            TSremoveHistory(ep, nullptr);
        }
        return ok;
    };
    // A new row whose encoding is long enough that its blob is unlikely to fit goes to the server
    // as a row with its large object before the blob is compressed, so that the compression runs
    // while the server stores the row; the row is committed only when the blob does not fit.
    // Otherwise (and for rows found by a key) the blob is tried first.
    const bool appending = mode == APPEND || mode == REPLACE_REGID;
    const bool ahead = appending && drafted && draft.used > kLikelyObject &&
                       PQtransactionStatus(record->conn) == PQTRANS_IDLE &&
                       PQpipelineStatus(record->conn) == PQ_PIPELINE_OFF;
    row.columns.emplace_back("direct", sqlText("") + "::bsob");  // the blob's column, empty unless it fits
    if (ahead) {
        if (!makeObject()) return 0;
    } else if (!squeeze() && !makeObject()) {
        return 0;
    }
    if (!accessFacts(record, table, ep, &row.access)) return 0;
    row.columns.emplace_back("hacl", accessLiteral(row.access, false));
    row.columns.emplace_back("bacl", accessLiteral(row.access, true));
    if (!gatherColumns(ep, row)) return 0;
    bool ok = false;

    uint32_t lo = 0, oid = 0;
    if (mode == APPEND || mode == REPLACE_REGID) {
        // Ensembles carry no registry number: REPLACE_REGID appends.
        const uint32_t fresh = nextRowOid(record, table);
        if (!fresh) return 0;
        bool declined = false;
        oid = ahead ? insertEnsemble(record, table, fresh, row, reg, &lo, [&] { return !squeeze(); }, &declined)
                    : insertEnsemble(record, table, fresh, row, reg, &lo);
        if (declined) {
            // The blob holds the ensemble after all: the row sent ahead was rolled back, and the
            // ensemble's marks are as the blob leaves them.
            row.objectBytes.clear();
            if (!markEnsemble()) return 0;
            oid = insertEnsemble(record, table, fresh, row, reg, &lo);
        }
        if (!oid && PQstatus(record->conn) != CONNECTION_OK && newRowStands(record, table, fresh)) {
            oid = fresh;
            lo = static_cast<uint32_t>(read_portallong(
                dbcmd(record, ("SELECT structure FROM " + sqlName(table) + " WHERE oid = " + sqlOid(oid)).c_str()),
                "structure", nullptr));
        }
    } else {
        const bool idle = PQtransactionStatus(record->conn) == PQTRANS_IDLE;
        Transaction t(record, true);
        t.begin();
        // In a transaction of the store's own the server compresses a new large object's pages
        // with LZ4 where it offers it (see PipelinedWrite).
        if (idle && !row.inBlob && !preferFastCompression(record)) {
            t.abort();
            return 0;
        }
        uint32_t present = 0;
        oid = findEnsembleRow(record, table, mode, key, &present, &ok);
        if (ok && oid) {
            oid = replaceEnsemble(record, table, oid, present, row, reg, &lo);
        } else if (ok && mode != REPLACE) {
            // No row yet: a new one (REPLACE alone stores nothing then).
            const uint32_t fresh = nextRowOid(record, table);
            oid = fresh ? insertEnsemble(record, table, fresh, row, reg, &lo) : 0;
            if (oid && !t.commit()) {
                oid = PQstatus(record->conn) != CONNECTION_OK && newRowStands(record, table, fresh) ? fresh : 0;
                if (!oid) return 0;
            }
        }
        if (!oid) {
            t.abort();
            return 0;
        }
        if (!t.commit()) return 0;
    }
    if (!oid) return 0;
    if (loout) *loout = lo;
    TStrace(TRACE_DBASE, "wrote ens with id %u and large object %u", oid, lo);
    return oid;
}

}  // extern "C"
