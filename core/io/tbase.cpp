/* The structure-database (tbase) file: format functions of its slot in the format table, header
 * upkeep and the random access to one field of one record.
 *
 * Safety of the file: records and cluster items are appended behind what the header describes and
 * become part of the file only when the header is patched (cluster table first, then the index, the
 * record count last), so an interrupted append leaves the file as it was. Every change of layout
 * (index, attribute or cluster growth, deletion, reorganisation, field-set changes) writes the new
 * file beside the old one and renames it over the old one only when it is complete. */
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
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/tbaseinternal.h"
#include "io/tsbinrec.h"
#include "io/tssmiles.h"
#include "io/tstext.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "objects/tsutil.h"
#include "props/tsvalue.h"

using namespace tbase;

namespace tbase {

// Each field hands back its reference on the property definition here, so a state whose field
// definitions are only borrowed must have its ps pointers cleared before it dies (see
// BorrowedInfo).
Info::~Info() {
    for (Field &f : fields) freeField(f);
    dropPrivate(*this);
}

// The mapping and the private descriptor belong together: both refer to the file as it was when
// opened by name. After a rename over that name they would still show the old file, so replaceFile
// calls this before the state goes on. Calling it twice does no harm, since both are reset.
void dropPrivate(Info &st) {
    if (st.map) munmap(const_cast<unsigned char *>(st.map), st.maplen);
    st.map = nullptr;
    st.maplen = 0;
    if (st.privfd >= 0) close(st.privfd);
    st.privfd = -1;
}

// Gives a pointer into the shared mapping, or null when the range cannot be mapped; callers then
// fall back to preadAll. A range beyond the current mapping may only mean that the file has grown,
// so the size is checked again and the whole file mapped anew. A remap ends the life of pointers
// returned earlier, so use each one before asking for the next.
const unsigned char *view(FileInfo *fi, Info *st, uint64_t off, size_t n, ErrorFuncP errf) {
    if (off + n <= st->maplen) return st->map + off;
    // Files on a remote file system are not mapped here; the null result sends the caller to
    // positioned reads.
    if (fi->flags & FILEFLAG_REMOTEFS) return nullptr;
    const int fd = privateFd(fi, st, errf);
    struct stat sb {};
    if (fd < 0 || fstat(fd, &sb) != 0 || off + n > static_cast<uint64_t>(sb.st_size)) return nullptr;
    if (st->map) munmap(const_cast<unsigned char *>(st->map), st->maplen);
    st->map = nullptr;
    st->maplen = 0;
    void *m = mmap(nullptr, static_cast<size_t>(sb.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) return nullptr;
    st->map = static_cast<const unsigned char *>(m);
    st->maplen = static_cast<size_t>(sb.st_size);
    return st->map + off;
}

// Drops the field's reference and cluster buffer. The pointer is cleared as well, so a second
// call, for instance from the destructor after readHeader, does not count down twice.
void freeField(Field &f) {
    if (f.ps && f.ps->prefcount > 0) --f.ps->prefcount;
    f.ps = nullptr;
    f.buf.clear();
    f.buf.shrink_to_fit();
    f.loaded = false;
}

// The format is checked before the cast because auxdata holds another type for other file formats.
// Entry points below turn the null result into 0 or -1.
Info *state(FileInfo *fi) {
    return fi && fi->fmt == FILE_TBASE ? static_cast<Info *>(fi->auxdata) : nullptr;
}

namespace {

/* Repeats a positioned transfer until all n bytes moved; false on an error or the end of the file. */
template <typename Byte, typename Op>
bool transferAll(Op op, int fd, Byte *p, size_t n, off_t off) {
    // pread and pwrite may move fewer bytes than asked for, so pointer, rest and offset advance
    // together until nothing is left. A call broken off by a signal is repeated; a return of 0,
    // such as the end of the file, counts as failure.
    while (n > 0) {
        ssize_t r = op(fd, p, n, off);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        off += r;
    }
    return true;
}

}  // namespace

bool preadAll(int fd, void *buf, size_t n, off_t off) { return transferAll(pread, fd, static_cast<char *>(buf), n, off); }

bool pwriteAll(int fd, const void *buf, size_t n, off_t off) {
    return transferAll(pwrite, fd, static_cast<const char *>(buf), n, off);
}

// Opens a read-only descriptor on first use and keeps it in the state until dropPrivate. Because
// it has its own open file description, reads through it leave the position of the stream alone. A
// file without a name cannot be opened this way and yields -1 with an error.
int privateFd(FileInfo *fi, Info *st, ErrorFuncP errf) {
    if (st->privfd >= 0) return st->privfd;
    if (fi->name) st->privfd = open(fi->name, O_RDONLY | O_CLOEXEC);
    if (st->privfd < 0) TSerror(errf, 199);
    return st->privfd;
}

namespace {

// Numbers in the file are big-endian on every machine; get32 is the reverse.
void put32(std::vector<unsigned char> &out, uint32_t v) {
    const uint32_t be = htonl(v);
    const auto *b = reinterpret_cast<const unsigned char *>(&be);
    out.insert(out.end(), b, b + 4);
}

// The copy through memcpy is needed because p may point to any byte, for example into a directory
// where the words start at odd offsets.
uint32_t get32(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return ntohl(v);
}

void damaged(FileInfo *fi, ErrorFuncP errf, const char *what) {
    TScustomError(errf, ERRLEV_FATAL, "Damaged structure-database file %s: %s", fi->name ? fi->name : "", what);
}

bool isStreamRead(const FileInfo *fi) { return fi->gzfile || (fi->flags & FILEFLAG_COMPRESSED); }

/* Value type of a field's definition, or -1. */
int valueType(const Field &f) { return f.ps ? static_cast<int>(f.ps->pvtype) : -1; }

bool ensProperty(const Field &f) { return f.ps && f.ps->pattach == P_ENS; }

int width(const Field &f) { return f.ps && f.ps->pwidth > 0 ? f.ps->pwidth : 1; }

}  // namespace

// Works out how the items of each field are laid out in a cluster. Fixed fields get slots of one
// width, so the position of a record can be computed; the others carry a length word and must be
// walked. For variable fields itemlen is only an estimate used by initialAllocation. Run it again
// whenever fields or definitions change.
void deriveItemLengths(Info &st) {
    for (Field &f : st.fields) {
        const int t = valueType(f);
        f.fixed = false;
        f.boolonly = false;
        if (t < 0) {
            f.itemlen = 8;
            continue;
        }
        switch (t) {
        case P_BOOL: case P_BYTE: case P_SHORT: case P_INT: case P_FLOAT: case P_BIT: f.itemlen = 4; break;
        case P_STRING: f.itemlen = 20; break;
        case P_IDX: f.itemlen = 16; break;
        case P_BVEC: f.itemlen = 64; break;
        case P_SVEC: f.itemlen = 10; break;
        case P_ZVEC: f.itemlen = 80; break;
        default: f.itemlen = 8;
        }
        // Only a single value on the ensemble can have a slot of constant width. Strings, vectors,
        // and values on other objects, whose number differs from record to record, stay variable.
        if (ensProperty(f) && width(f) == 1) {
            switch (t) {
            case P_BOOL: case P_BYTE: case P_SHORT: case P_INT: case P_UINT8: case P_FLOAT: case P_DOUBLE:
            case P_IDX: case P_BIT: case P_IPAIR: case P_FPAIR: f.fixed = true; break;
            default: break;
            }
        }
        // A lone boolean needs no data bytes: its value travels as VF_TRUE in the flag byte, so an
        // item is one byte long.
        f.boolonly = f.fixed && t == P_BOOL;
    }
}

// Bytes reserved for a new cluster: one flag byte per item, the data, and four more for the length
// word of a variable item. A string field, with itemlen 20, gets 25 bytes per record, so a
// capacity of 1000 reserves 25000. writeClusterItem enlarges the cluster if that proves too small.
uint32_t initialAllocation(const Info &st, const Field &f) {
    const uint32_t cap = st.capacity() ? st.capacity() : kDefaultCapacity;
    const uint32_t item = f.boolonly ? 1 : static_cast<uint32_t>(f.itemlen) + 1 + (f.fixed ? 0 : 4);
    return item * cap;
}

// Adds a field at the end of the list and takes a reference on its definition, which freeField
// gives back. With strict set, a name that cannot be resolved is refused and the list stays
// unchanged; without it the field is kept as KIND_UNKNOWN, so that the fields behind it keep their
// positions in directory and cluster table.
bool appendField(Info &st, const std::string &name, unsigned long flags, const std::string &extra, bool strict) {
    Field f;
    f.name = name;
    f.flags = flags;
    f.extra = extra;
    if (name == "structure") {
        f.kind = KIND_STRUCTURE;
    } else if (name == "reaction") {
        f.kind = KIND_REACTION;
    } else if (TSlooksLikeProperty(name.c_str())) {
        f.ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 1);
        if (!f.ps && strict) return false;
        f.kind = f.ps ? KIND_PROP : KIND_UNKNOWN;
        if (f.ps) ++f.ps->prefcount;
    } else {
        if (strict) return false;
        f.kind = KIND_UNKNOWN;
    }
    st.fields.push_back(std::move(f));
    return true;
}

namespace {

/* A definition from a PROP entry: the live definition of that name stays when there is one. */
bool adoptPropEntry(FileInfo *fi, const char *text, ErrorFuncP errf) {
    // The parser wants a stream, so the entry text is wrapped in one. fmemopen opens it for
    // reading only, which is why the const cast does not lead to a write.
    FILE *fp = fmemopen(const_cast<char *>(text), strlen(text), "r");
    if (!fp) return TSerror(errf, 1), false;
    PropStaticP ps = TSadoptFileDefinition(fp, fi->name, nullptr, nullptr, errf);
    fclose(fp);
    return ps != nullptr;
}

std::string fieldEntry(const Field &f) {
    char head[64];
    snprintf(head, sizeof head, "\t%d\t%lu\t", f.kind, f.flags);
    return "FIELD\t" + f.name + head + f.extra + "\n";
}

}  // namespace

// Makes the attribute text from the fields: entries closed by a NUL byte. The PROP entry of a
// definition comes before the FIELD entry that uses it, since readHeader works through the text in
// order and looks the property up as soon as it meets the field.
bool buildAttributes(Info &st, ErrorFuncP errf) {
    std::string text;
    for (const Field &f : st.fields) {
        if (f.ps && (!f.ps->pbuiltin || f.ps->pid == 208)) {
            char *mem = nullptr;
            size_t len = 0;
            FILE *fp = open_memstream(&mem, &len);
            if (!fp) return TSerror(errf, 1), false;
            TSwritePropdef(f.ps, fp, 1);
            // open_memstream sets mem and len to their final values on close or flush, so the
            // buffer may be used only after this line.
            fclose(fp);
            text += "PROP\t";
            text.append(mem, len);
            text.push_back('\0');
            free(mem);
        }
        text += fieldEntry(f);
        text.push_back('\0');
    }
    st.attrText = std::move(text);
    return true;
}

// Builds the header up to the end of the cluster table: 8 magic bytes, four words (version at byte
// 8, record count at 12, attribute size at 16, index size at 20), the padded attribute area, the
// index area, and two words per field. The order must match readHeader and the offsets patchHeader
// writes to.
std::vector<unsigned char> headerBytes(const Info &st) {
    std::vector<unsigned char> out(kMagic, kMagic + 8);
    put32(out, static_cast<uint32_t>(st.version));
    put32(out, st.nrec);
    put32(out, st.attrSize);
    put32(out, st.idxSize);
    out.insert(out.end(), st.attrText.begin(), st.attrText.end());
    out.resize(kHeaderWords + st.attrSize, 0);
    const uint32_t cap = st.capacity();
    // An index for nrec records has nrec + 1 entries, the last being the end of the last record.
    // The rest of the area is filled with zeros up to its capacity.
    for (uint32_t i = 0; i < cap; ++i) put32(out, i <= st.nrec && i < st.index.size() ? st.index[i] : 0);
    for (const Field &f : st.fields) {
        put32(out, f.alloc);
        put32(out, f.used);
    }
    return out;
}

void closeClusterBuffers(Info &st) {
    for (Field &f : st.fields) {
        f.buf.clear();
        f.buf.shrink_to_fit();
        f.loaded = false;
        // The cursor names the record whose item comes next and its offset, so its start value is
        // record 1 at offset 0. A lastRec of 0 matches no record, as records count from 1.
        f.cursor = 0;
        f.cursorRec = 1;
        f.lastRec = 0;
    }
}

// Copies out the used part of a cluster, from the loaded buffer if there is one and otherwise from
// the file. An empty cluster succeeds without a read.
bool clusterBytes(FileInfo *fi, Info &st, Field &f, std::vector<unsigned char> &out, ErrorFuncP errf) {
    if (f.loaded) {
        out = f.buf;
        return true;
    }
    out.assign(f.used, 0);
    const int fd = privateFd(fi, &st, errf);
    return f.used == 0 || (fd >= 0 && preadAll(fd, out.data(), f.used, f.body));
}

// Passes the layout on to the general file structure: the record positions and a list of field
// names. A field with flags becomes a braced pair, for example {E_NAME chop|usedefault}. It must
// run after a change of records or fields that other code should see, as moving the file does.
void publish(FileInfo *fi, Info &st) {
    TStransferIndexInfo(fi);
    std::string names;
    for (const Field &f : st.fields) {
        if (!names.empty()) names.push_back(' ');
        if (f.flags) {
            char buf[512];
            std::string words;
            /* the first synonym of each flag */
            for (int bit = 0; bit < 13; ++bit) {
                if (!(f.flags & (1ul << bit))) continue;
                char w[64];
                // The word list starts with none, which stands for no flag, so bit 0 takes the
                // word at place 1.
                encode_enum(w, sizeof w, bit + 1, "none:nocase:chop:nospace:nominus:tcl:usedefault:cluster:unique:"
                                                  "notnull:unspecified:nocopy:norecall:compress", nullptr);
                if (!words.empty()) words.push_back('|');
                words += w;
            }
            snprintf(buf, sizeof buf, "{%s %s}", f.name.c_str(), words.c_str());
            names += buf;
        } else {
            names += f.name;
        }
    }
    free(fi->fieldnames);
    fi->fieldnames = strdup(names.c_str());
}

/* ---- Reading the header ---- */

int readHeader(FileInfo *fi, Info &st, ErrorFuncP errf) {
    for (Field &f : st.fields) freeField(f);
    st.fields.clear();
    st.nrec = st.attrSize = st.idxSize = 0;
    st.attrText.clear();
    st.index.clear();
    if (isStreamRead(fi) || !TSfileIsPositionable(fi)) {
        TScustomError(errf, ERRLEV_FATAL, "Structure-database file %s must be a plain file", fi->name ? fi->name : "");
        return 0;
    }
    // The reads below go to the descriptor and bypass the stream, so data still in the stream's
    // buffer has to reach the file first.
    fflush(fi->fp);
    const int fd = fileno(fi->fp);
    struct stat sb {};
    if (fstat(fd, &sb) != 0) return TSerror(errf, 3, fi->name ? fi->name : "", errno), 0;
    const uint64_t size = static_cast<uint64_t>(sb.st_size);
    unsigned char head[kHeaderWords];
    if (size < kHeaderWords || !preadAll(fd, head, kHeaderWords, 0)) return damaged(fi, errf, "short header"), 0;
    // Only the first six magic bytes are compared, as in TScheckTbaseFile.
    if (memcmp(head, kMagic, 6) != 0) return damaged(fi, errf, "no tbase magic"), 0;
    st.version = static_cast<int>(get32(head + 8));
    st.nrec = get32(head + 12);
    st.attrSize = get32(head + 16);
    st.idxSize = get32(head + 20);
    char vbuf[16];
    snprintf(vbuf, sizeof vbuf, "%d", st.version);
    free(fi->version);
    fi->version = strdup(vbuf);
    if (static_cast<uint64_t>(kHeaderWords) + st.attrSize + st.idxSize > size)
        return damaged(fi, errf, "areas beyond the end of the file"), 0;
    // The index needs one entry more than there are records, so an area of 400 bytes holds at most
    // 99 records.
    if (static_cast<uint64_t>(st.nrec) + 1 > st.idxSize / 4) return damaged(fi, errf, "record count beyond the index"), 0;
    std::string area(st.attrSize, '\0');
    if (st.attrSize && !preadAll(fd, area.data(), st.attrSize, kHeaderWords)) return damaged(fi, errf, "short attributes"), 0;
    /* the entries, up to the first empty one */
    size_t pos = 0;
    while (pos < area.size() && area[pos]) {
        size_t end = area.find('\0', pos);
        if (end == std::string::npos) end = area.size();
        const std::string entry = area.substr(pos, end - pos);
        pos = end + 1;
        if (entry.compare(0, 5, "PROP\t") == 0) {
            // The result is not needed here: if the definition could not be adopted, the field
            // that names it simply finds none and becomes KIND_UNKNOWN.
            adoptPropEntry(fi, entry.c_str() + 5, errf);
        } else if (entry.compare(0, 6, "FIELD\t") == 0) {
            const size_t tab = entry.find('\t', 6);
            const std::string name = entry.substr(6, tab == std::string::npos ? std::string::npos : tab - 6);
            int kind = KIND_UNKNOWN;
            unsigned long flags = 0;
            std::string extra;
            if (tab != std::string::npos) {
                // The text from the first tab reads as kind, flags and extra with tabs between
                // them. sscanf skips the tabs before the two numbers; extra may hold any text, so
                // it is cut out by position, after the third tab.
                sscanf(entry.c_str() + tab, "%d%lu", &kind, &flags);
                const size_t t2 = entry.find('\t', tab + 1), t3 = t2 == std::string::npos ? t2 : entry.find('\t', t2 + 1);
                if (t3 != std::string::npos) {
                    extra = entry.substr(t3 + 1);
                    if (!extra.empty() && extra.back() == '\n') extra.pop_back();
                }
            }
            appendField(st, name, flags, extra, false);
            Field &f = st.fields.back();
            // The stored kind differs from the one the name gives here, for instance because a
            // property is not known. The field stays in the list as unknown, since its slot is
            // still in every directory, and gives back the reference appendField took.
            if (f.kind != kind) {
                if (f.ps && f.ps->prefcount > 0) --f.ps->prefcount;
                f.ps = nullptr;
                f.kind = KIND_UNKNOWN;
            }
        }
    }
    // The minimum matters when the last entry fills the area without a closing NUL: pos is then
    // one past the size.
    st.attrText = area.substr(0, std::min(pos, area.size()));
    st.storedFields = static_cast<int>(st.fields.size());
    std::vector<unsigned char> idx(4 * (static_cast<size_t>(st.nrec) + 1));
    if (!preadAll(fd, idx.data(), idx.size(), st.idxOffset())) return damaged(fi, errf, "short index"), 0;
    st.index.resize(st.nrec + 1);
    for (uint32_t i = 0; i <= st.nrec; ++i) st.index[i] = get32(idx.data() + 4 * i);
    const size_t nf = st.fields.size();
    std::vector<unsigned char> table(8 * nf);
    if (nf && (st.clusterOffset() + table.size() > size || !preadAll(fd, table.data(), table.size(), st.clusterOffset())))
        return damaged(fi, errf, "short cluster table"), 0;
    uint64_t body = static_cast<uint64_t>(st.clusterOffset()) + 8 * nf;
    for (size_t i = 0; i < nf; ++i) {
        Field &f = st.fields[i];
        // Bodies are not listed with an offset. They lie one after the other behind the table in
        // field order, so each offset follows from the allocations before it, and a field with
        // allocation 0 takes no space.
        f.alloc = f.prevalloc = get32(table.data() + 8 * i);
        f.used = get32(table.data() + 8 * i + 4);
        // The next item to be appended belongs to the record behind the last one, and goes to the
        // end of the used bytes.
        f.nextWrite = st.nrec + 1;
        if (f.alloc) {
            if (f.used > f.alloc) return damaged(fi, errf, "cluster beyond its allocation"), 0;
            f.body = static_cast<uint32_t>(body);
            body += f.alloc;
        }
    }
    if (body > size) return damaged(fi, errf, "clusters beyond the end of the file"), 0;
    if (st.index[0] < body) return damaged(fi, errf, "records inside the header"), 0;
    // Each record is at least as long as its directory, so the starts must rise by that much or
    // more. This also covers the last record, whose end is the extra entry.
    for (uint32_t i = 0; i < st.nrec; ++i)
        if (st.index[i + 1] < st.index[i] + st.dirLength()) return damaged(fi, errf, "index out of order"), 0;
    if (st.index[st.nrec] > size) return damaged(fi, errf, "records beyond the end of the file"), 0;
    deriveItemLengths(st);
    // The general reader may have buffered bytes while it detected the format; the position is set
    // anew by the caller.
    TSflushReadAheadBuffer(fi);
    return 1;
}

/* ---- Moving the file to a new layout ---- */

bool reattach(FileInfo *fi, ErrorFuncP errf) {
    const int fresh = open(fi->name, O_RDWR | O_CLOEXEC);
    if (fresh < 0) return TSerror(errf, 2, fi->name, "update"), false;
    // Pending output belongs to the old file and must leave the buffer before the descriptor
    // changes its target.
    fflush(fi->fp);
    const int fd = fileno(fi->fp);
    const bool ok = dup2(fresh, fd) >= 0;
    close(fresh);
    if (!ok) return TSerror(errf, 2, fi->name, "update"), false;
    // The record lock was held on the old file, so it is requested again for the new one.
    if (fi->writable && (filetab[fi->fmt].flags & FFLAG_WRITELOCK)) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fcntl(fd, F_SETLK, &fl);
    }
    fseek(fi->fp, 0, SEEK_END);
    return true;
}

