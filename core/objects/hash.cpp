// String-keyed hash table: buckets of parallel key and value arrays, entries in insertion order.
#include "objects/tshash.h"
#include "objects/tsstring.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxBuckets = 32768;
constexpr int kMinStartAlloc = 5;
constexpr int kStringHashChars = 65536;

// A negative nbytes marks string keys, where each cell holds a pointer to the table's own copy of
// the text. Zero or more means fixed-length keys stored in the cell itself, with 0 standing for 4
// bytes.
bool string_keys(const HashTable *t) { return t->nbytes < 0; }

// Bytes of one key cell.
size_t cell_size(const HashTable *t) {
    if (string_keys(t)) return sizeof(char *);
    return t->nbytes == 0 ? 4 : static_cast<size_t>(t->nbytes);
}

// The hash of a fixed-length key of n bytes, reduced to 16 bits.
int bytes_hash(const unsigned char *k, size_t n) {
    // The first two bytes form a little-endian 16-bit start, and each later byte is XORed in one
    // bit further left than the one before. Bytes 1, 2, 3 give 1 + 512 = 513, then 513 ^ (3 << 1)
    // = 519.
    if (n == 0) return 0;
    uint32_t h = k[0];
    if (n > 1) h = k[0] + 256u * k[1];
    for (size_t i = 2; i < n; ++i) {
        // A shift of 16 or more leaves nothing in the low 16 bits that are kept.
        if (i - 1 < 16) h ^= static_cast<uint32_t>(k[i]) << (i - 1);
        h &= 0xffff;
    }
    return static_cast<int>(h & 0xffff);
}

const char *cell_string(const HashBucket &b, int pos) {
    const char *s;
    // Cells are raw bytes, so the pointer is copied out rather than read through a cast.
    std::memcpy(&s, b.keys + pos * sizeof(char *), sizeof s);
    return s;
}

bool key_equal(const HashTable *t, const HashBucket &b, int pos, const void *key) {
    if (string_keys(t)) {
        const char *s = cell_string(b, pos);
        const char *k = static_cast<const char *>(key);
        // A null key is a legal string key and matches only another null, not the empty string.
        if (!s || !k) return s == k;
        return std::strcmp(s, k) == 0;
    }
    size_t n = cell_size(t);
    const unsigned char *cell = b.keys + pos * n;
    if (n == 4) {
        uint32_t a, c;
        std::memcpy(&a, cell, 4);
        std::memcpy(&c, key, 4);
        return a == c;
    }
    return std::memcmp(cell, key, n) == 0;
}

// Position of the first entry with the key at or after start, else -1.
int find_from(const HashTable *t, const HashBucket &b, const void *key, int start) {
    if (!string_keys(t) && !key) return -1;
    for (int i = start < 0 ? 0 : start; i < b.nused; ++i)
        if (key_equal(t, b, i, key)) return i;
    return -1;
}

// Makes room for one more entry; false when the arrays cannot grow (entries kept).
bool grow(HashTable *t, HashBucket &b) {
    if (b.nused < b.allocated) return true;
    // The first allocation takes startalloc cells and later ones double, so a start of 5 runs 5,
    // 10, 20.
    long want = b.allocated == 0 ? t->startalloc : 2L * b.allocated;
    if (want > INT32_MAX / 2) return false;
    size_t cs = cell_size(t);
    auto *keys = static_cast<unsigned char *>(std::realloc(b.keys, want * cs));
    if (!keys) return false;
    // Stored at once because realloc may already have released the old block. If the values array
    // then fails to grow, allocated keeps its old figure, which still holds for both arrays.
    b.keys = keys;
    auto *values = static_cast<void **>(std::realloc(b.values, want * sizeof(void *)));
    if (!values) return false;
    b.values = values;
    b.allocated = static_cast<int>(want);
    return true;
}

void free_cell(HashTable *t, HashBucket &b, int pos) {
    if (string_keys(t)) std::free(const_cast<char *>(cell_string(b, pos)));
    if (t->valueisalloc) std::free(b.values[pos]);
}

// A null text gives a null copy and still succeeds, so ok is what tells that case from a failed
// allocation.
char *copy_text(const char *text, bool &ok) {
    ok = true;
    if (!text) return nullptr;
    char *c = strdup(text);
    if (!c) ok = false;
    return c;
}

}  // namespace

