// Packing an ensemble for storage without intermediate copies: its native binary encoding is made
// in one working buffer kept between calls, from which the blob is compressed or the record of a
// large object is framed.
#ifndef KVOR_BLOBPACK_H
#define KVOR_BLOBPACK_H

#include <rpc/xdr.h>

#include <cstddef>
#include <string>
#include <vector>

#include "io/tsbinrec.h"
#include "objects/tsobjects.h"

namespace kvor::io {

// Encodes through an XDR memory stream into buf, growing it (from 64 KiB, by four) until write
// succeeds or the encoding would pass most bytes; *used gets the encoded length. False when it
// never fits.
template <typename Write>
bool encodeGrowing(std::vector<char> &buf, size_t most, Write write, size_t *used) {
    for (size_t work = most < (size_t(1) << 16) ? most : (size_t(1) << 16);; work = work * 4 < most ? work * 4 : most) {
        if (buf.size() < work) buf.resize(work);
        XDR x{};
        xdrmem_create(&x, buf.data(), static_cast<u_int>(work), XDR_ENCODE);
        const bool ok = write(&x);
        *used = xdr_getpos(&x);
        xdr_destroy(&x);
        if (ok) return true;
        if (work >= most) return false;
    }
}

// The ensemble as one record of a record stream (what a large object holds): connectivity and
// both property sections of the slots marked for output, in a single last fragment. Appended to
// out. False when the ensemble cannot be encoded.
bool packEnsRecord(EnsP ep, std::string *out);

// A blob in two steps, so that its compression can wait while other work goes first: the
// ensemble encoded as TSpackEnsBlob encodes it (the output marks as they stand), then compressed
// and written out. The result of both is TSpackEnsBlob's.
struct BlobDraft {
    std::vector<char> raw;  // kept between uses
    size_t used = 0;
    long limit = 0;
    // Where the slots of the ensemble's own list begin in raw, per section (see packEnsRecordFrom).
    std::vector<SlotPosition> ens[2];
};
// False when the ensemble cannot be encoded within the working size of the limit (no blob then).
bool draftEnsBlob(EnsP ep, long sizelimit, unsigned int recid, BlobDraft *draft);
// The blob of a draft (a heap buffer), or null when it is longer than the limit.
char *finishEnsBlob(const BlobDraft &draft, long *lenp, int format);
// packEnsRecord of the ensemble after a history entry was added to the draft's ensemble (and the
// output marks set again from the same names): every slot but the history's is encoded as the
// draft holds it, so the record is the draft's bytes with the history slot's encoding put in its
// place. Without a draft the ensemble is encoded whole.
bool packEnsRecordFrom(const BlobDraft &draft, EnsP ep, std::string *out);

}  // namespace kvor::io

#endif