// Writes the planned layout to a new file and renames it over the old one. The plan has one body
// for each field with an allocation, in field order, blocks as offset and length in the old file,
// and the old record starts. Starts and blocks must both rise, as they are matched in one pass.
// Until the rename succeeds, st and the file under the old name stay unchanged.
bool replaceFile(FileInfo *fi, Info &st, Layout &lay, ErrorFuncP errf) {
    Info &nx = *lay.next;
    TSunmapFile(fi);
    fflush(fi->fp);
    const int oldfd = fileno(fi->fp);
    /* the new offsets */
    uint32_t body = nx.clusterOffset() + 8 * static_cast<uint32_t>(nx.fields.size());
    size_t b = 0;
    for (Field &f : nx.fields) {
        if (!f.alloc) continue;
        f.body = body;
        // A body that is missing or larger than its allocation means that the plan does not fit
        // the fields.
        if (b >= lay.bodies.size() || lay.bodies[b].size() > f.alloc) return damaged(fi, errf, "cluster layout"), false;
        // Used is taken from the planned body rather than from the old field, so a caller can
        // shorten or replace a cluster just by changing its bytes.
        f.used = static_cast<uint32_t>(lay.bodies[b].size());
        body += f.alloc;
        ++b;
    }
    const uint32_t data = body;
    /* blocks go one after the other from the data offset; record starts follow their block */
    std::vector<uint32_t> blockAt(lay.blocks.size());
    uint32_t at = data;
    for (size_t i = 0; i < lay.blocks.size(); ++i) {
        blockAt[i] = at;
        at += lay.blocks[i].second;
    }
    nx.nrec = static_cast<uint32_t>(lay.starts.size());
    // All entries start out as the end offset; the loop overwrites all but the last, which must
    // keep that value.
    nx.index.assign(nx.nrec + 1, at);
    size_t k = 0;
    for (size_t i = 0; i < lay.starts.size(); ++i) {
        while (k < lay.blocks.size() && lay.starts[i] >= lay.blocks[k].first + lay.blocks[k].second) ++k;
        if (k == lay.blocks.size() || lay.starts[i] < lay.blocks[k].first) return damaged(fi, errf, "record layout"), false;
        // A record keeps its distance from the start of its block. With data at 800 and old blocks
        // (1000, 200) and (1500, 100), the blocks go to 800 and 1000; a record at 1550 lands at
        // 1000 + 50 = 1050, and the end entry is 1100.
        nx.index[i] = blockAt[k] + (lay.starts[i] - lay.blocks[k].first);
    }
    if (static_cast<uint64_t>(nx.nrec) + 1 > nx.capacity()) return damaged(fi, errf, "index layout"), false;

    const std::string name = fi->name;
    const size_t slash = name.rfind('/');
    // The temporary file is put into the directory of the target because rename works only within
    // one file system.
    std::string tmpl = (slash == std::string::npos ? std::string("./") : name.substr(0, slash + 1)) + "." +
                       (slash == std::string::npos ? name : name.substr(slash + 1)) + ".XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return TSerror(errf, 2, tmpl.c_str(), "writing"), false;
    // Closes the descriptor on every way out, and removes the temporary file unless the rename has
    // placed it.
    struct Aside {
        std::string path;
        int fd;
        bool placed = false;
        ~Aside() {
            if (fd >= 0) close(fd);
            if (!placed) unlink(path.c_str());
        }
    } aside{tmpl, fd};
    struct stat sb {};
    // mkstemp creates the file for its owner only, so the permissions of the old file are carried
    // over.
    if (fstat(oldfd, &sb) == 0) fchmod(fd, sb.st_mode & 07777);
    bool ok = true;
    std::vector<unsigned char> head = headerBytes(nx);
    ok = pwriteAll(fd, head.data(), head.size(), 0);
    b = 0;
    for (Field &f : nx.fields) {
        // The body counter moves only for fields with an allocation, the same rule by which the
        // bodies were collected.
        if (!ok || !f.alloc) continue;
        std::vector<unsigned char> &bytes = lay.bodies[b++];
        // The unused rest of the allocation is written as zeros, so the file has its full layout.
        bytes.resize(f.alloc, 0);
        ok = pwriteAll(fd, bytes.data(), bytes.size(), f.body);
    }
    std::vector<unsigned char> buf(1 << 16);
    for (size_t i = 0; ok && i < lay.blocks.size(); ++i) {
        uint32_t from = lay.blocks[i].first, n = lay.blocks[i].second, to = blockAt[i];
        while (ok && n > 0) {
            const uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(buf.size()));
            // Copies in pieces of at most 64 KB, so the size of the records region does not matter
            // for memory.
            ok = preadAll(oldfd, buf.data(), k, from) && pwriteAll(fd, buf.data(), k, to);
            from += k;
            to += k;
            n -= k;
        }
    }
    // The contents must be on the disk before the rename makes them the file; otherwise a crash
    // could leave the name on a file that is not complete.
    if (ok) ok = ftruncate(fd, at) == 0 && fsync(fd) == 0;
    if (!ok) {
        TScustomError(errf, ERRLEV_FATAL, "Cannot write %s: %s", tmpl.c_str(), strerror(errno ? errno : EIO));
        return false;
    }
    if (rename(tmpl.c_str(), name.c_str()) != 0) {
        TScustomError(errf, ERRLEV_FATAL, "Cannot replace file %s: %s", name.c_str(), strerror(errno));
        return false;
    }
    aside.placed = true;
    if (!reattach(fi, errf)) return false;
    // Mapping and private descriptor still refer to the replaced file; the next read opens the new
    // one by name.
    dropPrivate(st);
    /* the new state takes over; the fields' definitions move along */
    for (Field &f : st.fields) f.ps = nullptr;
    st.fields.swap(nx.fields);
    st.nrec = nx.nrec;
    st.attrSize = nx.attrSize;
    st.attrText = nx.attrText;
    st.idxSize = nx.idxSize;
    st.index = nx.index;
    for (Field &f : st.fields) {
        // Offsets have changed, so buffers and cursors start afresh and are filled again on
        // demand.
        f.prevalloc = f.alloc;
        f.buf.clear();
        f.loaded = false;
        f.cursor = 0;
        f.cursorRec = 1;
        f.lastRec = 0;
    }
    return true;
}

}  // namespace tbase

