// Handlers of the value types that hold other things: compound values (records of named, typed
// fields laid out by their definition, each field handled by its own type's handlers) and
// embedded structures (an ensemble owned by the value).
#include "valtypes_common.h"
#include "props/propinternal.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kvor::values;

namespace {

// With succeed, this lets a handler set the status and return its value in one statement; callers
// may pass a null status.
pval fail(int *status) {
    if (status) *status = 0;
    return pv_null;
}

pval succeed(pval v, int *status) {
    if (status) *status = 1;
    return v;
}

/* ---- Compound values ---- */

// Separators between the words of a compound's default text.
constexpr const char *kDefaultSeparators = " \t\n\r\v,;";

// Guards table access: a field type comes from a definition, so it must be in range and its row
// must be in use before a handler is looked up.
bool known_type(int type) { return type >= 0 && type < PVTAB_SIZE && pvtab[type].bio.name; }

// The handler in a slot, null when the slot is empty or marks the type as not supporting it.
template <typename F> F handler(F fn) { return fn && !TS_IS_UNSUPPORTED(fn) ? fn : nullptr; }

// The field layout of a compound value; null for an empty value (no definition, no fields, or a
// definition without fields).
const CompoundInfo *layout(const pval *vp) {
    // The value carries its own definition, so its fields are read by the layout they were built
    // with, whatever definition the caller has at hand.
    if (!vp || !vp->c.info || !vp->c.fields) return nullptr;
    const CompoundInfo &info = vp->c.info->cpdinfo;
    if (info.nfields <= 0 || !info.field_types) return nullptr;
    return &info;
}

// The layout of a definition, null when it has no fields.
const CompoundInfo *definition_layout(const struct pstatic *ps) {
    if (!ps || ps->cpdinfo.nfields <= 0 || !ps->cpdinfo.field_types) return nullptr;
    return &ps->cpdinfo;
}

// Word i of an enumeration list split at blanks is the list of field i.
struct FieldEnums {
    std::vector<std::string> words;
    explicit FieldEnums(const char *elist) {
        if (!elist) return;
        std::string_view rest(elist);
        for (;;) {
            size_t start = rest.find_first_not_of(kBlankSet);
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            size_t end = rest.find_first_of(kBlankSet);
            // The last word has no blank after it; end is then npos and substr takes the rest. The
            // list "a,b c" gives "a,b" to field 0 and "c" to field 1, while field 2 gets null.
            words.emplace_back(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end);
        }
    }
    const char *of(int i) const {
        // The pointer goes into the stored words, so it is valid only as long as this object
        // lives.
        return i >= 0 && static_cast<size_t>(i) < words.size() ? words[i].c_str() : nullptr;
    }
};

// The words of a list, owned (strsplit's single block).
struct Words {
    char **array = nullptr;
    int count = 0;
    bool ok;
    Words(const char *s, const char *separators) { ok = strsplit(s, separators, &count, &array) != 0; }
    // One free releases the words with the array, so pointers taken from array must not be kept
    // beyond this object. Copying is deleted because two owners would free the same block.
    ~Words() { free(array); }
    Words(const Words &) = delete;
    Words &operator=(const Words &) = delete;
};

// A zeroed field array for the definition, or null.
pval *new_fields(const CompoundInfo &info) {
    // The zeroing matters: fields that get no text stay zero, and error paths hand half-filled
    // arrays to free_fields, which visits every field.
    return static_cast<pval *>(calloc(static_cast<size_t>(info.nfields), sizeof(pval)));
}

// Releases the fields of an array laid out by info, and the array.
void free_fields(pval *fields, const CompoundInfo &info) {
    if (!fields) return;
    // info must be the layout the array was allocated for, as it gives both the length and the
    // type each field is released by.
    for (int i = 0; i < info.nfields; i++) TSfreePropValue(&fields[i], info.field_types[i], nullptr);
    free(fields);
}

// Takes over the fields array but only points to the definition, which therefore has to outlive
// the value.
pval compound_of(struct pstatic *ps, pval *fields) {
    pval v = pv_null;
    v.c.info = ps;
    v.c.fields = fields;
    return v;
}

// Decodes text into field i by its type's string input (with the compound's definition and the
// field's enumeration list); true when the field's type has none.
bool read_field(pval *fields, struct pstatic *ps, int i, const char *text, const FieldEnums &enums,
                ErrorFuncP errf) {
    const CompoundInfo &info = ps->cpdinfo;
    int type = info.field_types[i];
    // A field that can't be read is no error: it stays zero and the remaining words still count.
    if (!known_type(type)) return true;
    PropStrInFunc strin = handler(pvtab[type].strin);
    if (!strin) return true;
    int ok = 0;
    pval v = strin(text, enums.of(i), ps, -1, errf, &ok);
    if (!ok) return false;
    // The same name may occur twice in named input, so an earlier value is released before it is
    // replaced: in "<<a>> 1 <<a>> 2" the second wins. This happens only after the new text was
    // read successfully.
    TSfreePropValue(&fields[i], type, nullptr);
    fields[i] = v;
    return true;
}

/* ---- Structure values ---- */

constexpr long kBlobSizeLimit = 200000;

// The packed text of an ensemble (empty when packing fails).
std::string blob_text(struct kvor_ens *ep) {
    // The packed text comes from malloc-style storage; the unique_ptr frees it after the copy into
    // the string.
    std::unique_ptr<char, decltype(&free)> blob(TScreateEnsBlob(ep, kBlobSizeLimit, 0, nullptr, nullptr, nullptr, BLOBFORMAT_BASE64), free);
    return blob ? std::string(blob.get()) : std::string();
}

// The ensemble's structure hash code; false when it cannot be computed.
bool hash_code(struct kvor_ens *ep, pval *code) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    // The property is computed on demand if need be. The slot is tested as well because it indexes
    // the ensemble's value array right after.
    if (!TSneed(static_cast<PropCode>(E_HASHSY), ep, 0, nullptr, &pac) || pac.slot < 0) return false;
    *code = ep->pval[pac.slot];
    return true;
}