extern "C" {

HashTableP TScreateHashTable(int nbuckets, int nbytes, int expected, HashFunction hashfunc) {
    // The bucket count is clamped to 4..32768 and then rounded down to a power of two, which the
    // mask in TShashTableBucket relies on. A request for 100 gives 64.
    int n = nbuckets < 4 ? 4 : (nbuckets > kMaxBuckets ? kMaxBuckets : nbuckets);
    int p = 4;
    while (p * 2 <= n) p *= 2;
    size_t size = sizeof(HashTable) + static_cast<size_t>(p) * sizeof(HashBucket);
    // Header and buckets share one block. Zeroing it leaves each bucket with null arrays and zero
    // counts, so the first add allocates through grow.
    auto *t = static_cast<HashTable *>(std::calloc(1, size));
    if (!t) return nullptr;
    // Room for twice the average load per bucket: 1000 expected entries in 64 buckets give 2000 /
    // 64 = 31 cells.
    long start = expected > 0 ? 2L * expected / p : 0;
    t->startalloc = start < kMinStartAlloc ? kMinStartAlloc : static_cast<int>(start);
    t->nbuckets = p;
    t->nbytes = nbytes;
    t->hashfunc = hashfunc;
    return t;
}

int TSfreeHashTable(HashTableP table) {
    if (!table) return 0;
    for (int i = 0; i < table->nbuckets; ++i) {
        HashBucket &b = table->buckets[i];
        for (int j = 0; j < b.nused; ++j) free_cell(table, b, j);
        std::free(b.keys);
        std::free(b.values);
    }
    std::free(table);
    return 1;
}

int TScomputeHash(HashTableP table, const void *key) {
    if (!table) return 0;
    // A caller's hash function replaces the built-in ones and also receives null keys. It must
    // return the same value for keys that key_equal treats as equal, or lookups will search the
    // wrong bucket.
    if (table->hashfunc) return table->hashfunc(key) & 0xffff;
    if (string_keys(table)) {
        if (!key) return 0xffff;
        return static_cast<int>(strhash(static_cast<const char *>(key), 0, kStringHashChars) & 0xffff);
    }
    if (!key) return 0;
    return bytes_hash(static_cast<const unsigned char *>(key), cell_size(table));
}

int TShashTableBucket(HashTableP table, const void *key) {
    if (!table) return 0;
    // With 64 buckets, hash 519 lands in bucket 519 & 63 = 7.
    return TScomputeHash(table, key) & (table->nbuckets - 1);
}

// Appends without looking for an existing key, so duplicates can pile up in one bucket. The key is
// copied, while the value pointer is stored as given.
int TShashTableAdd(HashTableP table, const void *key, void *value) {
    if (!table || (!string_keys(table) && !key)) return 0;
    HashBucket &b = table->buckets[TShashTableBucket(table, key)];
    if (!grow(table, b)) return 0;
    size_t cs = cell_size(table);
    unsigned char *cell = b.keys + b.nused * cs;
    if (string_keys(table)) {
        char *copy = nullptr;
        if (key) {
            copy = strdup(static_cast<const char *>(key));
            // nused has not been raised yet, so the bucket's entries are unchanged.
            if (!copy) return 0;
        }
        std::memcpy(cell, &copy, sizeof copy);
    } else {
        std::memcpy(cell, key, cs);
    }
    b.values[b.nused++] = value;
    table->nentries++;
    return 1;
}

// A stored null value and a missing key both return null; only position, -1 when missing, tells
// them apart.
void *TShashTableFind(HashTableP table, const void *key, int *bucket, int *position) {
    if (position) *position = -1;
    if (!table) return nullptr;
    int bn = TShashTableBucket(table, key);
    if (bucket) *bucket = bn;
    const HashBucket &b = table->buckets[bn];
    int pos = find_from(table, b, key, 0);
    if (position) *position = pos;
    return pos < 0 ? nullptr : b.values[pos];
}

// Continues from the bucket and position that TShashTableFind reported, which yields duplicates in
// insertion order. Deleting from that bucket in between shifts later entries down and makes the
// old position stale.
void *TShashTableFindNext(HashTableP table, const void *key, int bucket, int *position) {
    if (!position) return nullptr;
    if (!table || bucket < 0 || bucket >= table->nbuckets || *position < 0) {
        *position = -1;
        return nullptr;
    }
    const HashBucket &b = table->buckets[bucket];
    int pos = find_from(table, b, key, *position + 1);
    *position = pos;
    return pos < 0 ? nullptr : b.values[pos];
}

// Removes only the first entry with the key; later duplicates stay.
int TShashTableDelete(HashTableP table, const void *key) {
    if (!table) return 0;
    HashBucket &b = table->buckets[TShashTableBucket(table, key)];
    int pos = find_from(table, b, key, 0);
    if (pos < 0) return 0;
    free_cell(table, b, pos);
    size_t cs = cell_size(table);
    // Closing the gap keeps insertion order. Deleting position 1 of 4 moves the 2 entries after it
    // down by one.
    int after = b.nused - pos - 1;
    std::memmove(b.keys + pos * cs, b.keys + (pos + 1) * cs, after * cs);
    std::memmove(b.values + pos, b.values + pos + 1, after * sizeof(void *));
    b.nused--;
    table->nentries--;
    return 1;
}

int TShashTableAddNewString(HashTableP table, const void *key, const char *text) {
    if (!table) return 0;
    int pos;
    TShashTableFind(table, key, nullptr, &pos);
    if (pos >= 0) return 0;
    bool ok;
    char *copy = copy_text(text, ok);
    if (!ok) return 0;
    if (!TShashTableAdd(table, key, copy)) {
        // The table never took the copy, so it is released here.
        std::free(copy);
        return 0;
    }
    // The flag covers the whole table: from now on free_cell releases every value, so those passed
    // to TShashTableAdd must be heap blocks too.
    table->valueisalloc = 1;
    return 1;
}

int TShashTableReplaceString(HashTableP table, const void *key, const char *text) {
    if (!table) return 0;
    table->valueisalloc = 1;
    int bucket, pos;
    TShashTableFind(table, key, &bucket, &pos);
    if (pos >= 0) {
        HashBucket &b = table->buckets[bucket];
        char *value = static_cast<char *>(b.values[pos]);
        strrpl(&value, text);
        // strrpl works on a local pointer, so the result has to be written back to the entry.
        b.values[pos] = value;
        return !text || value ? 1 : 0;
    }
    bool ok;
    char *copy = copy_text(text, ok);
    if (!ok) return 0;
    if (!TShashTableAdd(table, key, copy)) {
        std::free(copy);
        return 0;
    }
    return 1;
}

}  // extern "C"