namespace tbase {

/* A copy of the state's layout part that a move may change (fields keep their definitions in the
 * original until the move succeeds). */
std::unique_ptr<Info> layoutCopy(const Info &st) {
    auto nx = std::make_unique<Info>();
    nx->version = st.version;
    nx->nrec = st.nrec;
    nx->attrSize = st.attrSize;
    nx->attrText = st.attrText;
    nx->idxSize = st.idxSize;
    nx->index = st.index;
    // The cluster buffer, the cursors and the body offset are left out: replaceFile or writeHeader
    // works out the offsets, and buffers are loaded again when needed.
    for (const Field &f : st.fields) {
        Field c;
        c.kind = f.kind;
        c.ps = f.ps; /* borrowed: no reference taken, cleared before the copy dies */
        c.name = f.name;
        c.flags = f.flags;
        c.extra = f.extra;
        c.update = f.update;
        c.fixed = f.fixed;
        c.boolonly = f.boolonly;
        c.itemlen = f.itemlen;
        c.used = f.used;
        c.alloc = f.alloc;
        c.prevalloc = f.prevalloc;
        c.nextWrite = f.nextWrite;
        nx->fields.push_back(std::move(c));
    }
    return nx;
}

// Runs before the owned state is destroyed. With the pointers cleared, the destructor of Info
// finds no reference to give back, whether or not the move took place.
BorrowedInfo::~BorrowedInfo() {
    if (p)
        for (Field &f : p->fields) f.ps = nullptr;
}

}  // namespace tbase