// "ens12" counts as a handle; "ens" followed by anything but an integer does not.
bool is_handle(const char *s) { return strncmp(s, "ens", 3) == 0 && isinteger(s + 3, 0); }

} // namespace

extern "C" {

int32_t TScompoundComparison(pval *vp1, pval *vp2, uint32_t) {
    const CompoundInfo *a = layout(vp1), *b = layout(vp2);
    // Empty values sort before filled ones, and two empty values are equal.
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    // Only the fields both records have are compared, so extra fields of the longer one don't
    // affect the order.
    int n = a->nfields < b->nfields ? a->nfields : b->nfields;
    for (int i = 0; i < n; i++) {
        int type = a->field_types[i];
        // Values of different types have no common order; such a pair is passed over and the next
        // field decides.
        if (type != b->field_types[i]) continue;
        int r = kvor::ValueComparer(type)(&vp1->c.fields[i], &vp2->c.fields[i], nullptr);
        if (r) return r;
    }
    return 0;
}

pval TScompoundDuplication(pval *vp, ErrorFuncP errfunc) {
    const CompoundInfo *info = layout(vp);
    if (!info) return pv_null;
    // The copy gets its own array and its own field values, but shares the definition with the
    // source.
    pval *fields = new_fields(*info);
    if (!fields) {
        TSerror(errfunc, 1);
        return pv_null;
    }
    for (int i = 0; i < info->nfields; i++)
        TSdupPropValue(&fields[i], &vp->c.fields[i], info->field_types[i], errfunc);
    return compound_of(vp->c.info, fields);
}

int TScompoundFree(pval *vp, int fieldidx) {
    if (!vp) return 1;
    const CompoundInfo *info = layout(vp);
    if (!info) {
        // Without a layout what the fields own is unknown; only the array itself is ours.
        free(vp->c.fields);
        *vp = pv_null;
        return 1;
    }
    // -1 releases the whole value. A valid index releases just that field and keeps the array,
    // since the other fields are still in use; an index out of range changes nothing.
    if (fieldidx == -1) {
        free_fields(vp->c.fields, *info);
        *vp = pv_null;
    } else if (fieldidx >= 0 && fieldidx < info->nfields) {
        TSfreePropValue(&vp->c.fields[fieldidx], info->field_types[fieldidx], nullptr);
    }
    return 1;
}

pval TScompoundDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status) {
    const CompoundInfo *info = definition_layout(ps);
    // A definition without fields has the null value as its default, which is a success.
    if (!info) return succeed(pv_null, status);
    pval *fields = new_fields(*info);
    if (!fields) {
        TSerror(errfunc, 1);
        return fail(status);
    }
    // Without a default text the record exists, with all its fields zero.
    if (!strnonempty(s)) return succeed(compound_of(ps, fields), status);
    Words words(s, kDefaultSeparators);
    if (!words.ok) {
        // Nothing has been stored yet, so freeing the bare array is enough; later failures need
        // free_fields.
        free(fields);
        return fail(status);
    }
    // Word i belongs to field i. Surplus words are ignored, and fields without a word stay zero.
    for (int i = 0; i < words.count && i < info->nfields; i++) {
        int type = info->field_types[i];
        PropDefFunc def = known_type(type) ? handler(pvtab[type].def) : nullptr;
        // The word is used up even so, which keeps the following words lined up with their fields.
        if (!def) continue;
        int ok = 0;
        // The field's handler gets no definition, so a compound nested as a field has no layout
        // there and defaults to the null value.
        pval v = def(words.array[i], nullptr, errfunc, &ok);
        if (!ok) {
            free_fields(fields, *info);
            return fail(status);
        }
        fields[i] = v;
    }
    return succeed(compound_of(ps, fields), status);
}

