/* Weak stand-in until the definition-file writer of the scripting interface lands: writes the value
 * kinds of the filter table (numbers, dates, enumerations, property names and texts). */
#include <cstdio>
#include <cstring>

#include "kvor.h"

namespace {
// Walks a descriptor table and prints one "name value" line for each entry it selects, reading the
// value straight out of a raw record at the entry's byte offset. The descriptor's type picks both
// the C type used for the read and the text form, so table and record layout must agree. Entries
// pass the selection by mode first and the per-type tests for empty values next. The result is 1
// when the whole table was written and 0 as soon as one entry fails.
template <typename T> T field(void *record, int offset) {
    return *reinterpret_cast<T *>(static_cast<char *>(record) + offset);
}
// Null and "" count as blank, which lets the writer drop an unset text and an all-space one with
// the same test.
bool blank(const char *s) {
    if (!s) return true;
    for (; *s; ++s)
        if (!strchr(" \t\r\n\v", *s)) return false;
    return true;
}
}  // namespace

extern "C" __attribute__((weak)) int TSwriteWithIOTable(FILE *fp, IOdesc *table, void *record, int depth, int mode,
                                                        int *linecount) {
    if (!table || !record) return 0;
    if (!fp) fp = stdout;
    const char *indent = tabs(depth);
    // The table ends at the first entry with a null name; there is no count.
    for (IOdesc *d = table; d->name; ++d) {
        // Mode 0 writes just the entries flagged always; other modes consider the whole table.
        if (mode == 0 && !d->always) continue;
        int r = 0;
        switch (d->type) {
        case IO_LONG0:
        case IO_LONG: {
            long n = field<int32_t>(record, d->offset);
            // This continue belongs to the for loop, not the switch, so a skipped entry leaves the
            // line count alone.
            if (d->type == IO_LONG0 && n == 0) continue;
            r = fprintf(fp, "%s%s %ld\n", indent, d->name, n);
            break;
        }
        case IO_DATE: {
            char buf[64];
            pg_clock_time(buf, sizeof buf, static_cast<time_t>(field<uint32_t>(record, d->offset)));
            r = fprintf(fp, "%s%s \"%s\"\n", indent, d->name, buf);
            break;
        }
        case IO_ENUM: {
            char buf[64];
            encode_enum(buf, sizeof buf, field<int>(record, d->offset), d->wenum, nullptr);
            r = fprintf(fp, "%s%s %s\n", indent, d->name, buf);
            break;
        }
        case IO_PROPNAME: {
            PropStaticP ps = TSgetPropDefinition(field<uint32_t>(record, d->offset), 0);
            char buf[64];
            if (!ps || !TSgetQualifiedName(buf, &ps->bio)) {
                // A zero code means no property is set and is skipped; a nonzero code that yields
                // no name fails the whole write.
                if (!field<uint32_t>(record, d->offset)) continue;
                return 0;
            }
            r = fprintf(fp, "%s%s %s\n", indent, d->name, buf);
            break;
        }
        case IO_STRING:
        case IO_ZSTRING: {
            const char *s = field<char *>(record, d->offset);
            if (d->type == IO_ZSTRING && blank(s)) continue;
            char *text = strnull(nullptr, 0, s, 2);
            // A null text becomes -1 and so takes the same exit as a failed fprintf.
            r = text ? fprintf(fp, "%s%s %s\n", indent, d->name, text) : -1;
            free(text);
            break;
        }
        default:
            continue;
        }
        if (r < 0) return 0;
        // Adds to the caller's running count, so several tables can share one counter.
        if (linecount) ++*linecount;
    }
    fflush(fp);
    return 1;
}