namespace {

/* Writes the planned layout nx with the records region moved as one block (gaps of deleted records
 * between live ones included). */
bool moveRegion(FileInfo *fi, Info &st, Info &nx, std::vector<std::vector<unsigned char>> bodies, ErrorFuncP errf) {
    Layout lay{&nx, std::move(bodies), {}, {}};
    // Without records there is no first entry to start from, so the region begins at the data
    // offset.
    const uint32_t first = st.nrec ? st.index[0] : st.dataOffset();
    const uint32_t end = st.index[st.nrec];
    if (end > first) lay.blocks.push_back({first, end - first});
    lay.starts.assign(st.index.begin(), st.index.begin() + st.nrec);
    return replaceFile(fi, st, lay, errf);
}

/* The used bytes of every clustered field, in field order. */
bool allBodies(FileInfo *fi, Info &st, std::vector<std::vector<unsigned char>> &out, ErrorFuncP errf) {
    for (Field &f : st.fields) {
        // Skipping fields without an allocation gives the list the shape that replaceFile expects,
        // one body per clustered field.
        if (!f.alloc) continue;
        out.emplace_back();
        if (!clusterBytes(fi, st, f, out.back(), errf)) return false;
    }
    return true;
}

}  // namespace

namespace tbase {

/* Writes the header of the state. rebuild: the attribute text is made again; grow: the index area
 * grows to hold the records. A layout that changes size moves the file aside (replaceFile); an
 * unchanged one is written in place. */
int writeHeader(FileInfo *fi, Info &st, int rebuild, int grow, ErrorFuncP errf) {
    // Without rebuild the text that was read from the file is written back as it is, including
    // entries for unknown fields.
    if (rebuild && !buildAttributes(st, errf)) return 0;
    BorrowedInfo nxh{layoutCopy(st)};
    Info &nx = *nxh.p;
    const uint32_t used = static_cast<uint32_t>(nx.attrText.size());
    // A new area gets up to 512 spare bytes, rounded down to a multiple of 4: 301 used bytes give
    // 813, cut to 812. An area that is still large enough keeps its size, which lets the header be
    // rewritten in place.
    if (nx.attrSize == 0 || used > nx.attrSize) nx.attrSize = (used + 512) & ~3u;
    // Capacity counts index entries, one more than the records it can serve. When growing it is
    // multiplied by 4: a full index of 1000 entries that needs 1001 becomes 4000, so moves of the
    // whole file stay rare.
    uint32_t cap = nx.capacity();
    WriteHint &wh = fi->writehint;
    if (cap == 0) {
        cap = wh.sizehint ? wh.sizehint : kDefaultCapacity;
    } else if (grow && cap < nx.nrec + 1) {
        while (cap < nx.nrec + 1) cap *= 4;
    } else if (wh.sizehint && wh.sizehint != cap) {
        // A size hint can also shrink the index, but not below what the present records need.
        cap = std::max<uint32_t>(wh.sizehint, nx.nrec + 1);
    }
    if (cap < nx.nrec + 1) cap = nx.nrec + 1;
    nx.idxSize = 4 * cap;
    // The hint is set to the chosen capacity so that a later call does not take an old hint for a
    // wish to resize.
    wh.sizehint = cap;
    // Must come before the allocations, since initialAllocation reads itemlen, fixed and boolonly.
    deriveItemLengths(nx);
    for (Field &f : nx.fields) {
        /* a field that lost its cluster flag drops its body; a new clustered field gets one */
        if (!(f.flags & FF_CLUSTER)) f.alloc = 0;
        else if (!f.alloc) f.alloc = initialAllocation(nx, f);
    }
    // If no area changes its size, every offset behind the header is still right and only the
    // header bytes have to be written.
    bool same = nx.attrSize == st.attrSize && nx.idxSize == st.idxSize;
    for (size_t i = 0; i < nx.fields.size(); ++i) same = same && nx.fields[i].alloc == st.fields[i].alloc;
    fflush(fi->fp);
    const int fd = fileno(fi->fp);
    if (same) {
        std::vector<unsigned char> head = headerBytes(nx);
        if (!pwriteAll(fd, head.data(), head.size(), 0)) return TSerror(errf, 39, fi->status.lc, static_cast<long>(fi->status.rc)), 0;
        st.attrText = nx.attrText;
        return 1;
    }
    // The clusters are read in the old field layout and then matched to the new one below, because
    // the set of fields with an allocation may differ.
    std::vector<std::vector<unsigned char>> bodies;
    if (!allBodies(fi, st, bodies, errf)) return 0;
    /* bodies of fields that gained an allocation start empty */
    std::vector<std::vector<unsigned char>> planned;
    size_t b = 0;
    for (size_t i = 0; i < nx.fields.size(); ++i) {
        // The counter b runs over fields that had a body, whether or not they keep it. So a
        // dropped body is used up and left out, and a field that gains one gets an empty entry.
        const bool had = st.fields[i].alloc > 0;
        std::vector<unsigned char> v;
        if (had) v = std::move(bodies[b++]);
        if (nx.fields[i].alloc) planned.push_back(std::move(v));
    }
    const bool empty = st.nrec == 0;
    if (empty && planned.size() == static_cast<size_t>(std::count_if(planned.begin(), planned.end(),
                                                                     [](const auto &v) { return v.empty(); }))) {
        /* nothing to lose: the header is laid out in place */
        uint32_t body = nx.clusterOffset() + 8 * static_cast<uint32_t>(nx.fields.size());
        for (Field &f : nx.fields) {
            f.used = 0;
            f.body = f.alloc ? body : 0;
            body += f.alloc;
        }
        // With no records the single index entry is the end of the header, which is also where the
        // first record will be written.
        nx.index.assign(1, body);
        std::vector<unsigned char> head = headerBytes(nx);
        // Extends the bytes with zeros over all cluster areas; the ftruncate after it removes
        // whatever lay beyond.
        head.resize(body, 0);
        if (!pwriteAll(fd, head.data(), head.size(), 0) || ftruncate(fd, body) != 0)
            return TSerror(errf, 39, fi->status.lc, static_cast<long>(fi->status.rc)), 0;
        // Same handover of references as in replaceFile.
        for (Field &f : st.fields) f.ps = nullptr;
        st.fields.swap(nx.fields);
        for (Field &f : st.fields) f.prevalloc = f.alloc;
        st.attrSize = nx.attrSize;
        st.attrText = nx.attrText;
        st.idxSize = nx.idxSize;
        st.index = nx.index;
        st.nrec = 0;
        fseek(fi->fp, body, SEEK_SET);
        return 1;
    }
    if (!moveRegion(fi, st, nx, std::move(planned), errf)) return 0;
    // The records now have other offsets, so the general position table must be filled again.
    publish(fi, st);
    return 1;
}

}  // namespace tbase

/* ---- Encoding a record ---- */