pval TScompoundStringInput(const char *s, const char *elist, struct pstatic *ps, int fieldidx,
                           ErrorFuncP errfunc, int *status) {
    if (!s) return fail(status);
    s = skip(s, kFieldSepSet);
    const CompoundInfo *info = definition_layout(ps);
    FieldEnums enums(elist);
    // With a field index the rest of the text goes unsplit to that field's handler, and the result
    // is the bare field value, not a compound. A type without string input fails here, while
    // read_field just passes over it.
    if (fieldidx != -1) {
        if (!info || fieldidx < 0 || fieldidx >= info->nfields) return fail(status);
        int type = info->field_types[fieldidx];
        PropStrInFunc strin = known_type(type) ? handler(pvtab[type].strin) : nullptr;
        if (!strin) return fail(status);
        return strin(s, enums.of(fieldidx), ps, -1, errfunc, status);
    }
    Words words(s, kFieldSepSet);
    if (!words.ok) {
        report_input_error(errfunc, 131, s);
        return fail(status);
    }
    if (words.count == 0 || !info) return succeed(pv_null, status);
    pval *fields = new_fields(*info);
    if (!fields) {
        TSerror(errfunc, 1);
        return fail(status);
    }
    auto named = [](const char *w) {
        size_t n = strlen(w);
        // The length test also keeps w + n - 2 inside the word for words shorter than two
        // characters.
        return n >= 4 && strncmp(w, "<<", 2) == 0 && strcmp(w + n - 2, ">>") == 0;
    };
    bool ok = true;
    // The first word and an even count decide between the two forms: "<<x>> 1 <<y>> 2" is read by
    // name, "1 2" by position.
    if (words.count % 2 == 0 && named(words.array[0])) {
        for (int k = 0; ok && k + 1 < words.count; k += 2) {
            std::string name(words.array[k]);
            name = name.size() >= 4 ? name.substr(2, name.size() - 4) : std::string();
            int i = TSgetNamedFieldIndex(ps, name.c_str());
            // A name the definition doesn't know drops its pair without failing the input.
            if (i >= 0) ok = read_field(fields, ps, i, words.array[k + 1], enums, errfunc);
        }
    } else {
        for (int i = 0; ok && i < words.count && i < info->nfields; i++)
            ok = read_field(fields, ps, i, words.array[i], enums, errfunc);
    }
    if (!ok) {
        // Fields read before the failure may own storage, so they are released one by one along
        // with the array.
        free_fields(fields, *info);
        return fail(status);
    }
    return succeed(compound_of(ps, fields), status);
}

int TScompoundStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *elist, int prec,
                           int fieldidx) {
    if (!vp) return put(buf, buflen, "");
    const bool braces = format & FORMAT_BRACES;
    const CompoundInfo *info = layout(vp);
    if (!info) return put(buf, buflen, braces ? "{}" : "");
    if (fieldidx != -1 && (fieldidx < 0 || fieldidx >= info->nfields)) {
        put(buf, buflen, "");
        return 0;
    }
    // Has to come before the scratch buffer, whose size is taken from buflen.
    if (buflen <= 0) return 0;
    FieldEnums enums(elist);
    // In a whole record the fields are quoted and braced so that one containing blanks still reads
    // as one word. A single field is written just as the caller asked.
    const uint32_t fieldformat = fieldidx == -1 ? format | FORMAT_QUOTE | FORMAT_BRACES : format;
    // A field that overflows a buffer of the caller's size couldn't fit the final text either, so
    // its failure ends the output.
    std::vector<char> scratch(static_cast<size_t>(buflen));
    std::string out = braces ? "{ " : "";
    bool first = true;
    for (int i = 0; i < info->nfields; i++) {
        if (fieldidx != -1 && i != fieldidx) continue;
        int type = info->field_types[i];
        PropStrOutFunc strout = known_type(type) ? handler(pvtab[type].strout) : nullptr;
        if (!strout) continue;
        if (!strout(scratch.data(), buflen, &vp->c.fields[i], fieldformat, enums.of(i), prec, -1)) {
            put(buf, buflen, "");
            return 0;
        }
        // The separator precedes every field but the first one written, so skipped fields leave no
        // double blank: two numbers in braces give "{ 1 2}".
        if (!first) out += ' ';
        first = false;
        out += scratch.data();
    }
    if (braces) out += "}";
    return put(buf, buflen, out);
}

int TScompoundFileOutput(FILE *fp, pval *vp, uint32_t format, const char *elist, int prec, int *nlcnt,
                         int indent, int fieldidx, const char *) {
    if (!vp) return 0;
    const CompoundInfo *info = layout(vp);
    if (!info) return (format & FORMAT_BRACES) ? write_text(fp, "{ }") : 0;
    FieldEnums enums(elist);
    auto writes = [&](int i) {
        if (fieldidx != -1 && i != fieldidx) return false;
        int type = info->field_types[i];
        return known_type(type) && handler(pvtab[type].filout) != nullptr;
    };
    // The last field that will really be written is found beforehand, since fields without file
    // output are skipped and no line break may follow the final one.
    int last = -1;
    for (int i = 0; i < info->nfields; i++)
        if (writes(i)) last = i;
    // The braces and names are written whatever the format says, also for a single field. With x =
    // 1 and y = 2 on one line the output is "{ <<x>>", a tab, "1 <<y>>", a tab, "2 }".
    int total = write_text(fp, "{ ");
    if (total < 0) return -1;
    for (int i = 0; i < info->nfields; i++) {
        if (!writes(i)) continue;
        const char *name = info->field_names && info->field_names[i] ? info->field_names[i] : "";
        int n = write_text(fp, strf("<<%s>>\t", name));
        if (n < 0) return -1;
        total += n;
        int type = info->field_types[i];
        // The handler is called without another test because writes(i) has already checked the
        // type and the slot.
        n = pvtab[type].filout(fp, &vp->c.fields[i], format | FORMAT_BRACES, enums.of(i), prec, nlcnt, indent,
                               -1, nullptr);
        if (n < 0) return -1;
        total += n;
        if ((format & FORMAT_MULTILINE) && i != last) {
            // The next line starts with one tab less than indent: 3 gives two tabs, 0 and 1 give
            // none.
            n = write_text(fp, "\n" + std::string(indent > 1 ? indent - 1 : 0, '\t'));
            if (nlcnt) (*nlcnt)++;
        } else {
            n = write_text(fp, " ");
        }
        if (n < 0) return -1;
        total += n;
    }
    int n = write_text(fp, "}");
    return n < 0 ? -1 : total + n;
}

/* ---- Embedded structures ---- */

int32_t TSstructureComparison(pval *vp1, pval *vp2, uint32_t) {
    struct kvor_ens *a = vp1 ? vp1->ep : nullptr, *b = vp2 ? vp2->ep : nullptr;
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    // An ensemble equals itself, which is settled before any hash code has to be computed.
    if (a == b) return 0;
    pval ha, hb;
    if (hash_code(a, &ha) && hash_code(b, &hb)) return TSuint8Comparison(&ha, &hb, 0);
    // Without hash codes nothing shows that two ensembles hold the same structure: only an
    // ensemble equals itself, and different ones get a stable order.
    return std::less<const void *>()(a, b) ? -1 : 1;
}

