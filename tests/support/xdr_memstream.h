/* An XDR memory stream that can be made to offer no inline buffer, as a record stream near the
 * end of its fragment does, so that codecs take their word-by-word path. */
#ifndef KVOR_TESTS_XDR_MEMSTREAM_H
#define KVOR_TESTS_XDR_MEMSTREAM_H

#include <rpc/xdr.h>

#include <cstddef>
#include <cstdint>

struct XdrMemStream {
    XDR x;
    XDR::xdr_ops ops;
    XdrMemStream(char *buf, size_t size, xdr_op op, bool inlineBuffer) {
        xdrmem_create(&x, buf, static_cast<u_int>(size), op);
        ops = *x.x_ops;
        if (!inlineBuffer) {
            ops.x_inline = [](XDR *, u_int) -> int32_t * { return nullptr; };
            x.x_ops = &ops;
        }
    }
    XdrMemStream(const XdrMemStream &) = delete;
    XdrMemStream &operator=(const XdrMemStream &) = delete;
};

#endif