namespace {

// Given to TSupdateTbaseFields by TSinitTbaseFile when a writable file is still empty.
constexpr char kDefaultFields[] =
    "E_HASHY {E_IDENT upper|chop|usedefault} {E_NAME upper|chop|usedefault} E_ELEMENT_COUNT E_SCREEN structure";

// An XDR memory stream over its own buffer. The stream keeps a pointer into mem, so mem must not
// be resized while x is in use. After encoding, pos() is the number of bytes written.
struct XdrBuffer {
    std::vector<char> mem;
    XDR x{};
    explicit XdrBuffer(size_t n, xdr_op op = XDR_ENCODE) : mem(n) { xdrmem_create(&x, mem.data(), static_cast<u_int>(n), op); }
    ~XdrBuffer() { xdr_destroy(&x); }
    u_int pos() { return xdr_getpos(&x); }
};

/* The values of a property field on the ensemble into the buffer; the flag byte is returned through
 * flag. false only when encoding fails. */
bool encodeProperty(FileInfo *fi, Info &st, Field &f, EnsP ep, XDR *x, unsigned char &flag, bool write, ErrorFuncP errf) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    const int got = st.validOnly ? TSneedValidPS(f.ps, ep, nullptr, &pac)
                                 : TSneedPS(f.ps, ep, nullptr, (f.flags & FF_USEDEFAULT) ? 2u : 0u, nullptr, &pac);
    (void)fi;
    // A missing value is not an error: the field is flagged null and leaves no bytes in the
    // buffer.
    if (!got || !pac.ctl) {
        flag = VF_NULL;
        return true;
    }
    const int w = width(f);
    const int t = f.ps->pvtype;
    const bool ens = ensProperty(f);
    ControlP ctl = pac.ctl;
    // One value equal to the property's magic value marks the whole field as unspecified. The
    // values are still written, but TSextractPropValue answers from the flag alone.
    if (f.flags & FF_UNSPECIFIED) {
        PropValue magic = pv_null;
        if (TSpropMagic(&magic, f.ps, nullptr)) {
            for (ChemobjP cp = ctl->first; cp && !(flag & VF_UNSPECIFIED); cp = cp->next) {
                for (int k = 0; k < w; ++k)
                    if (cp->pval && TSvalueCompare(t, &cp->pval[pac.slot + k], &magic, 0, "tbase", nullptr, nullptr) == 0)
                        flag |= VF_UNSPECIFIED;
                if (ens) break;
            }
            TSfreePropValue(&magic, t, nullptr);
        }
    }
    if (f.boolonly) {
        ChemobjP cp = ctl->first;
        if (cp && cp->pval && cp->pval[pac.slot].l) flag |= VF_TRUE;
        return true;
    }
    if (!write) return true;
    // Properties not on the ensemble begin with the number of objects, followed by the values of
    // each object in turn. Three objects of width 2 give the count 3 and six values; decodeValues
    // multiplies the two again.
    if (!ens) {
        long n = static_cast<long>(ctl->n);
        if (!xdr_long(x, &n)) return TSerror(errf, 74, 0L), false;
    }
    for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
        for (int k = 0; k < w; ++k)
            if (!cp->pval || !TSwriteBinPropValue(x, &cp->pval[pac.slot + k], t, errf)) return false;
        if (ens) break;
    }
    return true;
}

// Packs the ensemble into one blob, written as a length word and the bytes. Properties of fields
// marked FF_NOCOPY are put on the negative list, as their values are kept in their own fields;
// TSreadTbaseFile sets them again after decoding.
bool encodeStructure(FileInfo *fi, Info &st, EnsP ep, XDR *x, unsigned long recno, ErrorFuncP errf) {
    std::string neg = fi->writehint.negative_list ? fi->writehint.negative_list : "";
    for (const Field &f : st.fields)
        if (f.kind == KIND_PROP && (f.flags & FF_NOCOPY)) {
            if (!neg.empty()) neg.push_back(' ');
            neg += f.name;
        }
    long len = 0;
    char *blob = TScreateEnsBlob(ep, static_cast<long>(kRecordLimit), static_cast<unsigned>(recno), &len,
                                 fi->writehint.positive_list, neg.empty() ? nullptr : neg.c_str(), BLOBFORMAT_BINARY);
    if (!blob) return TSerror(errf, 74, 0L), false;
    char *p = blob;
    u_int n = static_cast<u_int>(len);
    const bool ok = xdr_bytes(x, &p, &n, static_cast<u_int>(kRecordLimit));
    free(blob);
    if (!ok) TSerror(errf, 74, 0L);
    return ok;
}

/* The byte position of the item of record r in a field's cluster (write side), from the used bytes
 * when the field is variable-size. */
bool clusterPosition(FileInfo *fi, Info &st, Field &f, unsigned long r, uint32_t &pos, ErrorFuncP errf) {
    if (r <= 1) return pos = 0, true;
    // Items of constant width are found by arithmetic: a boolean item is one byte, any other fixed
    // item itemlen + 1. For itemlen 4, record 4 starts at 3 * 5 = 15.
    if (f.boolonly) return pos = static_cast<uint32_t>(r - 1), true;
    if (f.fixed) return pos = static_cast<uint32_t>((r - 1) * (f.itemlen + 1)), true;
    std::vector<unsigned char> bytes;
    if (!clusterBytes(fi, st, f, bytes, errf)) return false;
    uint32_t p = 0;
    // Each variable item is a 4-byte length, a flag byte and the data, so one step is 5 plus the
    // length. The walk stops at the end of the used bytes, which is where a new item would go.
    for (unsigned long k = 1; k < r; ++k) {
        if (p + 5 > bytes.size()) break;
        p += 5 + get32(bytes.data() + p);
    }
    pos = std::min<uint32_t>(p, static_cast<uint32_t>(bytes.size()));
    return true;
}

/* Writes the item of record r of field fx into its cluster, growing the cluster when it is full. */
bool writeClusterItem(FileInfo *fi, Info &st, size_t fx, unsigned long r, unsigned char flag,
                      const char *data, uint32_t len, ErrorFuncP errf) {
    // Builds the item first: length, flag and data for a variable field, flag and a full slot for
    // a fixed one, the flag alone for a boolean. A null in a fixed field still fills its slot with
    // zeros, as the positions of later records are computed from the slot width.
    std::vector<unsigned char> item;
    {
        Field &f = st.fields[fx];
        if (!f.fixed) put32(item, len);
        item.push_back(flag);
        if (f.fixed && !f.boolonly) {
            if ((flag & VF_NULL) || len != static_cast<uint32_t>(f.itemlen)) item.resize(item.size() + f.itemlen, 0);
            else item.insert(item.end(), data, data + len);
        } else if (!f.fixed) {
            item.insert(item.end(), data, data + len);
        }
    }
    // Appending in record order needs no search: the item goes to the end of the used bytes. Any
    // other record has its position worked out.
    uint32_t pos = st.fields[fx].used;
    if (r != st.fields[fx].nextWrite && !clusterPosition(fi, st, st.fields[fx], r, pos, errf)) return false;
    if (pos + item.size() > st.fields[fx].alloc) {
        BorrowedInfo nxh{layoutCopy(st)};
        Info &nx = *nxh.p;
        // Doubles until the item fits: at position 990 of a cluster of 1000 bytes an item of 25
        // needs 1015, so the cluster becomes 2000. At least 1 is needed as a start, since doubling
        // 0 would not end.
        uint32_t alloc = std::max<uint32_t>(st.fields[fx].alloc, 1);
        while (pos + item.size() > alloc) alloc *= 2;
        nx.fields[fx].alloc = alloc;
        std::vector<std::vector<unsigned char>> bodies;
        if (!allBodies(fi, st, bodies, errf)) return false;
        /* the cluster ends where this item goes */
        size_t b = 0;
        for (size_t i = 0; i < fx; ++i) b += st.fields[i].alloc ? 1 : 0;
        bodies[b].resize(pos);
        if (!moveRegion(fi, st, nx, std::move(bodies), errf)) return false;
        publish(fi, st);
    }
    // The reference is taken only now because a growth swaps the field list, and a reference from
    // before would point into the list that was just destroyed. The code above uses the index fx
    // for the same reason.
    Field &f = st.fields[fx];
    fflush(fi->fp);
    if (!pwriteAll(fileno(fi->fp), item.data(), item.size(), f.body + pos))
        return TSerror(errf, 39, fi->status.lc, static_cast<long>(r)), false;
    // The cluster ends behind this item, so writing over an earlier record also drops the items
    // behind it. The table in the file is brought up to date later, by patchHeader or writeHeader.
    f.used = pos + static_cast<uint32_t>(item.size());
    f.nextWrite = r + 1;
    // A loaded buffer would lack the new item; the next read loads the cluster again.
    f.loaded = false;
    f.buf.clear();
    return true;
}

/* Patches record count, the two index entries of the last record and the cluster table in place:
 * the table and the index first, the count last, so an interruption leaves the old header valid. */
bool patchHeader(FileInfo *fi, Info &st) {
    fflush(fi->fp);
    const int fd = fileno(fi->fp);
    std::vector<unsigned char> table;
    for (const Field &f : st.fields) {
        put32(table, f.alloc);
        put32(table, f.used);
    }
    if (!table.empty() && !pwriteAll(fd, table.data(), table.size(), st.clusterOffset())) return false;
    std::vector<unsigned char> entries;
    // After an append of record 5 this writes entries 4 and 5, its start and its end. With no
    // records only entry 0 is written.
    const uint32_t from = st.nrec ? st.nrec - 1 : 0;
    for (uint32_t i = from; i <= st.nrec; ++i) put32(entries, st.index[i]);
    if (!pwriteAll(fd, entries.data(), entries.size(), st.idxOffset() + 4 * from)) return false;
    std::vector<unsigned char> count;
    put32(count, st.nrec);
    return pwriteAll(fd, count.data(), 4, 12);
}

/* A second handle on the file read its own header when it was opened: it keeps that state. */
int keepOwnState(FileInfo *, FileInfo *, ErrorFuncP) { return 1; }

