/* String-keyed hash table: string or fixed-length byte keys, opaque values, equal keys allowed.
 * Look-up returns the first entry of a key; a continuation walks the others in insertion order. */
#ifndef KVOR_TSHASH_H
#define KVOR_TSHASH_H

#ifdef __cplusplus
extern "C" {
#endif

/* An optional hash function of a key; the table keeps the low 16 bits of its result. */
typedef int (*HashFunction)(const void *key);

/* One bucket: its entries lie contiguous in insertion order.
 * keys holds allocated cells: nbytes bytes each for fixed-length keys (4 when nbytes is 0),
 * a char pointer (a heap copy, or null) each for string keys. */
typedef struct HashBucket {
    int nused;
    int allocated;
    unsigned char *keys;
    void **values;
} HashBucket, *HashBucketP;

/* The table, allocated in one block with its buckets. */
typedef struct HashTable {
    int startalloc;        /* room given to a bucket at its first entry */
    int nbuckets;          /* a power of two from 4 to 32768 */
    int nbytes;            /* key length in bytes; negative for string keys */
    HashFunction hashfunc; /* null: the built-in hash */
    int valueisalloc;      /* values are heap strings owned by the table */
    long nentries;
    HashBucket buckets[];
} HashTable, *HashTableP;

/* A new empty table; null when memory is short. The bucket count is raised to 4 and rounded down
 * to a power of two (at most 32768); a negative key length selects string keys. */
HashTableP TScreateHashTable(int nbuckets, int nbytes, int expected, HashFunction hashfunc);
/* Frees the table, its copied keys and, when owned, its values. 1, or 0 for null. */
int TSfreeHashTable(HashTableP table);
/* The 16-bit hash of a key. */
int TScomputeHash(HashTableP table, const void *key);
/* The bucket number of a key. */
int TShashTableBucket(HashTableP table, const void *key);
/* Appends an entry (the key is copied). 1, or 0 when the bucket cannot grow. */
int TShashTableAdd(HashTableP table, const void *key, void *value);
/* The value of the first entry with the key, else null; bucket and position (-1 when absent)
 * are returned through the pointers when given. */
void *TShashTableFind(HashTableP table, const void *key, int *bucket, int *position);
/* The value of the next entry with the key after *position in bucket; *position is updated,
 * to -1 (with result null) at the end. */
void *TShashTableFindNext(HashTableP table, const void *key, int bucket, int *position);
/* Removes the first entry with the key, freeing its copied key and, when owned, its value.
 * 1, or 0 when absent. */
int TShashTableDelete(HashTableP table, const void *key);
/* Adds the key with a heap copy of text when the key is absent (1) and makes the table own its
 * values; 0 and no change when present or when memory is short. */
int TShashTableAddNewString(HashTableP table, const void *key, const char *text);
/* Makes the table own its values and sets the key's value to a copy of text, replacing the value
 * of the first entry when the key is present. 1, or 0 when memory is short. */
int TShashTableReplaceString(HashTableP table, const void *key, const char *text);

#ifdef __cplusplus
}
#endif

#endif
