// The string-keyed hash table: sizing, hashing, duplicate keys, deletion and owned values,
// and random operations checked against a standard-library model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvor.h"

namespace {

// Lets unique_ptr release a table through TSfreeHashTable, so a table is freed when its test ends,
// including when an ASSERT macro returns early.
struct TableDeleter {
    void operator()(HashTable *t) const { TSfreeHashTable(t); }
};
using Table = std::unique_ptr<HashTable, TableDeleter>;

// Creates a table and hands its ownership straight to a Table. In these tests nbytes is -1 for
// string keys and 0 for four-byte keys, and a positive value is the key length in bytes. A null f
// selects the built-in hash.
Table make(int nbuckets, int nbytes, int expected = 10, HashFunction f = nullptr) {
    return Table(TScreateHashTable(nbuckets, nbytes, expected, f));
}

// Turns a small integer into a pointer-sized value. The table stores it without reading through
// it, so tests can tell entries apart without allocating. V(0) is a null pointer.
void *V(intptr_t i) { return reinterpret_cast<void *>(i); }

// The bucket count is rounded down to a power of two and held between 4 and 32768, so 100 becomes
// 64 and 65535 becomes 32768. The starting room per bucket fits twice the expected entries divided
// by the buckets, with a minimum of 5: 2 * 1000 / 64 gives 31, while 2 * 10 / 64 gives 0 and is
// raised to 5.
TEST(HashTableCreate, BucketCountAndStartRoom) {
    struct Case { int asked, expected_entries, buckets, startalloc; };
    const Case cases[] = {
        {100, 10, 64, 5}, {0, 10, 4, 5},   {1, 10, 4, 5},      {2, 10, 4, 5},
        {3, 10, 4, 5},    {-7, 10, 4, 5},  {4, 40, 4, 20},     {64, 1000, 64, 31},
        {32768, 0, 32768, 5}, {65535, 0, 32768, 5}, {1000000, 0, 32768, 5},
    };
    for (const Case &c : cases) {
        Table t = make(c.asked, -1, c.expected_entries);
        ASSERT_TRUE(t) << c.asked;
        EXPECT_EQ(t->nbuckets, c.buckets) << c.asked;
        EXPECT_EQ(t->startalloc, c.startalloc) << c.asked;
        EXPECT_EQ(t->nentries, 0);
        for (int i = 0; i < t->nbuckets; ++i) EXPECT_EQ(t->buckets[i].nused, 0);
    }
    // unique_ptr skips its deleter for a null pointer, so freeing null has to be checked by a
    // direct call.
    EXPECT_EQ(TSfreeHashTable(nullptr), 0);
}

TEST(HashTableHash, StringAndByteKeys) {
    Table s = make(8, -1);
    // "abcd" packs to 0x64636261; each further character is XOR-ed in shifted by its position.
    EXPECT_EQ(TScomputeHash(s.get(), "abcd"), 0x6261);
    // The fifth character has index 4 and is shifted by 4: 0x6261 ^ 0x650 gives 0x6431.
    EXPECT_EQ(TScomputeHash(s.get(), "abcde"), 0x6261 ^ (0x65 << 4));
    EXPECT_EQ(TScomputeHash(s.get(), "a"), 0x61);
    EXPECT_EQ(TScomputeHash(s.get(), ""), 0);
    // Null hashes to all ones and the empty string to 0, so the two keys differ already in their
    // hash.
    EXPECT_EQ(TScomputeHash(s.get(), nullptr), 0xffff);
    // Bytes above 127 count as negative: their high bits fill the word.
    EXPECT_EQ(TScomputeHash(s.get(), "\xff"), 0xffff);
    // The bucket is the low bits of the hash, which works as a mask because the bucket count is a
    // power of two. Here 0x6261 & 7 is 1.
    EXPECT_EQ(TShashTableBucket(s.get(), "abcd"), 0x6261 & 7);
    // Position 20 shifts by 4 (20 modulo 16).
    std::string long_key(20, 'a');
    long_key += 'b';
    // Starts from the first four characters packed as one word, which is why the loop begins at
    // index 4. The hash is built in 32 bits and only its low 16 bits are compared.
    uint32_t h = 0x61616161;
    for (int i = 4; i < 21; ++i) h ^= uint32_t(long_key[i]) << (i % 16);
    EXPECT_EQ(TScomputeHash(s.get(), long_key.c_str()), int(h & 0xffff));

    Table b3 = make(8, 3);
    const unsigned char k3[] = {1, 2, 3};
    // Byte keys are hashed differently from strings. The first two bytes form a little-endian
    // number, 1 + 256 * 2 = 513, and each later byte is XOR-ed in shifted by its index less one,
    // so 513 ^ 6 gives 519.
    EXPECT_EQ(TScomputeHash(b3.get(), k3), (1 + 512) ^ (3 << 1));
    Table b1 = make(8, 1);
    const unsigned char k1[] = {200};
    // Bytes of a fixed-size key count as unsigned: 200 stays 200, where a string character above
    // 127 would be extended with ones.
    EXPECT_EQ(TScomputeHash(b1.get(), k1), 200);
    Table b0 = make(8, 0);  // four-byte keys
    const unsigned char k4[] = {0x10, 0x20, 0x01, 0x01};
    EXPECT_EQ(TScomputeHash(b0.get(), k4), (0x10 + 256 * 0x20) ^ (1 << 1) ^ (1 << 2));
    // A byte at position 17 would shift beyond 16 bits: it leaves the hash alone.
    Table b18 = make(8, 18);
    unsigned char k18[18] = {7};
    int h18 = TScomputeHash(b18.get(), k18);
    k18[17] = 0xff;
    EXPECT_EQ(TScomputeHash(b18.get(), k18), h18);

    // The result of a caller's hash function is cut to 16 bits as well, so 0x12345 becomes 0x2345,
    // and its low three bits select bucket 5.
    Table f = make(8, -1, 10, [](const void *) { return 0x12345; });
    EXPECT_EQ(TScomputeHash(f.get(), "x"), 0x2345);
    EXPECT_EQ(TShashTableBucket(f.get(), "x"), 5);
}

TEST(HashTableFind, DuplicateKeysInInsertionOrder) {
    Table t = make(4, -1);
    ASSERT_EQ(TShashTableAdd(t.get(), "key", V(1)), 1);
    ASSERT_EQ(TShashTableAdd(t.get(), "other", V(9)), 1);
    ASSERT_EQ(TShashTableAdd(t.get(), "key", V(2)), 1);
    EXPECT_EQ(t->nentries, 3);
    // The start values are neither a valid index nor the end mark -1, so the checks below notice
    // if Find leaves either one unwritten.
    int bucket = -5, pos = -5;
    EXPECT_EQ(TShashTableFind(t.get(), "key", &bucket, &pos), V(1));
    EXPECT_EQ(bucket, TShashTableBucket(t.get(), "key"));
    EXPECT_GE(pos, 0);
    EXPECT_EQ(TShashTableFindNext(t.get(), "key", bucket, &pos), V(2));
    // Only a lower bound is checked, because "other" may share the bucket and lie between the two
    // equal keys.
    EXPECT_GE(pos, 1);
    EXPECT_EQ(TShashTableFindNext(t.get(), "key", bucket, &pos), nullptr);
    EXPECT_EQ(pos, -1);
    // A finished walk stays finished: calling again with position -1 gives null and leaves -1 in
    // place.
    EXPECT_EQ(TShashTableFindNext(t.get(), "key", bucket, &pos), nullptr);
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(TShashTableFind(t.get(), "absent", nullptr, &pos), nullptr);
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(TShashTableFind(t.get(), "key", nullptr, nullptr), V(1));
    // The key is copied: the caller's buffer may change.
    char buf[] = "mutable";
    TShashTableAdd(t.get(), buf, V(3));
    buf[0] = 'M';
    EXPECT_EQ(TShashTableFind(t.get(), "mutable", nullptr, nullptr), V(3));
    // The lookup for "Mutable" finds nothing, which also shows that keys are compared with regard
    // to case.
    EXPECT_EQ(TShashTableFind(t.get(), buf, nullptr, nullptr), nullptr);
    // A bad bucket number ends the walk.
    pos = 0;
    EXPECT_EQ(TShashTableFindNext(t.get(), "key", 99, &pos), nullptr);
    EXPECT_EQ(pos, -1);
}

TEST(HashTableFind, NullStringKeyIsAKeyOfItsOwn) {
    Table t = make(4, -1);
    // In a table of 4 buckets the null key goes to bucket 3 (0xffff & 3) and the empty string to
    // bucket 0.
    ASSERT_EQ(TShashTableAdd(t.get(), nullptr, V(5)), 1);
    ASSERT_EQ(TShashTableAdd(t.get(), "", V(6)), 1);
    EXPECT_EQ(TShashTableFind(t.get(), nullptr, nullptr, nullptr), V(5));
    EXPECT_EQ(TShashTableFind(t.get(), "", nullptr, nullptr), V(6));
    EXPECT_EQ(TShashTableDelete(t.get(), nullptr), 1);
    EXPECT_EQ(TShashTableFind(t.get(), nullptr, nullptr, nullptr), nullptr);
}

TEST(HashTableDelete, MiddleEntryKeepsOrderOfOthers) {
    // One bucket for every key: the bucket's order is the insertion order.
    Table t = make(4, -1, 2, [](const void *) { return 0; });
    const char *keys[] = {"a", "b", "c", "b", "d", "e", "f", "g"};  // grows past startalloc 5
    for (int i = 0; i < 8; ++i) ASSERT_EQ(TShashTableAdd(t.get(), keys[i], V(i)), 1);
    EXPECT_EQ(t->buckets[0].nused, 8);
    // The bucket starts with room for 5 entries, and the sixth add enlarges it to 10, which also
    // holds the last two.
    EXPECT_EQ(t->buckets[0].allocated, 10);
    EXPECT_EQ(TShashTableDelete(t.get(), "b"), 1);  // the first "b" only
    EXPECT_EQ(TShashTableDelete(t.get(), "zz"), 0);
    EXPECT_EQ(t->nentries, 7);
    // Deleting index 1 moves the later entries down by one instead of filling the gap with the
    // last entry. The second "b", with value 3, therefore ends up at index 2 and becomes the one
    // Find returns.
    const intptr_t order[] = {0, 2, 3, 4, 5, 6, 7};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(t->buckets[0].values[i], V(order[i]));
    EXPECT_EQ(TShashTableFind(t.get(), "b", nullptr, nullptr), V(3));
}

TEST(HashTableFixedKeys, CopiedCompareAndSpread) {
    Table t = make(1024, 8);
    uint64_t k = 0x0102030405060708ull;
    ASSERT_EQ(TShashTableAdd(t.get(), &k, V(1)), 1);
    uint64_t probe = k;
    EXPECT_EQ(TShashTableFind(t.get(), &probe, nullptr, nullptr), V(1));
    // On a little-endian machine the top byte of the integer is the last one in memory, so this
    // probe agrees with the stored key in its first seven bytes.
    probe ^= 1ull << 56;  // differs in the last byte only
    EXPECT_EQ(TShashTableFind(t.get(), &probe, nullptr, nullptr), nullptr);
    // Keys that differ only in their last byte spread over buckets.
    std::vector<int> seen;
    for (int last = 0; last < 256; ++last) {
        unsigned char key[8] = {9, 8, 7, 6, 5, 4, 3, static_cast<unsigned char>(last)};
        seen.push_back(TShashTableBucket(t.get(), key));
    }
    // This must come before the sort, which loses the link between an index in seen and the last
    // byte of its key.
    EXPECT_NE(seen[0], seen[1]);
    // std::unique drops only adjacent repeats, so the bucket numbers must be sorted before they
    // can be counted.
    std::sort(seen.begin(), seen.end());
    // The last byte enters shifted by 6 bits, so its low four bits choose among 16 of the buckets.
    EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), 16);

    Table w = make(16, 0);  // four-byte words
    int32_t a = 77, b = 78;
    TShashTableAdd(w.get(), &a, V(7));
    EXPECT_EQ(TShashTableFind(w.get(), &a, nullptr, nullptr), V(7));
    EXPECT_EQ(TShashTableFind(w.get(), &b, nullptr, nullptr), nullptr);
    // A fixed-size key has no null form, so the add is refused with 0, unlike in a string table.
    EXPECT_EQ(TShashTableAdd(w.get(), nullptr, V(1)), 0);
}

