/* Maintenance of structure-database (tbase) files: changing the field set, deleting records and
 * reorganising. Each writes the changed file beside the old one and renames it over the old one
 * only when it is complete, so an interruption leaves the old file as it was. */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/tbaseinternal.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/tsvalue.h"

using namespace tbase;

namespace {

// The bytes are stored in network order. Copying them first lets p point at an odd address, as the
// directory words and cluster items do.
uint32_t get32(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return ntohl(v);
}

// A split list that lives as long as its object. The destructor frees the array v, so a text
// needed for longer must be copied out of it first.
struct Split {
    char **v = nullptr;
    int n = 0;
    bool ok = false;
    explicit Split(const char *s) { ok = strsplit(s, nullptr, &n, &v) != 0; }
    ~Split() { free(v); }
};

/* The size of the item at p of a field's cluster, 0 when it runs past the end. */
uint32_t itemSize(const Field &f, const std::vector<unsigned char> &b, uint32_t p) {
    // Three item forms are told apart here: one byte for a boolean-only field, itemlen + 1 bytes
    // for a fixed one, and otherwise a four-byte length, one more byte and the data. With itemlen
    // 4 an item takes 5 bytes; a variable item whose length word says 12 takes 17.
    uint32_t n;
    if (f.boolonly) n = 1;
    else if (f.fixed) n = static_cast<uint32_t>(f.itemlen) + 1;
    else n = p + 5 <= b.size() ? 5 + get32(b.data() + p) : 0;
    // Callers walk the body by adding this size, so 0 has to end their loop, as they could not
    // advance any further.
    return n && p + n <= b.size() ? n : 0;
}

/* A set-mode field list that names the fields of st with their flags and extra texts. */
std::string fieldList(const Info &st) {
    std::string out;
    for (const Field &f : st.fields) {
        char flags[32];
        snprintf(flags, sizeof flags, "%lu", f.flags);
        // The leading space matters: TSupdateTbaseFields looks at the first character for + or -,
        // and a space selects set mode. A field A with flags 66 and no extra text gives " {A 66
        // {}}".
        out += " {" + f.name + " " + flags + " {" + f.extra + "}}";
    }
    return out;
}

/* Rewrites every record of the file into a new file beside it with the field set of st and puts it
 * in the file's place. changed: fields whose values are computed again. */
int rewriteAside(FileInfo *fi, Info &st, const std::vector<std::string> &changed, ErrorFuncP errf) {
    const std::string name = fi->name;
    const size_t slash = name.rfind('/');
    // The temporary file goes into the directory of the original, because rename cannot cross file
    // systems. For "dir/a" the template is "dir/.a.XXXXXX".
    std::string tmpl = (slash == std::string::npos ? std::string("./") : name.substr(0, slash + 1)) + "." +
                       (slash == std::string::npos ? name : name.substr(slash + 1)) + ".XXXXXX";
    const int tfd = mkstemp(tmpl.data());
    if (tfd < 0) return TSerror(errf, 2, tmpl.c_str(), "writing"), 0;
    close(tfd);
    // Covers the early returns: whichever handles are still set are closed, and the temporary file
    // is deleted unless it has already taken the original's name.
    struct Cleanup {
        std::string path;
        FileInfo *in = nullptr, *out = nullptr;
        bool placed = false;
        ~Cleanup() {
            if (in) TScloseFile(in, 1);
            if (out) TScloseFile(out, 1);
            if (!placed) unlink(path.c_str());
        }
    } c{tmpl};
    c.out = TSopenFile(tmpl.c_str(), "w", nullptr, 0, errf);
    if (!c.out || !TSsetFileFormat(c.out, FILE_TBASE, errf)) return 0;
    c.out->writehint.sizehint = st.capacity();
    // The new file has no records yet, so this call takes the header-only branch of
    // TSupdateTbaseFields and does not come back into this function.
    if (!TSupdateTbaseFields(c.out, fieldList(st).c_str(), errf)) return 0;
    TSsetTbaseHeaderUpdate(c.out, 0);
    // The old file is read through a second handle, which sees only what has left the buffer of
    // fi->fp.
    fflush(fi->fp);
    c.in = TSopenFile(name.c_str(), "r", nullptr, 0, errf);
    if (!c.in || c.in->fmt != FILE_TBASE) return TSerror(errf, 52, name.c_str()), 0;
    // This state comes from the header on disk and so has the old field set, while st already
    // describes the new one. Field numbers used on c.in must be taken from here.
    Info *in = state(c.in);
    std::vector<PropStaticP> recompute;
    for (const std::string &n : changed)
        if (PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(n.c_str()), 1)) recompute.push_back(ps);
    for (unsigned long r = 1; r <= in->nrec; ++r) {
        EnsP ep = TScreateEns(errf, 0);
        if (!ep) return 0;
        c.in->status.rc = static_cast<unsigned>(r);
        if (!TSreadTbaseFile(c.in, errf, nullptr, ep)) {
            TSdestroyEns(ep, nullptr);
            return 0;
        }
        /* values that the read does not put back (kept only in their field, not recalled) */
        for (size_t i = 0; i < in->fields.size(); ++i) {
            Field &f = in->fields[i];
            // Both flags must be set for the value to be fetched by hand; with either one missing
            // the field is left to the normal read.
            if (!f.ps || f.ps->pattach != P_ENS || !(f.flags & FF_NOCOPY) || !(f.flags & FF_NORECALL)) continue;
            PropValue v = pv_null;
            const int got = TSextractPropValue(c.in, static_cast<long>(r), static_cast<int>(i), &v, 1, f.ps, 0, -1, errf);
            // Here -1 is an error that ends the rewrite, while 0 means no value, and the record
            // goes on without one.
            if (got == -1) {
                TSdestroyEns(ep, nullptr);
                return 0;
            }
            if (got > 0) {
                TSensProp(static_cast<PropCode>(f.ps->pid), ep, &v, nullptr, nullptr);
                TSfreePropValue(&v, f.ps->pvtype, nullptr);
            }
        }
        /* a changed field is computed where the record holds no value for it; a stored value stays
         * (forcing a new computation would replace the names and data the records carry) */
        for (PropStaticP ps : recompute) TSneedPS(ps, ep, nullptr, 0, nullptr, nullptr);
        const int ok = TSwriteTbaseFile(c.out, errf, nullptr, reinterpret_cast<ChemobjP>(ep));
        TSdestroyEns(ep, nullptr);
        if (!ok) return 0;
    }
    FileInfo *out = c.out;
    // The pointer is cleared before closing so that Cleanup does not close the handle a second
    // time. A failed close counts as a failed write, and the original stays in place.
    c.out = nullptr;
    if (!TScloseFile(out, 1)) return 0;
    {
        // The contents are forced to disk before the rename; otherwise a crash could leave the
        // name pointing at a file whose data never arrived. A fresh descriptor will do, since
        // fsync acts on the file.
        const int fd = open(tmpl.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && fsync(fd) == 0;
        if (fd >= 0) close(fd);
        if (!synced) return TSerror(errf, 39, 0L, 0L), 0;
    }
    struct stat sb {};
    // mkstemp creates the file readable and writable by its owner alone, so the permission bits of
    // the original are carried over. The mask drops the file type bits from st_mode.
    if (fstat(fileno(fi->fp), &sb) == 0) chmod(tmpl.c_str(), sb.st_mode & 07777);
    if (rename(tmpl.c_str(), name.c_str()) != 0) {
        TScustomError(errf, ERRLEV_FATAL, "Cannot replace file %s: %s", name.c_str(), strerror(errno));
        return 0;
    }
    c.placed = true;
    // After the rename fi->fp, the private descriptor and its mapping still belong to the replaced
    // file. The handle is moved first, the private access is dropped next, and then st is filled
    // from the new header.
    if (!reattach(fi, errf)) return 0;
    dropPrivate(st);
    return readHeader(fi, st, errf);
}

}  // namespace