// Stored as the file's free function. The destructor of Info gives back definitions, mapping and
// descriptor.
void freeInfo(FileInfo *fi) {
    delete static_cast<Info *>(fi->auxdata);
    fi->auxdata = nullptr;
}

}  // namespace

extern "C" {

int TScheckTbaseFile(FileInfo *fi) {
    int len = 0;
    const char *line = TSgetFileCheckLine(&len, fi);
    return line && len >= 6 && memcmp(line, kMagic, 6) == 0 ? 1 : 0;
}

// Attaches a state to the file and fills it from the header. An empty writable file first gets a
// header with the default fields, which is then read back like any other. Writable files are left
// positioned behind the last record, others at the first.
int TSinitTbaseFile(FileInfo *fi, ErrorFuncP errf) {
    if (!fi) return 0;
    // Opening may run again on the same file, so an earlier state is released by its own free
    // function.
    if (fi->auxdata && fi->auxdata_free_func) fi->auxdata_free_func(fi);
    auto *st = new Info;
    st->pagesize = sysconf(_SC_PAGESIZE);
    // Keeps the rule that the index has nrec + 1 entries even before a header is read, so that
    // index[nrec] can be used.
    st->index.assign(1, 0);
    fi->auxdata = st;
    fi->auxdata_free_func = freeInfo;
    fi->auxdata_dup_func = keepOwnState;
    struct stat sb {};
    const bool empty = fi->fp && fstat(fileno(fi->fp), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size == 0;
    if (fi->writable && empty) {
        if (!TSupdateTbaseFields(fi, kDefaultFields, errf)) return 0;
    }
    if (!readHeader(fi, *st, errf)) return 0;
    if (fi->writable) {
        /* bytes behind the last record are those of an append that did not finish */
        fflush(fi->fp);
        if (fstat(fileno(fi->fp), &sb) == 0 && sb.st_size > static_cast<off_t>(st->index[st->nrec]))
            if (ftruncate(fileno(fi->fp), st->index[st->nrec]) != 0) return TSerror(errf, 39, 0L, 0L), 0;
        fseek(fi->fp, st->index[st->nrec], SEEK_SET);
    } else {
        fseek(fi->fp, st->index[0], SEEK_SET);
        /* Records and fields of a local file are read through the mapping or the private descriptor;
           the stream only keeps the position, which an unbuffered stream moves without reading. */
        if (fi->fp && !isStreamRead(fi) && fi->fspecial == FSPEC_NORMAL) setvbuf(fi->fp, nullptr, _IONBF, 0);
    }
    publish(fi, *st);
    return 1;
}

// With headerUpdate on, each write has already brought the header up to date. With it off, the
// records appended since then become part of the file only through this call, which also enlarges
// the index if needed.
int TScloseTbaseFile(FileInfo *fi, ErrorFuncP errf, WriteHint *) {
    Info *st = state(fi);
    if (!st) return 0;
    int ok = 1;
    if (!st->headerUpdate && fi->writable) ok = writeHeader(fi, *st, 0, 1, errf);
    freeInfo(fi);
    // The state is gone, so the function must not be called for it again.
    fi->auxdata_free_func = nullptr;
    return ok;
}

// Moves on by one record using the index alone, without reading the record. Copying while skipping
// is not supported and is refused with an error.
int TSskipTbaseFile(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy) {
    Info *st = state(fi);
    if (!st) return 0;
    if (fi->status.rc < fi->nknowpos && fi->status.rc <= st->nrec) {
        if (copy) return TSerror(errf, 193), 0;
        fi->status.rc++;
        fi->status.lc++;
        fi->status.eor = EOR_ENS;
        // The record number counts from 1 and the index from 0, so after the increment this is the
        // start of the new current record, or the end of the data after the last one.
        fseek(fi->fp, st->index[fi->status.rc - 1], SEEK_SET);
        return 1;
    }
    fi->status.eof = 1;
    if (errf && report) TSerror(errf, 26);
    return 0;
}

// Appends one record: cluster items first, then directory and data behind the last record, then
// the index in memory, and finally the header if headerUpdate is on. Without headerUpdate the
// header is left to TScloseTbaseFile. If the current position is on an existing record, the file
// is cut there first.
int TSwriteTbaseFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    Info *st = state(fi);
    if (!st || !fi->fp) return 0;
    if (fi->fspecial != FSPEC_NORMAL || !TSfileIsPositionable(fi) || isStreamRead(fi)) return TSerror(errf, 192), 0;
    EnsP ep = reinterpret_cast<EnsP>(cp);
    if (fi->status.rc <= st->nrec) {
        /* writing over a record drops it and all behind it */
        st->nrec = fi->status.rc ? fi->status.rc - 1 : 0;
        // With 10 records and position 4, three records remain and the index keeps 4 entries. The
        // last one, formerly the start of record 4, is now the end of the data and the place for
        // the new record.
        st->index.resize(st->nrec + 1);
        // No record has number 0, so the next cluster write cannot take the append path and must
        // look up its position.
        for (Field &f : st->fields) f.nextWrite = 0;
        // The shorter record count is written before any old record bytes are overwritten, so the
        // header does not list records that are being replaced.
        if (!writeHeader(fi, *st, 0, 1, errf)) return 0;
    }
    const unsigned long recno = st->nrec + 1;
    XdrBuffer buf(kRecordLimit);
    std::vector<std::pair<unsigned char, uint32_t>> dir(st->fields.size());
    for (size_t i = 0; i < st->fields.size(); ++i) {
        Field &f = st->fields[i];
        const u_int start = buf.pos();
        unsigned char flag = 0;
        const bool clustered = f.alloc > 0;
        if (!ep) {
            flag = VF_NULL;
        } else if (f.kind == KIND_PROP && f.ps) {
            if (clustered) {
                // A clustered value goes to the cluster, not into the record, so it is encoded
                // into a buffer of its own.
                XdrBuffer item(kRecordLimit);
                if (!encodeProperty(fi, *st, f, ep, &item.x, flag, true, errf)) return 0;
                if (!writeClusterItem(fi, *st, i, recno, flag | VF_CLUSTERED, item.mem.data(),
                                      (flag & VF_NULL) ? 0 : item.pos(), errf))
                    return 0;
                // A cluster growth replaces the field list, so the reference f must not be used
                // from here on. Only the flag and the position are still needed.
                flag |= VF_CLUSTERED;
            } else if (!encodeProperty(fi, *st, f, ep, &buf.x, flag, true, errf)) {
                return 0;
            }
        } else if (f.kind == KIND_STRUCTURE) {
            if (!encodeStructure(fi, *st, ep, &buf.x, recno, errf)) return 0;
        } else {
            flag = VF_NULL;
        }
        (void)start;
        // The directory stores where each field ends; its start is the end of the field before. A
        // clustered or null field adds no bytes, so its end equals the previous one.
        dir[i] = {flag, buf.pos()};
    }
    /* the record goes behind the last one (a cluster growth may have moved it) */
    const uint32_t off = st->index[st->nrec];
    std::vector<unsigned char> rec;
    rec.reserve(st->dirLength() + buf.pos());
    // A record starts with one zero byte, then 5 bytes per field: the flag and the end offset,
    // counted from the end of the directory. The readers compute their offsets from this layout.
    rec.push_back(0);
    for (const auto &d : dir) {
        rec.push_back(d.first);
        put32(rec, d.second);
    }
    rec.resize(st->dirLength(), 0);
    rec.insert(rec.end(), buf.mem.data(), buf.mem.data() + buf.pos());
    fflush(fi->fp);
    if (!pwriteAll(fileno(fi->fp), rec.data(), rec.size(), off))
        return TSerror(errf, 39, fi->status.lc, static_cast<long>(recno)), 0;
    st->index.push_back(off + static_cast<uint32_t>(rec.size()));
    st->nrec++;
    if (st->headerUpdate) {
        // The new record needs nrec + 1 index entries. If they fit, a few words are patched;
        // otherwise writeHeader enlarges the index and moves the file.
        if (st->nrec + 1 <= st->capacity()) {
            if (!patchHeader(fi, *st)) return TSerror(errf, 39, fi->status.lc, static_cast<long>(recno)), 0;
        } else if (!writeHeader(fi, *st, 0, 1, errf)) {
            /* the file keeps its old header: the record is not part of it */
            st->nrec--;
            st->index.pop_back();
            return 0;
        }
    }
    // Taken from the index again rather than from off, as an index growth has just moved the
    // records.
    fseek(fi->fp, st->index[st->nrec], SEEK_SET);
    fi->status.rc = st->nrec + 1;
    fi->status.lc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

// Rebuilds the attribute text from the current fields, so it is the call to use after field
// definitions or flags have changed. It does not ask for a larger index, though the capacity is
// still kept at nrec + 1 or more.
int TSwriteTbaseHeader2(FileInfo *fi, ErrorFuncP errf) {
    Info *st = state(fi);
    if (!st || !fi->writable) return 0;
    return writeHeader(fi, *st, 1, 0, errf);
}

// The record count is the second word behind the 8 magic bytes and the version, at byte 12, the
// place patchHeader writes last.
long TSgetTbaseNrecOffset(FileInfo *fi) { return state(fi) ? 12 : -1; }
long TSgetTbaseIdxOffset(FileInfo *fi) { return state(fi) ? static_cast<long>(state(fi)->idxOffset()) : -1; }
long TSgetTbaseClusterOffset(FileInfo *fi) { return state(fi) ? static_cast<long>(state(fi)->clusterOffset()) : -1; }
long TSgetTbaseDataOffset(FileInfo *fi) { return state(fi) ? static_cast<long>(state(fi)->dataOffset()) : -1; }

// Copies the index into the general position table, including the extra entry for the end of the
// data. So nknowpos is nrec + 1, and a record number below it is one that exists.
int TStransferIndexInfo(FileInfo *fi) {
    Info *st = state(fi);
    if (!st) return 0;
    const unsigned n = st->nrec + 1;
    if (n > fi->nallocpos) {
        auto *p = static_cast<FilePos *>(realloc(fi->positions, n * sizeof(FilePos)));
        if (!p) {
            // When realloc fails the old array stays valid but is too small, so the file is marked
            // as not indexed and no position counts as known.
            fi->nknowpos = 0;
            fi->flags &= ~FILEFLAG_INDEXED;
            return 0;
        }
        fi->positions = p;
        fi->nallocpos = n;
    }
    for (unsigned i = 0; i < n; ++i) {
        fi->positions[i].lc = i;
        fi->positions[i].pos = st->index[i];
        fi->positions[i].eor = i == 0 ? EOR_REACTION : EOR_ENS;
    }
    fi->nknowpos = n;
    fi->flags |= FILEFLAG_INDEXED;
    return 1;
}

// A negative mode only asks for the setting; the previous value is returned in either case, and -1
// if this is not a tbase file.
int TSsetTbaseHeaderUpdate(FileInfo *fi, int mode) {
    Info *st = state(fi);
    if (!st) return -1;
    const int old = st->headerUpdate;
    if (mode >= 0) st->headerUpdate = mode ? 1 : 0;
    return old;
}

int TSsetTbaseValidOnly(FileInfo *fi, int mode) {
    Info *st = state(fi);
    if (!st) return -1;
    const int old = st->validOnly;
    if (mode >= 0) st->validOnly = mode ? 1 : 0;
    return old;
}

// Names are compared exactly, including case, and the first match wins. The result is the field
// number that the other functions expect.
int TSfindTbaseField(FileInfo *fi, const char *name) {
    Info *st = state(fi);
    if (!st || !name) return -1;
    for (size_t i = 0; i < st->fields.size(); ++i)
        if (st->fields[i].name == name) return static_cast<int>(i);
    return -1;
}

PropStaticP TSgetTbaseFieldDefinition(FileInfo *fi, int field) {
    Info *st = state(fi);
    if (!st || field < 0 || field >= static_cast<int>(st->fields.size())) return nullptr;
    return st->fields[field].ps;
}

// Translates field flags into the bits of string comparison: nocase 1, chop 0x20, nospace 0x40,
// nominus 0x80. decodeValues uses the same values for the last three, so stored and searched
// strings are prepared alike.
unsigned long TSgetFieldComparisonFlags(FileInfo *fi, int field) {
    Info *st = state(fi);
    if (!st || field < 0 || field >= static_cast<int>(st->fields.size())) return 0;
    const unsigned long fl = st->fields[field].flags;
    return ((fl & FF_NOCASE) ? 1ul : 0) | ((fl & FF_CHOP) ? 0x20ul : 0) | ((fl & FF_NOSPACE) ? 0x40ul : 0) |
           ((fl & FF_NOMINUS) ? 0x80ul : 0);
}

}  // extern "C"

/* ---- Field access ---- */

namespace {

/* Loads the used part of a field's body; at most keep buffers stay loaded (-1 all). */
bool loadCluster(FileInfo *fi, Info &st, Field &f, int keep, ErrorFuncP errf) {
    if (f.loaded) return true;
    // Makes room before loading: the buffers used least recently, by their stamp, are freed until
    // the limit is met. At least two are kept, and the buffer loaded below comes on top of the
    // limit.
    if (keep >= 0) {
        std::vector<Field *> loaded;
        for (Field &g : st.fields)
            if (g.loaded) loaded.push_back(&g);
        const size_t limit = static_cast<size_t>(std::max(keep, 2));
        if (loaded.size() > limit) {
            std::sort(loaded.begin(), loaded.end(), [](Field *a, Field *b) { return a->stamp > b->stamp; });
            for (size_t i = limit; i < loaded.size(); ++i) {
                loaded[i]->buf.clear();
                loaded[i]->buf.shrink_to_fit();
                loaded[i]->loaded = false;
            }
        }
    }
    const int fd = privateFd(fi, &st, errf);
    if (fd < 0) return false;
    try {
        f.buf.assign(f.used, 0);
    } catch (const std::bad_alloc &) {
        return TSerror(errf, 1), false;
    }
    if (f.used && !preadAll(fd, f.buf.data(), f.used, f.body)) {
        f.buf.clear();
        return TSerror(errf, 198, "short read"), false;
    }
    f.loaded = true;
    // A buffer may have been dropped or rewritten since the cursor was set, so positions from an
    // earlier load are not carried over.
    f.cursor = 0;
    f.cursorRec = 1;
    f.lastRec = 0;
    return true;
}

/* Decodes the values of one field (data bytes, flag already checked) into values. */
int decodeValues(Info &st, Field &f, const unsigned char *data, uint32_t len, unsigned char flag, PropValue *values,
                 int max, PropStaticP ps, int prepare, ErrorFuncP errf) {
    const int t = ps ? static_cast<int>(ps->pvtype) : valueType(f);
    const bool ens = ps ? ps->pattach == P_ENS : ensProperty(f);
    (void)st;
    // A value on the ensemble is stored without a count and gives one result; the frequent types
    // are decoded by hand and the rest by the XDR reader.
    if (ens) {
        if (t == P_BOOL && f.boolonly) {
            values[0] = pv_null;
            values[0].l = (flag & VF_TRUE) ? 1 : 0;
            return 1;
        }
        // XDR widens the smaller integer types to a 4-byte word, so all three are read the same
        // way; the cast restores the sign.
        if (t == P_INT || t == P_SHORT || t == P_BYTE) {
            if (len < 4) return -1;
            values[0] = pv_null;
            values[0].l = static_cast<int32_t>(get32(data));
            return 1;
        }
        if (t == P_STRING) {
            if (len < 4) return -1;
            const int32_t n = static_cast<int32_t>(get32(data));
            values[0] = pv_null;
            // A length of -1 stands for a null string. It is a success with one value whose
            // pointer stays null, unlike a null field, which the caller reports as -2.
            if (n == -1) return 1;
            if (n < 0 || static_cast<uint32_t>(n) > len - 4) return -1;
            // The string is allocated for the caller, who frees it with the value, as
            // TSreadTbaseFile does.
            char *s = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
            if (!s) return TSerror(errf, 1), -1;
            memcpy(s, data + 4, static_cast<size_t>(n));
            s[n] = '\0';
            const unsigned long cmp = ((f.flags & FF_CHOP) ? 0x20ul : 0) | ((f.flags & FF_NOSPACE) ? 0x40ul : 0) |
                                      ((f.flags & FF_NOMINUS) ? 0x80ul : 0);
            // The string is prepared in its own buffer, whose size including the closing NUL is
            // passed along. The nocase flag is not applied here.
            if (prepare && cmp) TSprepareComparisonString(s, s, static_cast<uint32_t>(cmp), static_cast<size_t>(n) + 1);
            values[0].s = s;
            return 1;
        }
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char *>(const_cast<unsigned char *>(data)), len, XDR_DECODE);
        values[0] = pv_null;
        const int ok = TSreadBinPropValue(&x, &values[0], t, 1, errf);
        xdr_destroy(&x);
        return ok ? 1 : -1;
    }
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(const_cast<unsigned char *>(data)), len, XDR_DECODE);
    long n = 0;
    int got = 0;
    bool ok = xdr_long(&x, &n) != 0;
    // The count in the data is that of objects; a count of 3 with width 2 gives six values to
    // read. Reading stops earlier at max, which is not an error.
    const long total = ok ? n * (ps && ps->pwidth > 0 ? ps->pwidth : 1) : 0;
    for (long k = 0; ok && k < total && got < max; ++k) {
        values[got] = pv_null;
        if (!TSreadBinPropValue(&x, &values[got], t, 1, errf)) ok = false;
        else ++got;
    }
    xdr_destroy(&x);
    if (!ok) {
        // On failure the values decoded so far are released, so a result of -1 leaves nothing for
        // the caller to free.
        for (int k = 0; k < got; ++k) TSfreePropValue(&values[k], t, nullptr);
        return -1;
    }
    return got;
}

}  // namespace