TEST(HashTableStrings, AddNewAndReplaceOwnTheirValues) {
    Table t = make(8, -1);
    EXPECT_EQ(TShashTableAddNewString(t.get(), "k", "one"), 1);
    // The flag records that the values are heap copies belonging to the table, which then has to
    // free them along with their entries.
    EXPECT_EQ(t->valueisalloc, 1);
    // An existing key makes the add return 0 and keeps the old value.
    EXPECT_EQ(TShashTableAddNewString(t.get(), "k", "two"), 0);
    EXPECT_STREQ(static_cast<char *>(TShashTableFind(t.get(), "k", nullptr, nullptr)), "one");
    // A null string is stored as an entry with a null value. Find then returns null just as for a
    // missing key, and only its position output or nentries can tell the two apart.
    EXPECT_EQ(TShashTableAddNewString(t.get(), "n", nullptr), 1);
    EXPECT_EQ(TShashTableFind(t.get(), "n", nullptr, nullptr), nullptr);

    EXPECT_EQ(TShashTableReplaceString(t.get(), "k", "three"), 1);
    EXPECT_STREQ(static_cast<char *>(TShashTableFind(t.get(), "k", nullptr, nullptr)), "three");
    EXPECT_EQ(TShashTableReplaceString(t.get(), "new", "four"), 1);
    EXPECT_STREQ(static_cast<char *>(TShashTableFind(t.get(), "new", nullptr, nullptr)), "four");
    // Replacing a value by its own text copies it before the old one goes.
    char *own = static_cast<char *>(TShashTableFind(t.get(), "new", nullptr, nullptr));
    EXPECT_EQ(TShashTableReplaceString(t.get(), "new", own), 1);
    EXPECT_STREQ(static_cast<char *>(TShashTableFind(t.get(), "new", nullptr, nullptr)), "four");
    // Replacing by null keeps the entry and drops only its text, so "k" still counts in nentries
    // below, together with "n".
    EXPECT_EQ(TShashTableReplaceString(t.get(), "k", nullptr), 1);
    EXPECT_EQ(TShashTableFind(t.get(), "k", nullptr, nullptr), nullptr);
    EXPECT_EQ(TShashTableDelete(t.get(), "new"), 1);  // frees the owned value
    EXPECT_EQ(t->nentries, 2);
    // Leak detection checks that freeing the table releases keys and values.

    Table r = make(8, -1);
    // Replacing a key that is absent adds it, and this route must also mark the values as owned.
    EXPECT_EQ(TShashTableReplaceString(r.get(), "x", "1"), 1);
    EXPECT_EQ(r->valueisalloc, 1);
}