extern "C" {

// Changes the field set by a list whose first character picks the mode: + adds fields or marks
// existing ones as changed, - removes them, and anything else makes the list the complete set. The
// fields are first marked through update, then the set is rebuilt and the file written. Returns 1
// at once when the handle has no tbase state.
int TSupdateTbaseFields(FileInfo *fi, const char *list, ErrorFuncP errf) {
    Info *st = state(fi);
    if (!st) return 1;
    if (!fi->writable || !list) return TSerror(errf, 40, fi->name ? fi->name : ""), 0;
    st->storedFields = static_cast<int>(st->fields.size());
    const char mode = *list == '+' || *list == '-' ? *list : '=';
    if (mode != '=') ++list;
    Split elements(list);
    if (!elements.ok) return TScustomError(errf, ERRLEV_FATAL, "Malformed field list: %s", list), 0;
    if (mode == '=')
        for (Field &f : st->fields) f.update = UPD_REMOVE;
    bool touched = mode == '=' && !st->fields.empty();
    bool failed = false;
    std::vector<std::string> changed;
    for (int e = 0; e < elements.n && !failed; ++e) {
        Split parts(elements.v[e]);
        if (!parts.ok || parts.n < 1) {
            TScustomError(errf, ERRLEV_FATAL, "Malformed field list element: %s", elements.v[e]);
            failed = true;
            break;
        }
        const std::string name = parts.v[0];
        int fx = TSfindTbaseField(fi, name.c_str());
        if (mode == '-') {
            if (fx >= 0) {
                st->fields[fx].update = UPD_REMOVE;
                touched = true;
            }
            continue;
        }
        if (fx < 0) {
            if (!appendField(*st, name, 0, "", true)) {
                TScustomError(errf, ERRLEV_FATAL, "Cannot make a field of %s", name.c_str());
                failed = true;
                break;
            }
            fx = static_cast<int>(st->fields.size()) - 1;
            st->fields[fx].update = UPD_NEW;
            touched = true;
        } else if (mode == '+') {
            st->fields[fx].update = UPD_CHANGED;
            // The name is copied because rewriteAside needs it after parts has gone. It serves
            // there to compute the property for records that lack it.
            changed.push_back(name);
            touched = true;
        } else {
            st->fields[fx].update = UPD_KEEP;
        }
        if (parts.n > 1) {
            // 0xffffffff is the failure value. An element without a second part leaves the flags
            // alone, so a new field keeps 0.
            const uint32_t flags = decode_or_enum(parts.v[1], kFieldFlagNames);
            if (flags == 0xffffffffu) {
                TScustomError(errf, ERRLEV_FATAL, "Bad field flags: %s", parts.v[1]);
                failed = true;
                break;
            }
            st->fields[fx].flags = flags;
        }
        if (parts.n > 2) st->fields[fx].extra = parts.v[2];
    }
    if (failed) {
        for (Field &f : st->fields)
            if (f.update == UPD_REMOVE || f.update == UPD_CHANGED) f.update = UPD_KEEP;
        return 0;
    }
    const bool records = st->nrec > 0;
    int ok = 1;
    if (touched || records) {
        std::vector<Field> kept;
        for (Field &f : st->fields) {
            if (f.update == UPD_REMOVE) {
                freeField(f);
                continue;
            }
            kept.push_back(std::move(f));
        }
        st->fields.swap(kept);
        // Moving a Field copies its plain ps pointer. After the swap kept holds the old entries,
        // and clearing them leaves st->fields as the one holder of each reference.
        for (Field &f : kept) f.ps = nullptr;
        deriveItemLengths(*st);
        // Without records there are no values to convert, so a new header is enough.
        if (!records) {
            ok = writeHeader(fi, *st, 1, 0, errf);
        } else {
            /* the new file gets the new field set; this handle follows it */
            for (Field &f : st->fields) {
                f.alloc = f.used = 0;
            }
            ok = rewriteAside(fi, *st, changed, errf);
            if (!ok) {
                /* the file was not replaced: the state follows the file again */
                fflush(fi->fp);
                // Reads the field set and index back from the file. The null error function keeps
                // this from reporting on top of the error already raised.
                readHeader(fi, *st, nullptr);
            }
        }
    } else {
        deriveItemLengths(*st);
    }
    for (Field &f : st->fields) f.update = UPD_KEEP;
    st->storedFields = static_cast<int>(st->fields.size());
    publish(fi, *st);
    // The index has nrec + 1 offsets, and the last is the end of the records. With 3 records the
    // stream goes to index[3] and the current record becomes 4, the place for the next one.
    if (fi->fp && !st->index.empty()) fseek(fi->fp, st->index[st->nrec], SEEK_SET);
    fi->status.rc = st->nrec + 1;
    return ok;
}

// Length in bytes of a record, directory included, or -1 when it is out of range or cannot be
// read. It comes from the record itself, since the distance to the next index entry may also span
// deleted records.
long TSgetTotalRecordLength(FileInfo *fi, unsigned long recno) {
    Info *st = state(fi);
    if (!st || recno == 0 || recno > st->nrec) return -1;
    const int fd = privateFd(fi, st, nullptr);
    if (fd < 0) return -1;
    if (st->fields.empty()) return st->dirLength();
    unsigned char w[4];
    fflush(fi->fp);
    // The directory is one record flag byte, then a flag byte and a four-byte word per field,
    // padded to a multiple of four. With 3 fields the last word is at 2 + 5 * 2 = 12 and the
    // directory takes 16 bytes; a word of 40 gives a length of 56.
    if (!preadAll(fd, w, 4, st->index[recno - 1] + 2 + 5 * (st->fields.size() - 1))) return -1;
    return static_cast<long>(st->dirLength() + get32(w));
}

// Returns the number of records removed, 0 when there was nothing to do or a step failed, and -1
// when the handle has no tbase state or is not writable.
int TSdeleteTbaseRecords(FileInfo *fi, unsigned long *recnos, int n, ErrorFuncP errf) {
    Info *st = state(fi);
    if (!st || !fi->writable) return -1;
    std::vector<bool> del(st->nrec + 1, false);
    int count = 0;
    fflush(fi->fp);
    const int fd = fileno(fi->fp);
    for (int i = 0; i < n; ++i) {
        const unsigned long r = recnos[i];
        // Numbers out of range and repeated ones are passed over, so count holds distinct records.
        if (r < 1 || r > st->nrec || del[r]) continue;
        unsigned char flag = 0;
        if (!preadAll(fd, &flag, 1, st->index[r - 1])) continue;
        if (flag & RF_DELETED) continue;
        del[r] = true;
        ++count;
    }
    if (!count) return 0;
    /* the records are flagged in place: a flagged record that is still indexed reads as before */
    for (unsigned long r = 1; r <= st->nrec; ++r) {
        if (!del[r]) continue;
        unsigned char flag = 0;
        if (preadAll(fd, &flag, 1, st->index[r - 1])) {
            flag |= RF_DELETED;
            pwriteAll(fd, &flag, 1, st->index[r - 1]);
        }
    }
    BorrowedInfo nxh{layoutCopy(*st)};
    Info *nx = nxh.p.get();
    std::vector<std::vector<unsigned char>> bodies;
    for (Field &f : st->fields) {
        // Layout expects one body for each field with an allocation, so fields without one must
        // not add an entry.
        if (!f.alloc) continue;
        std::vector<unsigned char> b;
        if (!clusterBytes(fi, *st, f, b, errf)) return 0;
        std::vector<unsigned char> kept;
        uint32_t p = 0;
        for (unsigned long r = 1; r <= st->nrec; ++r) {
            const uint32_t k = itemSize(f, b, p);
            if (!k) break;
            if (!del[r]) kept.insert(kept.end(), b.begin() + p, b.begin() + p + k);
            // Items lie in record order without an index, so p has to step over dropped ones too.
            // With 5-byte items, deleting record 2 of 3 keeps bytes 0 to 4 and 10 to 14.
            p += k;
        }
        bodies.push_back(std::move(kept));
    }
    Layout lay{nx, std::move(bodies), {}, {}};
    uint32_t last = 0;
    for (unsigned long r = 1; r <= st->nrec; ++r)
        if (!del[r]) {
            lay.starts.push_back(st->index[r - 1]);
            last = st->index[r];
        }
    /* deleted records behind the last live one are cut; those between live ones stay, flagged */
    const uint32_t first = st->index[0];
    // With index 1000, 1100, 1250, 1400, 1500 and records 2 and 4 deleted, starts gets 1000 and
    // 1250 and last ends at 1400. The one block is then 400 bytes from 1000: record 2 is still
    // inside it, record 4 is not.
    if (last > first) lay.blocks.push_back({first, last - first});
    if (lay.starts.empty()) lay.blocks.clear();
    if (!replaceFile(fi, *st, lay, errf)) return 0;
    for (Field &f : st->fields) f.nextWrite = st->nrec + 1;
    publish(fi, *st);
    // By now nrec is the new count. A current record beyond it is pulled back to the append
    // position, which keeps the index lookup below from running past the last offset.
    if (fi->status.rc > st->nrec + 1) fi->status.rc = st->nrec + 1;
    fseek(fi->fp, st->index[fi->status.rc - 1], SEEK_SET);
    return count;
}

// Packs the file: spare index slots, spare cluster space and the gaps left by deleted records go.
// Returns 1 on success and 0 on failure.
int TSreorganizeTbaseFile(FileInfo *fi, ErrorFuncP errf) {
    Info *st = state(fi);
    if (!st || !fi->writable) return 0;
    BorrowedInfo nxh{layoutCopy(*st)};
    Info *nx = nxh.p.get();
    // Four bytes per offset, with one more offset than records for the end: 10 records need 44
    // bytes.
    nx->idxSize = 4 * (st->nrec + 1);
    std::vector<std::vector<unsigned char>> bodies;
    for (size_t i = 0; i < st->fields.size(); ++i) {
        Field &f = st->fields[i];
        Field &c = nx->fields[i];
        if (!(f.flags & FF_CLUSTER) || !f.alloc) {
            c.alloc = 0;
            continue;
        }
        // Spare space is given up in whole multiples of four, so the result never falls below
        // used. With alloc 400 and used 130 the spare 270 is cut by 268, leaving 132.
        c.alloc = f.alloc - ((f.alloc - f.used) & ~3u);
        bodies.emplace_back();
        if (!clusterBytes(fi, *st, f, bodies.back(), errf)) return 0;
    }
    Layout lay{nx, std::move(bodies), {}, {}};
    for (unsigned long r = 1; r <= st->nrec; ++r) {
        const long len = TSgetTotalRecordLength(fi, r);
        if (len < 0) return TSerror(errf, 29, 0L, static_cast<long>(r)), 0;
        lay.starts.push_back(st->index[r - 1]);
        // One block per record, in contrast to the single span used when deleting, so bytes
        // between live records are not copied. If record 1 is 100 bytes long at 1000 and record 2
        // starts at 1250, the 150 bytes between them disappear.
        lay.blocks.push_back({st->index[r - 1], static_cast<uint32_t>(len)});
    }
    if (!replaceFile(fi, *st, lay, errf)) return 0;
    fi->writehint.sizehint = st->capacity();
    for (Field &f : st->fields) f.nextWrite = st->nrec + 1;
    publish(fi, *st);
    if (fi->status.rc > st->nrec + 1) fi->status.rc = st->nrec + 1;
    fseek(fi->fp, st->index[fi->status.rc - 1], SEEK_SET);
    return 1;
}

}  // extern "C"
