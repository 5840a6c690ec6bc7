/* The open-file state of a structure-database (tbase) file, shared by the format functions, field
 * access and maintenance. Not part of the public interface. */
#ifndef KVOR_TBASEINTERNAL_H
#define KVOR_TBASEINTERNAL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/tsfile.h"
#include "io/tstbase.h"
#include "props/tsprops.h"

namespace tbase {

constexpr char kMagic[] = "TBASE]\r\n";
constexpr uint32_t kHeaderWords = 24;   /* magic and four words */
constexpr uint32_t kDefaultCapacity = 400;
constexpr size_t kRecordLimit = 200000; /* encoding buffer of one record or item */

enum FieldKind { KIND_PROP = 1, KIND_STRUCTURE = 2, KIND_REACTION = 3, KIND_UNKNOWN = 4 };
enum UpdateState { UPD_KEEP = 0, UPD_REMOVE = 1, UPD_NEW = 2, UPD_CHANGED = 3 };

/* Field flag bits (the FIELD entry's third column). */
constexpr unsigned long FF_NOCASE = 1, FF_CHOP = 2, FF_NOSPACE = 4, FF_NOMINUS = 8, FF_USEDEFAULT = 32,
                        FF_CLUSTER = 64, FF_UNSPECIFIED = 512, FF_NOCOPY = 1024, FF_NORECALL = 2048;
constexpr const char kFieldFlagNames[] =
    "^none:nocase,upper,toupper,uppercase:chop:nospace:nominus:tcl:usedefault:cluster,clustered:unique,key:notnull:"
    "unspecified,magic:nocopy:norecall:compress";

/* Flag byte of a value in a record directory or cluster item. */
constexpr unsigned char VF_NULL = 1, VF_CLUSTERED = 2, VF_UNSPECIFIED = 4, VF_TRUE = 8;
/* Record flag byte. */
constexpr unsigned char RF_DELETED = 2;

struct Field {
    int kind = KIND_UNKNOWN;
    PropStaticP ps = nullptr; /* one reference held */
    std::string name;
    unsigned long flags = 0;
    std::string extra;
    int update = UPD_KEEP;
    /* cluster */
    bool fixed = false, boolonly = false;
    long itemlen = -1;
    uint32_t body = 0;    /* offset of the body in the file */
    uint32_t used = 0, prevalloc = 0, alloc = 0;
    std::vector<unsigned char> buf; /* used part of the body, when loaded */
    bool loaded = false;
    uint32_t cursor = 0;       /* read position of the item of record cursorRec */
    unsigned long cursorRec = 1;
    uint32_t lastPos = 0;      /* the item read last and its record */
    unsigned long lastRec = 0;
    unsigned long nextWrite = 1;
    unsigned long stamp = 0;

    bool clustered() const { return alloc > 0; }
};

struct Info {
    int version = 2;
    int headerUpdate = 1;
    int validOnly = 0;
    uint32_t nrec = 0;
    uint32_t attrSize = 0;
    std::string attrText; /* entries in file form, NULs included */
    uint32_t idxSize = 0;
    int storedFields = 0;
    std::vector<Field> fields;
    std::vector<uint32_t> index; /* nrec + 1 offsets */
    int privfd = -1;
    const unsigned char *map = nullptr; /* read-only mapping of the file through privfd */
    size_t maplen = 0;
    long pagesize = 4096;
    unsigned long usecount = 1;

    ~Info();
    uint32_t capacity() const { return idxSize / 4; }
    uint32_t idxOffset() const { return kHeaderWords + attrSize; }
    uint32_t clusterOffset() const { return idxOffset() + idxSize; }
    uint32_t dataOffset() const {
        uint32_t off = clusterOffset();
        for (const Field &f : fields) off += 8 + f.alloc;
        return off;
    }
    uint32_t dirLength() const { return (1 + 5 * static_cast<uint32_t>(fields.size()) + 3) & ~3u; }
};

Info *state(FileInfo *fi);
/* The private read-only descriptor of the file (opened once); -1 after error 199. */
int privateFd(FileInfo *fi, Info *st, ErrorFuncP errf);
/* n bytes of the file at off through the private mapping (made or widened when needed); null when
 * they lie beyond the file or it cannot be mapped. */
const unsigned char *view(FileInfo *fi, Info *st, uint64_t off, size_t n, ErrorFuncP errf);
/* Closes the private descriptor and its mapping (the file was replaced). */
void dropPrivate(Info &st);
/* Exact reads and writes at an offset of a descriptor. */
bool preadAll(int fd, void *buf, size_t n, off_t off);
bool pwriteAll(int fd, const void *buf, size_t n, off_t off);
/* The header (magic up to the cluster table) as bytes. */
std::vector<unsigned char> headerBytes(const Info &st);
/* The attribute text of the current field set. */
bool buildAttributes(Info &st, ErrorFuncP errf);
/* Derives fixed size, boolean-only and item length of every field. */
void deriveItemLengths(Info &st);
/* Initial allocation of a new cluster. */
uint32_t initialAllocation(const Info &st, const Field &f);
/* Rebuilds the file layer's record positions and field-name text. */
void publish(FileInfo *fi, Info &st);
/* Reads and checks the header of the file open on fi; 0 on failure (reported). */
int readHeader(FileInfo *fi, Info &st, ErrorFuncP errf);
/* Releases every loaded cluster buffer. */
void closeClusterBuffers(Info &st);
/* The used bytes of a field's body, from memory or the file. */
bool clusterBytes(FileInfo *fi, Info &st, Field &f, std::vector<unsigned char> &out, ErrorFuncP errf);
/* Appends a field of the given name (and flags), looking its definition up; false when the name is
 * a property without definition or neither a property nor "structure" nor "reaction". */
bool appendField(Info &st, const std::string &name, unsigned long flags, const std::string &extra, bool strict);
void freeField(Field &f);

/* A new layout written beside the file and put in its place: attribute and index areas, cluster
 * allocations and contents, the blocks of the records region (old offset, length) in their new
 * order, and the old offsets of the live records, which follow their blocks. */
struct Layout {
    Info *next;                                      /* the state after the move */
    std::vector<std::vector<unsigned char>> bodies;  /* used bytes of each field with an allocation */
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    std::vector<uint32_t> starts;
};
/* A copy of the layout part of a state; its fields borrow the definitions (no references), which
 * BorrowedInfo clears before the copy goes. */
std::unique_ptr<Info> layoutCopy(const Info &st);
struct BorrowedInfo {
    std::unique_ptr<Info> p;
    ~BorrowedInfo();
};
/* Writes the layout into a new file in the file's directory and renames it over the file; the handle
 * then works on the new file. On failure the file and the state are as they were. */
bool replaceFile(FileInfo *fi, Info &st, Layout &lay, ErrorFuncP errf);
/* Writes the header (rebuild: the attribute text anew; grow: the index area grows to hold the
 * records); a layout that changes size is written beside the file and put in its place. */
int writeHeader(FileInfo *fi, Info &st, int rebuild, int grow, ErrorFuncP errf);
/* Moves the handle to the file now under its name (after a rename over it). */
bool reattach(FileInfo *fi, ErrorFuncP errf);

}  // namespace tbase

#endif
