/* Ensemble blobs: a whole ensemble as one zlib-compressed binary value (record id, connectivity,
 * both property sections), handed out as bytes, upper-case hexadecimal or base64 text. */
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <rpc/xdr.h>

#include "io/blobpack.h"
#include "io/tsbinrec.h"
#include "kvor.h"

namespace {

// A decompressed blob never grows beyond this: blob text is outside input (database columns,
// images), and no ensemble the writer can pack comes near it.
constexpr size_t kMaxUnpacked = size_t(1) << 28;
// The working buffer of the writer is ten times the size limit, within these bounds.
constexpr size_t kMinWork = 4096;
constexpr size_t kMaxWork = kMaxUnpacked;  // so that every blob written reads back
constexpr size_t kMaxFragment = 0x7fffffff;  // the longest fragment a record mark can give

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

char *hex_text(const unsigned char *bytes, size_t n) {
    char *out = static_cast<char *>(malloc(2 * n + 1));
    if (!out) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
    return out;
}

char *base64_text(const unsigned char *bytes, size_t n) {
    char *out = static_cast<char *>(malloc(n * 4 / 3 + 5));
    if (!out) return nullptr;
    char *o = out;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8 | bytes[i + 2];
        *o++ = kBase64[v >> 18];
        *o++ = kBase64[(v >> 12) & 63];
        *o++ = kBase64[(v >> 6) & 63];
        *o++ = kBase64[v & 63];
    }
    if (n - i == 1) {
        const unsigned v = unsigned(bytes[i]) << 16;
        *o++ = kBase64[v >> 18];
        *o++ = kBase64[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        const unsigned v = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8;
        *o++ = kBase64[v >> 18];
        *o++ = kBase64[(v >> 12) & 63];
        *o++ = kBase64[(v >> 6) & 63];
        *o++ = '=';
    }
    *o = '\0';
    return out;
}

// A reusable working buffer and zlib compressor (zlib stream format, default level).
struct Packer {
    std::vector<char> buf;
    z_stream z{};
    bool ready = false;
    bool busy = false;
    Packer() = default;
    Packer(const Packer &) = delete;
    Packer &operator=(const Packer &) = delete;
    ~Packer() {
        if (ready) deflateEnd(&z);
    }
    // Compresses into out, which holds *outlen bytes; false when the stream does not fit (the
    // compressor stops at the first block that overflows the output; a block holds up to 16K
    // symbols, so a record of a few tens of kilobytes is compressed whole either way).
    bool deflateInto(const unsigned char *in, size_t n, unsigned char *out, uLongf *outlen) {
        if (!ready) {
            if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) return false;
            ready = true;
        } else if (deflateReset(&z) != Z_OK) {
            return false;
        }
        z.next_in = const_cast<unsigned char *>(in);
        z.avail_in = static_cast<uInt>(n);
        z.next_out = out;
        z.avail_out = static_cast<uInt>(*outlen);
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) return false;
        *outlen = z.total_out;
        return true;
    }
};

Packer &packer() {
    static Packer p;
    return p;
}

struct BusyScope {
    Packer &p;
    explicit BusyScope(Packer &pk) : p(pk) { p.busy = true; }
    ~BusyScope() { p.busy = false; }
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The value of one base64 character; other characters count with their own code.
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return c;
}

// Inflates a zlib stream whole, growing the output as it comes, up to kMaxUnpacked bytes. Empty
// on corrupt, cut or oversized data.
bool inflate_all(const unsigned char *in, size_t n, std::vector<unsigned char> *out) {
    if (n == 0 || n > UINT_MAX) return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<unsigned char *>(in);
    z.avail_in = static_cast<uInt>(n);
    out->assign(std::min<size_t>(std::max<size_t>(n * 4, 4096), kMaxUnpacked), 0);
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.total_out == out->size()) {
            if (out->size() >= kMaxUnpacked) break;
            out->resize(std::min(out->size() * 2, kMaxUnpacked));
        }
        z.next_out = out->data() + z.total_out;
        z.avail_out = static_cast<uInt>(std::min<size_t>(out->size() - z.total_out, UINT_MAX));
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream was cut short
        if (rc == Z_BUF_ERROR) rc = Z_OK;                   // no room: grow and go on
    }
    const bool ok = rc == Z_STREAM_END;
    out->resize(ok ? z.total_out : 0);
    inflateEnd(&z);
    return ok;
}

