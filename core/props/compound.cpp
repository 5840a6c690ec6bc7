/* Compound values (records of named, typed fields laid out by a definition's structure text) and
 * dictionary values (string keys with string values): field tables, field and key access. */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kvor.h"
#include "props/propinternal.h"

namespace {

constexpr const char *kStructureSeparators = " \t\n\r\v";

bool isBlank(const char *s) {
    if (!s) return true;
    for (; *s; ++s)
        if (!isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

std::vector<std::string_view> structureWords(const char *text) {
    std::vector<std::string_view> words;
    if (!text) return words;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t start = rest.find_first_not_of(kStructureSeparators);
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t end = rest.find_first_of(kStructureSeparators);
        words.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return words;
}

bool validType(int type) { return type >= 0 && type < PVTAB_SIZE && pvtab[type].bio.name; }

/* The compound value of the object in the access record's slot, or none. */
PropValueP compoundValue(PropAccessP pac, ChemobjP cp) {
    if (!pac || !cp || !pac->ps || pac->ps->pvtype != P_COMPOUND || pac->slot < 0) return nullptr;
    if (pac->slot >= cp->pvslot_alloc || !cp->pval) return nullptr;
    return &cp->pval[pac->slot];
}

/* The field array of a compound value, made (zero-filled) when the value has none yet. */
PropValueP fieldArray(PropValueP value, PropStaticP ps) {
    CompoundInfo *info = &ps->cpdinfo;
    if (info->nfields <= 0 || !info->field_types) return nullptr;
    if (!value->c.fields) {
        value->c.fields = static_cast<PropValueP>(calloc(static_cast<size_t>(info->nfields), sizeof(pval)));
        if (!value->c.fields) return nullptr;
    }
    value->c.info = ps;
    return value->c.fields;
}

int fieldType(PropStaticP ps, int index) {
    const CompoundInfo &info = ps->cpdinfo;
    if (index < 0 || index >= info.nfields || !info.field_types) return -1;
    return info.field_types[index];
}

}  // namespace

extern "C" {

int TSinitCompoundInfo(CompoundInfoP info) {
    if (!info) return 0;
    info->nfields = 0;
    info->field_names = nullptr;
    info->field_types = nullptr;
    return 1;
}

int TSfreeCompoundInfo(CompoundInfoP info) {
    if (!info) return 0;
    if (info->field_names)
        for (int i = 0; i < info->nfields; ++i) free(info->field_names[i]);
    free(info->field_names);
    free(info->field_types);
    return TSinitCompoundInfo(info);
}

/* A deep copy of src into dst (whose old contents are not released). 1, or 0 when memory is short
 * (dst is then empty). */
int TSdupCompoundInfo(CompoundInfoP dst, CompoundInfoP src) {
    if (!dst || !src) return 0;
    TSinitCompoundInfo(dst);
    if (src->nfields <= 0) return 1;
    const size_t n = static_cast<size_t>(src->nfields);
    dst->nfields = src->nfields;
    dst->field_names = static_cast<char **>(calloc(n, sizeof(char *)));
    dst->field_types = static_cast<PropValueType *>(calloc(n, sizeof(PropValueType)));
    if (!dst->field_names || !dst->field_types) {
        TSfreeCompoundInfo(dst);
        return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        if (src->field_names && src->field_names[i]) {
            dst->field_names[i] = strdup(src->field_names[i]);
            if (!dst->field_names[i]) {
                TSfreeCompoundInfo(dst);
                return 0;
            }
        }
        if (src->field_types) dst->field_types[i] = src->field_types[i];
    }
    return 1;
}

/* Builds the field table of a compound definition from its structure text ("NAME:type ...").
 * Definitions of other types are left alone (1). 0 after error 126 or when memory is short. */
int TSscanPropDefinitionCompoundStructure(PropStaticP ps, ErrorFuncP errf) {
    if (!ps) return 0;
    if (ps->pvtype != P_COMPOUND) return 1;
    /* Decoded default and magic values depend on the layout: release them while it still holds. */
    if (ps->pstatus & PSTAT_DEFAULT_OK) TSfreePropValue(&ps->default_pval, P_COMPOUND, nullptr);
    if (ps->pstatus & PSTAT_MAGIC_OK) TSfreePropValue(&ps->magic_pval, P_COMPOUND, nullptr);
    ps->default_pval = pv_null;
    ps->magic_pval = pv_null;
    ps->pstatus &= ~(PSTAT_DEFAULT_OK | PSTAT_MAGIC_OK);
    TSfreeCompoundInfo(&ps->cpdinfo);

    const std::vector<std::string_view> words = structureWords(ps->structure);
    if (words.empty()) return 1;
    CompoundInfo &info = ps->cpdinfo;
    info.field_names = static_cast<char **>(calloc(words.size(), sizeof(char *)));
    info.field_types = static_cast<PropValueType *>(calloc(words.size(), sizeof(PropValueType)));
    if (!info.field_names || !info.field_types) {
        TSfreeCompoundInfo(&info);
        return 0;
    }
    info.nfields = static_cast<int>(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i];
        size_t colon = word.find(':');
        if (colon == std::string_view::npos) {
            TSfreeCompoundInfo(&info);
            return TSerror(errf, 126, "(empty)");
        }
        std::string name(word.substr(0, colon));
        std::string type(word.substr(colon + 1));
        int vtype = TSdecodeValueType(type.c_str(), 1);
        if (!validType(vtype)) {
            TSfreeCompoundInfo(&info);
            return TSerror(errf, 126, name.c_str());
        }
        info.field_names[i] = strdup(name.c_str());
        if (!info.field_names[i]) {
            TSfreeCompoundInfo(&info);
            return 0;
        }
        info.field_types[i] = static_cast<PropValueType>(vtype);
    }
    return 1;
}

/* Index of the field named field (case ignored) in a compound definition, else -1. */
int TSgetNamedFieldIndex(PropStaticP ps, const char *field) {
    if (!ps || ps->pvtype != P_COMPOUND || ps->cpdinfo.nfields <= 0 || !ps->cpdinfo.field_names) return -1;
    if (isBlank(field)) return -1;
    for (int i = 0; i < ps->cpdinfo.nfields; ++i)
        if (ps->cpdinfo.field_names[i] && strcasecmp(ps->cpdinfo.field_names[i], field) == 0) return i;
    return -1;
}

/* Releases field index of the object's compound value with its type's free handler. 1, or 0 for
 * a missing value or an index outside the layout. */
int TSfreeCompoundField(PropAccessP pac, ChemobjP cp, int index) {
    PropValueP value = compoundValue(pac, cp);
    int type = value ? fieldType(pac->ps, index) : -1;
    if (type < 0) return 0;
    if (!value->c.fields) return 1;
    PropFreeFunc fre = validType(type) ? pvtab[type].fre : nullptr;
    if (fre && !TS_IS_UNSUPPORTED(fre)) fre(&value->c.fields[index], -1);
    return 1;
}

int TSfreeNamedCompoundField(PropAccessP pac, ChemobjP cp, const char *name) {
    if (!pac) return 0;
    int index = TSgetNamedFieldIndex(pac->ps, name);
    if (index < 0) return 0;
    TSfreeCompoundField(pac, cp, index);
    return 1;
}

/* Frees the named field and stores value there: the value itself with takeover, else a copy made
 * by the field type's duplicator. 0 for an unknown field. */
int TSreplaceCompoundField(PropAccessP pac, ChemobjP cp, const char *name, PropValueP value, int takeover) {
    PropValueP cv = compoundValue(pac, cp);
    int index = cv ? TSgetNamedFieldIndex(pac->ps, name) : -1;
    return kvor::replaceCompoundField(pac, cp, index, value, takeover);
}

}  // extern "C"

int kvor::replaceCompoundField(PropAccessP pac, ChemobjP cp, int index, PropValueP value, int takeover) {
    PropValueP cv = compoundValue(pac, cp);
    if (!cv || fieldType(pac->ps, index) < 0) return 0;
    PropValueP fields = fieldArray(cv, pac->ps);
    if (!fields) return 0;
    TSfreeCompoundField(pac, cp, index);
    int type = fieldType(pac->ps, index);
    if (!value) fields[index] = pv_null;
    else if (takeover) fields[index] = *value;
    else TSdupPropValue(&fields[index], value, type, pac->errf);
    return 1;
}

extern "C" {

/* Resizes array field index of the object's compound value to n elements. */
int TSresizeCompoundField(PropAccessP pac, ChemobjP cp, int index, int n) {
    PropValueP cv = compoundValue(pac, cp);
    int type = cv ? fieldType(pac->ps, index) : -1;
    if (type < 0) return 0;
    PropValueP fields = fieldArray(cv, pac->ps);
    if (!fields) return 0;
    return TSresizePropArray(&fields[index], n, type, pac->errf);
}

int TSresizeNamedCompoundField(PropAccessP pac, ChemobjP cp, const char *name, int n) {
    if (!pac) return 0;
    int index = TSgetNamedFieldIndex(pac->ps, name);
    if (index < 0) return 0;
    return TSresizeCompoundField(pac, cp, index, n);
}

/* Resizes every vector field of a compound value to n elements. */
int TSresizeCompoundArrays(PropValueP value, int n, ErrorFuncP errf) {
    if (!value || !value->c.info || !value->c.info->cpdinfo.field_types) return TSerror(errf, 80);
    const CompoundInfo *info = &value->c.info->cpdinfo;
    if (info->nfields <= 0) return 1;
    if (!value->c.fields) return TSerror(errf, 80);
    for (int i = 0; i < info->nfields; ++i) {
        int type = info->field_types[i];
        if (!validType(type) || !(pvtab[type].flags & PV_VECTOR)) continue;
        if (!TSresizePropArray(&value->c.fields[i], n, type, errf)) return 0;
    }
    return 1;
}

/* Position of key in the object's dictionary value of definition ps, counted bucket by bucket;
 * -1 when not attached, empty or missing. */
int TSgetDictionaryFieldIndex(ChemobjP cp, PropStaticP ps, const char *key) {
    if (!cp || !ps || !cp->control || !cp->control->propdesc || !cp->pval) return -1;
    ControlP ctl = cp->control;
    int slot = -1;
    for (int i = 0; i < static_cast<int>(ctl->status.pvslot_alloc) && i < cp->pvslot_alloc; ++i)
        if (ctl->propdesc[i].ref == ps) {
            slot = i;
            break;
        }
    if (slot < 0) return -1;
    HashTableP table = cp->pval[slot].di.table;
    if (!table || table->nentries <= 0) return -1;
    int position = 0;
    for (int b = 0; b < table->nbuckets; ++b) {
        const HashBucket &bucket = table->buckets[b];
        auto **keys = reinterpret_cast<char **>(bucket.keys);
        for (int j = 0; j < bucket.nused; ++j, ++position)
            if (xstrcmp(keys[j], key) == 0) return position;
    }
    return -1;
}

/* The key after *position (a negative position starts at the first); its value into *value when
 * given. None at the end. */
const char *TSiterateDictionary(Dictionary *dict, int *position, PropValueP value) {
    if (!dict || !position || !dict->table || dict->table->nentries <= 0) return nullptr;
    int want = *position < 0 ? 0 : *position + 1;
    *position = want;
    HashTableP table = dict->table;
    int seen = 0;
    for (int b = 0; b < table->nbuckets; ++b) {
        const HashBucket &bucket = table->buckets[b];
        if (want >= seen + bucket.nused) {
            seen += bucket.nused;
            continue;
        }
        int j = want - seen;
        if (value) {
            *value = pv_null;
            value->s = static_cast<char *>(bucket.values[j]);
        }
        return reinterpret_cast<char **>(bucket.keys)[j];
    }
    return nullptr;
}

/* Stores key and value: with add a new entry (the table then owns its values), else the key's
 * value replaced. The table is made on first use. 1, or 0 when memory is short. */
int TSstoreDictionaryField(Dictionary *dict, const char *key, const char *value, int add) {
    if (!dict) return 0;
    if (!dict->table) {
        dict->table = TScreateHashTable(5, -1, 20, nullptr);
        if (!dict->table) return 0;
    }
    if (!add) return TShashTableReplaceString(dict->table, key, value);
    char *copy = value ? strdup(value) : nullptr;
    if (value && !copy) return 0;
    dict->table->valueisalloc = 1;
    if (!TShashTableAdd(dict->table, key, copy)) {
        free(copy);
        return 0;
    }
    return 1;
}

}  // extern "C"