// Reads the values of one field of one record without building the ensemble. Returns the number of
// values, 0 if max is 0, -1 for bad arguments or unreadable data, -2 for a null field and -3 for
// an unspecified one. With max 0 it serves as a test of the flags alone. A ps given by the caller
// replaces the field's own definition when decoding.
extern "C" int TSextractPropValue(FileInfo *fi, long recno, int field, PropValue *values, int max, PropStaticP ps,
                                  int prepare, int keep, ErrorFuncP errf) {
    Info *st = state(fi);
    if (!st || field < 0 || field >= static_cast<int>(st->fields.size())) return -1;
    if (recno < 1 || static_cast<unsigned long>(recno) > st->nrec) return -1;
    if (isStreamRead(fi)) return -1;
    Field &f = st->fields[field];
    if (!ps) ps = f.ps;
    if (f.alloc > 0) {
        if (!f.loaded && !loadCluster(fi, *st, f, keep, errf)) return -1;
        // The counter orders the buffers by last use; loadCluster frees those with the lowest
        // stamps.
        f.stamp = st->usecount++;
        const unsigned long r = static_cast<unsigned long>(recno);
        uint32_t pos;
        // The cheap cases come first: the next record in a scan, then the same record asked for
        // again, then fields whose positions can be computed.
        if (f.cursorRec == r) {
            pos = f.cursor;
        } else if (f.lastRec == r) {
            pos = f.lastPos;
        } else if (f.boolonly) {
            pos = static_cast<uint32_t>(r - 1);
        } else if (f.fixed) {
            pos = static_cast<uint32_t>((r - 1) * (f.itemlen + 1));
        } else {
            // The walk goes on from the cursor and starts at record 1 only for a step back. After
            // reading record 5 the cursor is at 6, so record 7 takes one step.
            unsigned long at = f.cursorRec;
            pos = f.cursor;
            if (r < at) {
                at = 1;
                pos = 0;
            }
            for (; at < r; ++at) {
                if (pos + 5 > f.buf.size()) return -1;
                pos += 5 + get32(f.buf.data() + pos);
            }
        }
        const unsigned char *b = f.buf.data();
        // head is the number of bytes before the data: the flag alone, or length and flag. A
        // variable item at 100 with length 12 has its flag at 104 and its data from 105 to 116,
        // and the next item starts at 117.
        uint32_t len = f.boolonly ? 0 : static_cast<uint32_t>(f.itemlen), head = 1;
        if (!f.fixed) {
            if (pos + 5 > f.buf.size()) return -1;
            len = get32(b + pos);
            head = 5;
        }
        if (pos + head + len > f.buf.size()) return -1;
        const unsigned char flag = b[pos + head - 1];
        // Cursor and last position are saved before the flags are looked at, so null items move
        // the scan on too.
        f.lastPos = pos;
        f.lastRec = r;
        f.cursor = pos + head + len;
        f.cursorRec = r + 1;
        if (flag & VF_NULL) return -2;
        if (flag & VF_UNSPECIFIED) return -3;
        if (max == 0) return 0;
        return decodeValues(*st, f, b + pos + head, len, flag, values, max, ps, prepare, errf);
    }
    const uint32_t off = st->index[recno - 1];
    /* the directory entry: the previous field's end, this field's flag and end */
    const uint32_t at = field == 0 ? off + 1 : off + 2 + 5 * (field - 1);
    // Field 0 starts at 0, so its flag and end suffice. For others the read begins with the end of
    // the previous field: field 2 reads 9 bytes from off + 7, with its flag at off + 11 and its
    // end at off + 12.
    const size_t want = field == 0 ? 5 : 9;
    unsigned char copy[10];
    // No error is reported for a failed mapping, because the positioned read below takes its
    // place.
    const unsigned char *dir = view(fi, st, at, want, nullptr);
    if (!dir) {
        const int fd = privateFd(fi, st, errf);
        if (fd < 0 || !preadAll(fd, copy, want, at)) return -1;
        dir = copy;
    }
    uint32_t start = 0, end = 0;
    unsigned char flag;
    if (field == 0) {
        flag = dir[0];
        end = get32(dir + 1);
    } else {
        start = get32(dir);
        flag = dir[4];
        end = get32(dir + 5);
    }
    if (flag & VF_NULL) return -2;
    if (flag & VF_UNSPECIFIED) return -3;
    if (max == 0) return 0;
    // Checked before the subtraction is used, as a falling offset would wrap to a huge length.
    if (end < start || end - start > kRecordLimit) return -1;
    const uint32_t len = end - start;
    const uint64_t where = static_cast<uint64_t>(off) + st->dirLength() + start;
    const unsigned char *data = view(fi, st, where, len, nullptr);
    std::vector<unsigned char> copied;
    if (!data) {
        const int fd = privateFd(fi, st, errf);
        copied.resize(len);
        if (fd < 0 || (len && !preadAll(fd, copied.data(), len, where))) return -1;
        data = copied.data();
    }
    return decodeValues(*st, f, data, len, flag, values, max, ps, prepare, errf);
}