// Reads a record id, connectivity and properties into ep. 1 on success.
bool unpack_into(EnsP ep, std::vector<unsigned char> &raw, int onlybasic, u_int *recid) {
    XDR x{};
    xdrmem_create(&x, reinterpret_cast<char *>(raw.data()), static_cast<u_int>(raw.size()), XDR_DECODE);
    u_int id = 0;
    bool ok = xdr_u_int(&x, &id) && TSreadBinConnectivity(&x, ep, nullptr) == 1 &&
              TSreadBinProps(&x, ep, onlybasic, nullptr) != 0;
    xdr_destroy(&x);
    if (recid) *recid = ok ? id : 0;
    return ok;
}

bool known_format(int format) {
    return format == BLOBFORMAT_BASE64 || format == BLOBFORMAT_HEX || format == BLOBFORMAT_BINARY;
}

// The uncompressed blob (record id, connectivity, both property sections of the marked slots)
// into buf; *used gets its length. False when it passes ten times the size limit (within the
// working bounds): such a record cannot compress into the limit.
// With noted, the positions of the slots of the ensemble's own list go there, per section.
bool encode_blob(std::vector<char> &buf, EnsP ep, long sizelimit, unsigned int recid, size_t *used,
                 std::vector<kvor::io::SlotPosition> *noted = nullptr) {
    const size_t limit = static_cast<size_t>(sizelimit);
    // The record may take up to ten times the size limit before compression; the buffer starts
    // small and grows only for records that need it.
    const size_t most = limit > kMaxWork / 10 ? kMaxWork : std::max(limit * 10, kMinWork);
    return kvor::io::encodeGrowing(buf, most, [&](XDR *x) {
        u_int id = recid;
        if (noted) noted[0].clear(), noted[1].clear();
        return xdr_u_int(x, &id) && TSwriteBinConnectivity(x, ep) &&
               kvor::io::writeBinPropertiesNoting(x, ep, 1, 0, nullptr, &ep->e, noted ? &noted[0] : nullptr) &&
               kvor::io::writeBinPropertiesNoting(x, ep, 2, 0, nullptr, &ep->e, noted ? &noted[1] : nullptr);
    }, used);
}

// The blob of an uncompressed encoding in the format asked, a heap buffer; null when the
// compressed bytes are longer than sizelimit.
char *compress_blob(Packer &pk, const char *raw, size_t used, long sizelimit, long *lenp, int format) {
    const size_t limit = static_cast<size_t>(sizelimit);
    // Room for the limit alone: a blob that would be longer is given up at its first full block.
    uLongf packed_len = std::min<uLongf>(compressBound(static_cast<uLong>(used)), static_cast<uLongf>(limit));
    std::unique_ptr<unsigned char, FreeDeleter> packed(static_cast<unsigned char *>(malloc(packed_len ? packed_len : 1)));
    if (!packed || !pk.deflateInto(reinterpret_cast<const unsigned char *>(raw), used, packed.get(), &packed_len))
        return nullptr;
    if (packed_len > limit) return nullptr;
    if (lenp) *lenp = static_cast<long>(packed_len);
    switch (format) {
    case BLOBFORMAT_BINARY: return reinterpret_cast<char *>(packed.release());
    case BLOBFORMAT_HEX: return hex_text(packed.get(), packed_len);
    default: return base64_text(packed.get(), packed_len);
    }
}

}  // namespace