// Random adds, finds, walks and deletes against a model that keeps every entry with its
// insertion number, so that the order of equal keys can be derived.
TEST(HashTableModel, RandomOperationsMatchMultimap) {
    // Four buckets force long chains that outgrow their starting room of 25, while 64 buckets
    // spread the same 300 possible keys more thinly.
    for (int nbuckets : {4, 64}) {
        // The seed is fixed, so a failing step can be repeated with the same standard library.
        std::mt19937 rng(1234 + nbuckets);
        Table t = make(nbuckets, -1, 50);
        std::unordered_multimap<std::string, std::pair<long, intptr_t>> model;
        long serial = 0;
        auto key_of = [&](int i) { return "k" + std::to_string(i); };
        // Gives the model's entries for one key, oldest first. The multimap promises no insertion
        // order among equal keys, so the pairs are sorted by their leading serial number.
        auto expected = [&](const std::string &k) {
            auto [lo, hi] = model.equal_range(k);
            std::vector<std::pair<long, intptr_t>> v;
            for (auto it = lo; it != hi; ++it) v.push_back(it->second);
            std::sort(v.begin(), v.end());
            return v;
        };
        for (int step = 0; step < 20000; ++step) {
            std::string k = key_of(std::uniform_int_distribution<int>(0, 299)(rng));
            int op = std::uniform_int_distribution<int>(0, 9)(rng);
            // Half of the operations add and a fifth delete, so the table keeps growing and the
            // 300 keys collect many duplicates.
            if (op < 5) {
                // Adding 1 keeps the value from being null, so a null result can only mean that no
                // entry was found.
                intptr_t value = step + 1;
                ASSERT_EQ(TShashTableAdd(t.get(), k.c_str(), V(value)), 1);
                model.emplace(k, std::make_pair(serial++, value));
            } else if (op < 7) {
                auto want = expected(k);
                int rc = TShashTableDelete(t.get(), k.c_str());
                ASSERT_EQ(rc, want.empty() ? 0 : 1);
                // The table deletes the oldest entry of a key, so the model must drop the pair
                // with the lowest serial. Serials are unique, so one pair matches, and the loop
                // has to stop there because erase invalidates its iterator.
                if (!want.empty()) {
                    auto [lo, hi] = model.equal_range(k);
                    for (auto it = lo; it != hi; ++it)
                        if (it->second == want.front()) { model.erase(it); break; }
                }
            } else {
                auto want = expected(k);
                int bucket, pos;
                void *v = TShashTableFind(t.get(), k.c_str(), &bucket, &pos);
                std::vector<intptr_t> got;
                // The position, not the value, decides when the walk ends: Find and FindNext set
                // it to -1 when there is no further match.
                while (pos >= 0) {
                    got.push_back(reinterpret_cast<intptr_t>(v));
                    v = TShashTableFindNext(t.get(), k.c_str(), bucket, &pos);
                }
                EXPECT_EQ(v, nullptr);
                ASSERT_EQ(got.size(), want.size()) << k << " at step " << step;
                for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i].second) << k;
            }
            ASSERT_EQ(t->nentries, static_cast<long>(model.size()));
        }
        long total = 0;
        // Adds up the buckets separately, since nentries could be right while a bucket's own count
        // had drifted.
        for (int i = 0; i < t->nbuckets; ++i) total += t->buckets[i].nused;
        EXPECT_EQ(total, static_cast<long>(model.size()));
    }
}

}  // namespace