/* ---- Reading a record ---- */

extern "C" int TSreadTbaseFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, EnsP ep) {
    Info *st = state(fi);
    if (!st || !ep) return 0;
    int sx = -1;
    for (size_t i = 0; i < st->fields.size() && sx < 0; ++i)
        if (st->fields[i].kind == KIND_STRUCTURE && st->fields[i].update != UPD_NEW) sx = static_cast<int>(i);
    bool smiles = false;
    if (sx < 0)
        for (size_t i = 0; i < st->fields.size() && sx < 0; ++i)
            if (st->fields[i].name == "E_SMILES" && st->fields[i].update != UPD_NEW) {
                sx = static_cast<int>(i);
                smiles = true;
            }
    if (sx < 0) return TSerror(errf, 200), 0;
    const unsigned long r = fi->status.rc;
    // Reading past the last record sets eof and returns 0 without an error message, so a loop over
    // the file can end on it.
    if (r < 1 || r > st->nrec) {
        fi->status.eof = 1;
        return 0;
    }
    const int fd = privateFd(fi, st, errf);
    if (fd < 0) return 0;
    const uint32_t off = st->index[r - 1];
    std::vector<unsigned char> dir(st->dirLength());
    if (!preadAll(fd, dir.data(), dir.size(), off)) return TSerror(errf, 29, fi->status.lc, static_cast<long>(r)), 0;
    const unsigned char flag = dir[1 + 5 * sx];
    const uint32_t start = sx ? get32(dir.data() + 2 + 5 * (sx - 1)) : 0, end = get32(dir.data() + 2 + 5 * sx);
    if (flag & VF_NULL) return TSerror(errf, 200), 0;
    // The field must end inside its own record: index[r] is the end of record r, since r counts
    // from 1.
    if (end < start || end - start > kRecordLimit || off + dir.size() + end > st->index[r])
        return TSerror(errf, 29, fi->status.lc, static_cast<long>(r)), 0;
    std::vector<unsigned char> data(end - start);
    if (!data.empty() && !preadAll(fd, data.data(), data.size(), off + dir.size() + start))
        return TSerror(errf, 29, fi->status.lc, static_cast<long>(r)), 0;
    if (data.size() < 4) return TSerror(errf, 29, fi->status.lc, static_cast<long>(r)), 0;
    // Blob and string both start with a 4-byte length. The rest may be longer than that length,
    // because XDR pads to a multiple of 4; -1 is a null string.
    const int32_t n = static_cast<int32_t>(get32(data.data()));
    if (n < -1 || (n > 0 && static_cast<size_t>(n) > data.size() - 4)) return TSerror(errf, 29, fi->status.lc, static_cast<long>(r)), 0;
    if (!smiles) {
        unsigned recid = 0;
        const int basic = rh && (rh->rflags & READFLAG_ONLYBASIC);
        if (n <= 0 || !TSdecodeEnsBinBlob(ep, data.data() + 4, n, basic, 0, &recid))
            return TSerror(errf, 29, fi->status.lc, static_cast<long>(r)), 0;
    } else if (n > 0) {
        // The stored bytes have no closing NUL, so the decoder is given a copy that has one.
        const std::string s(reinterpret_cast<const char *>(data.data()) + 4, static_cast<size_t>(n));
        if (!TSdecodeSmiles(ep, s.c_str(), errf, 0, 0, 0)) return TSerror(errf, 29, fi->status.lc, static_cast<long>(r)), 0;
        PropValue v = pv_null;
        v.s = const_cast<char *>(s.c_str());
        TSensProp(E_SMILES, ep, &v, nullptr, nullptr);
    }
    /* values that live only in their fields go back into the ensemble */
    for (size_t i = 0; i < st->fields.size(); ++i) {
        Field &f = st->fields[i];
        if (!ensProperty(f) || (f.flags & FF_NORECALL) || f.update == UPD_NEW) continue;
        // A blob already holds every property but the FF_NOCOPY ones. A SMILES string holds none
        // of them, so then all ensemble fields are set, except the E_SMILES field itself, which
        // was set above.
        if (!smiles && !(f.flags & FF_NOCOPY)) continue;
        if (smiles && static_cast<int>(i) == sx) continue;
        PropValue v = pv_null;
        // A keep of -1 leaves all cluster buffers loaded, since the next record will need the same
        // fields. Null, unspecified and unreadable fields give a result below 1 and are passed
        // over without an error.
        if (TSextractPropValue(fi, static_cast<long>(r), static_cast<int>(i), &v, 1, f.ps, 0, -1, nullptr) > 0) {
            TSensProp(static_cast<PropCode>(f.ps->pid), ep, &v, nullptr, nullptr);
            TSfreePropValue(&v, f.ps->pvtype, nullptr);
        }
    }
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    fi->status.lc++;
    fi->status.eor = EOR_ENS;
    // index[r] is the start of the record after r, or the end of the data when r was the last.
    fseek(fi->fp, st->index[r], SEEK_SET);
    return 1;
}