pval TSstructureDuplication(pval *vp, ErrorFuncP errfunc) {
    pval v = pv_null;
    // The ensemble itself is copied, because each value destroys its own one in TSstructureFree;
    // sharing the pointer would destroy it twice.
    if (vp && vp->ep) v.ep = TSdupEns(vp->ep, errfunc);
    return v;
}

int TSstructureFree(pval *vp, int fieldidx) {
    // A structure has no fields, so a request to free a single one leaves the ensemble alone.
    if (!vp || fieldidx != -1) return 1;
    if (vp->ep) {
        // The value owns its ensemble and is giving it up, so the undeletable mark is taken off
        // before the ensemble is destroyed.
        vp->ep->status.undeletable = 0;
        TSdestroyEns(vp->ep, nullptr);
    }
    *vp = pv_null;
    return 1;
}

pval TSstructureDefault(const char *s, struct pstatic *, ErrorFuncP errfunc, int *status) {
    // Empty text and the exact word NULL are valid defaults for "no structure"; anything else must
    // decode as SMILES or the call fails.
    if (!strnonempty(s) || strcmp(s, "NULL") == 0) return succeed(pv_null, status);
    pval v = pv_null;
    v.ep = TSdecodeSmiles(nullptr, s, errfunc, 0, 0, 0);
    return v.ep ? succeed(v, status) : fail(status);
}

pval TSstructureStringInput(const char *s, const char *, struct pstatic *, int, ErrorFuncP errfunc,
                            int *status) {
    if (!s) return fail(status);
    pval v = pv_null;
    // The forms are tried in a fixed order: handle, SMILES, then packed text for whatever is left.
    // Text that looks like a handle but names no ensemble fails and is not tried as another form.
    if (is_handle(s)) {
        EnsP named = TSdecodeEnsHandle(nullptr, s);
        // The named ensemble stays with its holder; the value gets a duplicate it may destroy
        // later.
        v.ep = named ? TSdupEns(named, errfunc) : nullptr;
    } else if (TScheckSmilesCompatibility(s, 1)) {
        v.ep = TSdecodeSmiles(nullptr, s, errfunc, 0, 0, 0);
    } else {
        v.ep = TSdecodeEnsBlob(nullptr, s);
    }
    return v.ep ? succeed(v, status) : fail(status);
}

int TSstructureStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int, int) {
    struct kvor_ens *ep = vp ? vp->ep : nullptr;
    if (format & FORMAT_SQL) {
        // For SQL the structure itself is written in packed form, as a handle means nothing
        // outside this process. No ensemble, or one that can't be packed, gives an empty literal.
        std::string blob = ep ? blob_text(ep) : std::string();
        return put(buf, buflen, strnonempty(blob.c_str()) ? sql_literal(blob) : "''");
    }
    // strnlen limits the read to the handle's array, so a handle that fills it without a
    // terminator isn't read past its end.
    if (ep) return put(buf, buflen, std::string_view(ep->handle, strnlen(ep->handle, HANDLE_LEN)));
    if (!(format & FORMAT_NONULL)) return put(buf, buflen, "NULL");
    return put(buf, buflen, (format & FORMAT_QUOTE) ? "\"\"" : "");
}

int TSstructureFileOutput(FILE *fp, pval *vp, uint32_t, const char *, int, int *, int, int,
                          const char *formatstring) {
    if (!vp || !vp->ep) return 0;
    std::string blob = blob_text(vp->ep);
    // The caller's format must hold exactly one text conversion; otherwise nothing is written and
    // the result is -1.
    if (formatstring) return write_formatted_string(fp, formatstring, blob.c_str());
    return write_text(fp, blob);
}

int TSstructureDatabaseInput(pval *vp, const char *s, pval *) {
    // The old content of vp is overwritten without being released, so it must not own an ensemble
    // any more. On failure vp holds the null value.
    if (!vp) return 0;
    int ok = 0;
    *vp = TSstructureStringInput(s, nullptr, nullptr, -1, nullptr, &ok);
    return ok;
}

} // extern "C"