namespace kvor::io {

bool packEnsRecord(EnsP ep, std::string *out) {
    if (!ep || !out) return false;
    Packer &shared = packer();
    Packer local;
    Packer &pk = shared.busy ? local : shared;
    BusyScope busy(pk);
    size_t used = 0;
    if (!encodeGrowing(pk.buf, kMaxFragment, [&](XDR *x) {
            return TSwriteBinConnectivity(x, ep) && TSwriteBinProperties(x, ep, 1, 0, nullptr) &&
                   TSwriteBinProperties(x, ep, 2, 0, nullptr);
        }, &used))
        return false;
    // The record mark: the last-fragment bit and the fragment's length, big-endian.
    const uint32_t mark = 0x80000000u | static_cast<uint32_t>(used);
    const char head[4] = {static_cast<char>(mark >> 24), static_cast<char>(mark >> 16), static_cast<char>(mark >> 8),
                          static_cast<char>(mark)};
    out->reserve(out->size() + 4 + used);
    out->append(head, 4);
    out->append(pk.buf.data(), used);
    return true;
}


bool draftEnsBlob(EnsP ep, long sizelimit, unsigned int recid, BlobDraft *draft) {
    draft->used = 0;
    draft->limit = 0;
    if (!ep || sizelimit <= 0 || !encode_blob(draft->raw, ep, sizelimit, recid, &draft->used, draft->ens))
        return false;
    draft->limit = sizelimit;
    return true;
}

bool packEnsRecordFrom(const BlobDraft &draft, EnsP ep, std::string *out) {
    if (!ep || !out) return false;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    const bool history = TSgetPropertyAccess(static_cast<PropCode>(E_HISTORY), &ep->e, nullptr, &pac) &&
                         pac.slot >= 0 && pac.ps;
    const int sect = history ? recordSection(pac.ps) : 0;
    if (draft.limit <= 0 || draft.used < 4 || (sect != 1 && sect != 2) || draft.ens[sect - 1].empty())
        return packEnsRecord(ep, out);
    // Where the history slot's encoding goes: before the first slot of a higher index (or the end
    // of the list's part); the draft's own encoding of it, if any, is replaced.
    const std::vector<SlotPosition> &at = draft.ens[sect - 1];
    size_t k = 0;
    while (at[k].slot >= 0 && at[k].slot < pac.slot) ++k;
    const size_t from = at[k].pos;
    const size_t to = at[k].slot == pac.slot && k + 1 < at.size() ? at[k + 1].pos : from;
    thread_local std::vector<char> slot;
    size_t slotBytes = 0;
    if (!encodeGrowing(slot, kMaxFragment, [&](XDR *x) { return TSwriteBinControlSlot(x, &ep->e, pac.slot, 0, nullptr) != 0; },
                       &slotBytes))
        return false;
    const size_t used = (from - 4) + slotBytes + (draft.used - to);
    if (used > kMaxFragment) return false;
    const uint32_t mark = 0x80000000u | static_cast<uint32_t>(used);
    const char head[4] = {static_cast<char>(mark >> 24), static_cast<char>(mark >> 16), static_cast<char>(mark >> 8),
                          static_cast<char>(mark)};
    out->reserve(out->size() + 4 + used);
    out->append(head, 4);
    out->append(draft.raw.data() + 4, from - 4);
    out->append(slot.data(), slotBytes);
    out->append(draft.raw.data() + to, draft.used - to);
    return true;
}

char *finishEnsBlob(const BlobDraft &draft, long *lenp, int format) {
    if (lenp) *lenp = 0;
    if (draft.limit <= 0 || !known_format(format)) return nullptr;
    Packer &shared = packer();
    Packer local;
    Packer &pk = shared.busy ? local : shared;
    BusyScope busy(pk);
    return compress_blob(pk, draft.raw.data(), draft.used, draft.limit, lenp, format);
}

}  // namespace kvor::io

extern "C" {

/* The ensemble packed as a blob: record id, connectivity and the properties selected by the two
 * name lists, zlib-compressed, as raw bytes (BLOBFORMAT_BINARY), hex or base64 text; a heap
 * buffer the caller frees. *lenp gets the compressed length. Null when packing fails or the
 * compressed blob is longer than sizelimit. */
char *TScreateEnsBlob(EnsP ep, long sizelimit, unsigned int recid, long *lenp, const char *poslist,
                      const char *neglist, int format) {
    if (lenp) *lenp = 0;
    if (!ep || !TSsetPropOutputStatus(ep, -1, 1, 1, poslist, nullptr, neglist)) return nullptr;
    return TSpackEnsBlob(ep, sizelimit, recid, lenp, format);
}

/* As TScreateEnsBlob, with the properties the output marks choose as they stand. */
char *TSpackEnsBlob(EnsP ep, long sizelimit, unsigned int recid, long *lenp, int format) {
    if (lenp) *lenp = 0;
    if (!ep || sizelimit <= 0 || !known_format(format)) return nullptr;
    // The working buffer and the compressor are kept between calls (a fresh compressor sets up
    // and clears a large window each time); a call made while one is under way uses its own.
    Packer &shared = packer();
    Packer local;
    Packer &pk = shared.busy ? local : shared;
    BusyScope busy(pk);
    size_t used = 0;
    if (!encode_blob(pk.buf, ep, sizelimit, recid, &used)) return nullptr;
    return compress_blob(pk, pk.buf.data(), used, sizelimit, lenp, format);
}

/* Decodes hex (hexflag set) or base64 text into out and returns out. The buffer must hold
 * strlen(text) / 2 bytes for hex, 3 for every started group of 4 characters for base64. */
unsigned char *TSdecodePrintableRep(unsigned char *out, const char *text, int hexflag) {
    if (!out || !text) return out;
    unsigned char *o = out;
    if (hexflag) {
        auto value = [](unsigned char c) { return (c >= '0' && c <= '9') ? c - '0' : c - 55; };
        for (const char *p = text; p[0] && p[1]; p += 2) *o++ = static_cast<unsigned char>(value(p[0]) << 4 | (value(p[1]) & 15));
        return out;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    for (;;) {
        int v[4] = {0, 0, 0, 0};
        int got = 0;
        bool end = false;
        while (got < 4) {
            if (!*p || *p == '=' || *p == '-') {
                end = true;
                break;
            }
            v[got++] = base64_value(*p++);
        }
        if (got == 0) break;
        *o++ = static_cast<unsigned char>(v[0] * 4 + v[1] / 16);
        *o++ = static_cast<unsigned char>((v[1] % 16) * 16 + v[2] / 4);
        *o++ = static_cast<unsigned char>((v[2] % 4) * 64 + v[3]);
        if (end) break;
    }
    return out;
}

/* Unpacks compressed blob bytes into ep (emptied first unless keep), or into a new ensemble with
 * a handle when ep is null; *recid gets the record id read. The ensemble, or null on failure: a
 * new ensemble is then destroyed, and one the caller passed is left as it was. */
EnsP TSdecodeEnsBinBlob(EnsP ep, const unsigned char *bytes, long length, int onlybasic, int keep, unsigned int *recid) {
    if (recid) *recid = 0;
    if (!bytes || length <= 0) return nullptr;
    std::vector<unsigned char> raw;
    if (!inflate_all(bytes, static_cast<size_t>(length), &raw)) return nullptr;
    if (!ep) {
        EnsP fresh = TScreateEns(nullptr, 1);
        if (!fresh) return nullptr;
        if (!unpack_into(fresh, raw, onlybasic, recid)) {
            TSdestroyEns(fresh, nullptr);
            return nullptr;
        }
        return fresh;
    }
    // The blob is tried on a scratch ensemble first, so that a damaged one cannot leave the
    // caller's ensemble half emptied or half filled.
    EnsP probe = TScreateEns(nullptr, 0);
    if (!probe) return nullptr;
    const bool good = unpack_into(probe, raw, onlybasic, nullptr);
    TSdestroyEns(probe, nullptr);
    if (!good) return nullptr;
    if (!keep && !TSvirginEns(ep, nullptr)) return nullptr;
    if (!unpack_into(ep, raw, onlybasic, recid)) return nullptr;
    return ep;
}

/* Unpacks a hex or base64 blob text into ep (emptied first) or a new ensemble. Null when the text
 * is no blob or unpacking fails. */
EnsP TSdecodeEnsBlob(EnsP ep, const char *text) {
    if (!text) return nullptr;
    std::string_view t(text);
    if (t.find_first_not_of(" \t\n\r\v") == std::string_view::npos) return nullptr;
    const size_t probe = std::min<size_t>(t.size(), 20);
    bool hex = t.size() % 2 == 0;
    for (size_t i = 0; hex && i < probe; ++i) hex = is_hex_digit(t[i]);
    const size_t n = hex ? t.size() / 2 : (t.size() + 3) / 4 * 3;
    std::vector<unsigned char> bytes(n + 3);
    TSdecodePrintableRep(bytes.data(), text, hex ? 1 : 0);
    // The decoded length: hex halves the text; base64 stops at its padding or at the end.
    size_t len = n;
    if (!hex) {
        const size_t stop = std::min(t.find_first_of("=-"), t.size());
        len = stop / 4 * 3 + (stop % 4 == 0 ? 0 : (stop % 4) - 1);
    }
    return TSdecodeEnsBinBlob(ep, bytes.data(), static_cast<long>(len), 0, 0, nullptr);
}

}  // extern "C"
