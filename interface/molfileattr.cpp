// The molfile command's named values of an open file: attributes (format, read and write hints,
// position, lock, name, mail and URL data) and the property values of the file object.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/tstbase.h"
#include "molfile_internal.h"
#include "tsattach.h"
#include "tsscript.h"


namespace molfile {
namespace {

// Error text for getValue. What can really be read is decided by kAttrs, so the two have to be
// kept in step by hand.
constexpr const char *kGettable =
    "aroresolver,chargebalance,chargecombine,coding,compact,compute,disordered,droplist,ketonize,eolchars,eor,"
    "fieldnames,fileset,filesetline,filesetrecord,flags,format,from,fullurl,hydrogens,iscompressed,ispipe,islibrary,"
    "ismapped,ketonize,line,lock,mailencoding,mailprops,mode,molsplit,mimeboundary,mimedefault,mimetype,mtime,name,"
    "nitrostyle,noeof,offset,pedantic,position,postprocessing,process,readflags,readscope,record,replyto,"
    "returnformat,setsize,sessionkey,shmid,signature,size,sizehint,subformat,timeout,url,valencelevel,version,"
    "writearo,writeend,writeflags,writelist,wwwaddress,wwwdir,wwwfile,wwwhost,wwwlastmodified,wwwmimetype,wwwport,"
    "wwwproto,wwwsize,wwwtimeout";
// The same for setValues, whose names come from the second column of kAttrs.
constexpr const char *kSettable =
    "aroresolver,chargebalance,chargecombine,coding,compact,compute,disordered,droplist,eolchars,fieldnames,format,"
    "from,hydrogens,ketonize,line,lock,mailprops,mimeboundary,mimetype,molsplit,name,nitrostyle,noeof,pedantic,"
    "postprocessing,process,readscope,record,replyto,returnformat,sessionkey,setsize,sizehint,subformat,timeout,"
    "valencelevel,version,writearo,writeend,writeflags,writelist";

// In these keyword lists a colon separates values and a comma separates names of the same value.
// The place in the list is the number stored: in kCoding, ascii is 0 and binary is 1. The order
// therefore has to agree with the enum each result is cast to.
constexpr const char *kScopes = "none,nothing:mol,molecule:ens,ensemble:reaction:dataset,data,set,file,all";
constexpr const char *kHydrogens =
    "addblind,blind:add,on,yes:ignore,off:strip,no,delete,remove:stripall,deleteall,removeall";
constexpr const char *kNitro = "ignore:ionic:pentavalent,penta";
constexpr const char *kCompression = "none:compress:pack:gzip";
constexpr const char *kWriteEnd = "blockend,block:molend,mol,end,single:none,noend";
constexpr const char *kCoding = "ascii:binary";
constexpr const char *kSubformats =
    "mol2d,2d,mol,std,standard:mol3d,3d:tulm6:tulmms:reaction,rxn,rdf:plan:spectrum:volume";
constexpr const char *kEor = "not,no,none:mol,molecule:ens,ensemble:reaction:dataset,data,set,eof";
constexpr const char *kMailEncodings = "unknown:ascii:iso:quoted,quoted_printable,qp:base64:utf8";
// The order is tied to the ops table in setLock: release is 0, lock 1, forcelock 2 and test 3.
constexpr const char *kLockTypes = "release,unlock,no,none:lock,yes,trylock,attemptlock:forcelock,waitlock:test";

// Joins a row of kAttrs to its cases in get and set. The numbers are not used for anything else
// here, so the order is free.
enum Id {
    AroResolver, ChargeBalance, ChargeCombine, Ketonize, NoEof, Pedantic, ReadFlags, Scope, Hydrogens, Nitro,
    PostProcessing, SetSize, Disordered, Compact, Compression, Compute, DropList, WriteList, EolChars, MolSplit,
    ValenceLevel, WriteAro, WriteEnd, WriteFlags, SizeHint, Coding, Format, Subformat, MimeDefault, FieldNames, Process,
    Version, JstReversal, Timeout, Lock, Name, Record, Line, Eof, Eor, Offset, Position, Size, Mtime, Mode, Flags,
    IsCompressed, IsLibrary, IsMapped, IsPipe, ShmId, SetMembers, FileSetLine, FileSetRecord, From, ReplyTo,
    ReturnFormat, SessionKey, Signature, MimeBoundary, MimeType, MailEncoding, MailProps, Url, FullUrl, WwwAddress,
    WwwHost, WwwDir, WwwFile, WwwProto, WwwMimeType, WwwPort, WwwTimeout, WwwSize, WwwLastModified
};

// An attribute: the names it is read under, the names it is set under (none: read only).
struct Attr {
    const char *names;
    // May list fewer names than the first column: the record number is read as "record" or "rc"
    // but set only as "record".
    const char *setnames;
    Id id;
};

// A new attribute needs an Id, a row here and a case in get. If it has a name in the second column
// it also needs a case in set, because set answers TCL_OK without doing anything for an Id it does
// not handle.
const Attr kAttrs[] = {
    {"aroresolver", "aroresolver", AroResolver}, {"chargebalance", "chargebalance", ChargeBalance},
    {"chargecombine", "chargecombine", ChargeCombine}, {"ketonize", "ketonize", Ketonize},
    {"noeof", "noeof", NoEof}, {"pedantic", "pedantic", Pedantic}, {"readflags,rflags", "readflags,rflags", ReadFlags},
    {"readscope", "readscope", Scope}, {"hydrogens", "hydrogens", Hydrogens},
    {"nitrostyle", "nitrostyle", Nitro}, {"postprocessing", "postprocessing", PostProcessing},
    {"setsize", "setsize", SetSize}, {"disordered", "disordered", Disordered}, {"compact", "compact", Compact},
    {"compression", "compression", Compression}, {"compute", "compute", Compute}, {"droplist", "droplist", DropList},
    {"writelist", "writelist", WriteList}, {"eolchars", "eolchars", EolChars}, {"molsplit", "molsplit", MolSplit},
    {"valencelevel", "valencelevel", ValenceLevel}, {"writearo", "writearo", WriteAro},
    {"writeend", "writeend", WriteEnd}, {"writeflags,wflags", "writeflags,wflags", WriteFlags},
    {"sizehint", "sizehint", SizeHint}, {"coding", "coding", Coding}, {"format", "format", Format},
    {"subformat", "subformat", Subformat}, {"mimedefault", nullptr, MimeDefault},
    {"fieldnames,fields", "fieldnames,fields", FieldNames}, {"process", "process", Process},
    {"version", "version", Version}, {"jstreversal", "jstreversal", JstReversal}, {"timeout", "timeout", Timeout},
    {"lock", "lock", Lock}, {"name", "name", Name}, {"record,rc", "record", Record}, {"line,lc", "line", Line},
    {"eof", nullptr, Eof}, {"eor", nullptr, Eor}, {"offset", nullptr, Offset}, {"position", nullptr, Position},
    {"size", nullptr, Size}, {"mtime", nullptr, Mtime}, {"mode", nullptr, Mode}, {"flags", nullptr, Flags},
    {"iscompressed", nullptr, IsCompressed}, {"islibrary", nullptr, IsLibrary}, {"ismapped", nullptr, IsMapped},
    {"ispipe", nullptr, IsPipe}, {"shmid", nullptr, ShmId}, {"fileset", nullptr, SetMembers},
    {"filesetline,filesetlc", nullptr, FileSetLine}, {"filesetrecord,filesetrc", nullptr, FileSetRecord},
    {"from", "from", From}, {"replyto", "replyto", ReplyTo}, {"returnformat", "returnformat", ReturnFormat},
    {"sessionkey", "sessionkey", SessionKey}, {"signature", nullptr, Signature},
    {"mimeboundary", "mimeboundary", MimeBoundary}, {"mimetype", "mimetype", MimeType},
    {"mailencoding", nullptr, MailEncoding}, {"mailprops", "mailprops", MailProps}, {"url", nullptr, Url},
    {"fullurl", nullptr, FullUrl}, {"wwwaddress", nullptr, WwwAddress}, {"wwwhost", nullptr, WwwHost},
    {"wwwdir", nullptr, WwwDir}, {"wwwfile", nullptr, WwwFile}, {"wwwproto", nullptr, WwwProto},
    {"wwwmimetype", nullptr, WwwMimeType}, {"wwwport", nullptr, WwwPort}, {"wwwtimeout", nullptr, WwwTimeout},
    {"wwwsize", nullptr, WwwSize}, {"wwwlastmodified", nullptr, WwwLastModified},
};

// Whole-word match of a name in a comma-separated list (attribute names are compared exactly).
bool named(const char *list, const char *name) {
    // A null list is how a read-only attribute looks when setting, and it matches nothing.
    if (!list) return false;
    const size_t n = std::strlen(name);
    for (const char *p = list; *p;) {
        const char *e = std::strchr(p, ',');
        const size_t len = e ? static_cast<size_t>(e - p) : std::strlen(p);
        // The lengths are compared as well, so "rec" does not match "record". A plain strncmp
        // would accept any beginning of a name.
        if (len == n && !std::strncmp(p, name, n)) return true;
        if (!e) break;
        p = e + 1;
    }
    return false;
}

// Rows are searched in order and the first match counts. Null means the name is unknown or, when
// setting, read-only; the callers report both in the same way.
const Attr *lookup(const char *name, bool setting) {
    for (const Attr &a : kAttrs)
        if (named(setting ? a.setnames : a.names, name)) return &a;
    return nullptr;
}

// Attributes read from and set on the file the script named, not on the member of a set being read.
bool ofNamedFile(Id id) {
    // For these the callers build a Ctx in which fi and named are the same file. For all others fi
    // is the member now being read.
    switch (id) {
    case From: case ReplyTo: case ReturnFormat: case SessionKey: case Signature: case MimeBoundary: case MimeType:
    case MailProps: case FullUrl: case SetMembers: case FileSetLine: case FileSetRecord:
        return true;
    default:
        return false;
    }
}

// Lets unset strings be reported as empty, since a std::string must not be built from null.
std::string text(const char *s) { return s ? s : ""; }

std::string keyword(int value, const char *list) {
    char buf[256];
    int err = 0;
    encode_enum(buf, sizeof buf, value, list, &err);
    return buf;
}

// The names of the set bits, separated by blanks.
std::string flagNames(unsigned bits, const char *list) {
    char buf[1024];
    encode_or_enum(buf, sizeof buf, bits, list);
    // The encoder joins names with a bar, so "a|b" reaches the script as "a b", which Tcl can use
    // as a list.
    strtrans(buf, "|", " ");
    return buf;
}

// The first name of a format's recognised names.
std::string formatName(int fmt) {
    // The number is checked before it indexes filetab; a file without a format gets an empty name.
    if (fmt < 0 || fmt >= FILETAB_SIZE) return "";
    const char *recog = filetab[fmt].recog ? filetab[fmt].recog : filetab[fmt].bio.name;
    std::string s = text(recog);
    // Cut at the first comma or colon, so "x,y:z" gives "x"; with neither, the whole string is
    // kept.
    return s.substr(0, s.find_first_of(",:"));
}

// One pair or one read: the file as named and as read, and what the pair leaves as result.
struct Ctx {
    Call &c;
    FileInfo *named;
    FileInfo *fi;
    const char *attr;
    // Stays null while an attribute is read; setValues fills it in before calling set.
    const char *value = nullptr;
    std::string out;
    // Separates a setter that leaves an empty result from one that leaves none, which out alone
    // could not show.
    bool leavesResult = false;

    Tcl_Interp *ip() const { return c.ip; }
    // This and the next helpers pass on the return of Tcl_ErrorResult, so a setter can return them
    // directly. They do not close the file: getValue and setValues do that through the call once
    // they see the failure.
    int fixed(const char *msg) const { return Tcl_ErrorResult(c.ip, msg, value, nullptr); }
    int commandFailed(const char *msg) const { return Tcl_ErrorResult(c.ip, c.cmd(), msg, nullptr); }
    int illegalFlags() const {
        return Tcl_ErrorResult(c.ip, c.cmd(), c.sub(), c.argv[2], attr, value, ": illegal flag setting", nullptr);
    }
    // Fetches the file layer's message as Call::failed does, but without finishing the call, which
    // is still in use by the caller.
    int layerFailed() const {
        TStransferErrorString(c.cmd(), c.sub(), "failed:");
        if (c.ip != globcontrol.tclip) Tcl_SetObjResult(c.ip, Tcl_GetObjResult(globcontrol.tclip));
        return TCL_ERROR;
    }
    void result(std::string s) {
        out = std::move(s);
        leavesResult = true;
    }
};

int getBoolean(Ctx &x, int &v) { return Tcl_GetBoolean(x.ip(), x.value, &v); }

// The value is parsed before the flags are touched, so a bad one leaves them as they were. Only
// the given bit changes.
int setReadFlag(Ctx &x, unsigned bit) {
    int v = 0;
    if (getBoolean(x, v) != TCL_OK) return TCL_ERROR;
    if (v)
        x.fi->readhint.rflags |= bit;
    else
        x.fi->readhint.rflags &= ~bit;
    return TCL_OK;
}

// Takes a Tcl boolean, not a number range: "yes" stores 1 and "off" stores 0. For numbers there is
// setExpr. The local variable keeps the slot unchanged on an error.
int setInt(Ctx &x, int &slot) {
    int v = 0;
    if (getBoolean(x, v) != TCL_OK) return TCL_ERROR;
    slot = v;
    return TCL_OK;
}

// Takes an integer expression, so "1+1" stores 2. As in setInt, the slot is written only after the
// value was understood.
int setExpr(Ctx &x, int &slot) {
    long v = 0;
    if (Tcl_ExprLong(x.ip(), x.value, &v) != TCL_OK) return TCL_ERROR;
    slot = static_cast<int>(v);
    return TCL_OK;
}

// The slot is a reference to the pointer because the replacement may put a new string there. A
// non-zero answer from the syntax check means an error.
int setPropList(Ctx &x, char *&slot) {
    if (Tcl_PropListSyntaxCheck(x.ip(), x.value)) return TCL_ERROR;
    stremptyrpl(&slot, x.value);
    return TCL_OK;
}

std::string mailProps(const MailData &md) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    for (int i = 0; i < md.nprops; ++i)
        if (PropStaticP ps = TSgetPropDefinition(static_cast<PropCode>(md.props[i]), 0))
            Tcl_DStringAppendElement(&ds, ps->bio.name ? ps->bio.name : "");
    std::string s(Tcl_DStringValue(&ds));
    Tcl_DStringFree(&ds);
    return s;
}

// Collects the new numbers first and replaces the stored list afterwards, so a syntax error leaves
// the old list in place. An empty value clears it.
int setMailProps(Ctx &x) {
    MailData &md = x.named->maildata;
    std::vector<unsigned> ids;
    if (*x.value) {
        if (Tcl_PropListSyntaxCheck(x.ip(), x.value)) return TCL_ERROR;
        const std::string list = x.value;
        const char *seps = " \t\n\r\v,:;";
        // Steps from name to name over any run of separators. In "a, b" the first name is at 0 to
        // 1, the next search starts at 1 and finds 3, and since no separator follows, b becomes
        // npos and ends the loop.
        for (size_t b = list.find_first_not_of(seps); b != std::string::npos; b = list.find_first_not_of(seps, b)) {
            size_t e = list.find_first_of(seps, b);
            const std::string name = list.substr(b, e == std::string::npos ? std::string::npos : e - b);
            // The name travels as a pointer in the code argument, marked by the 1; mailProps
            // passes a number with 0. A name for which no definition comes back is left out.
            if (PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 1)) ids.push_back(ps->pid);
            b = e;
        }
    }
    std::free(md.props);
    // Pointer and count are cleared together before the allocation, so that a failure leaves an
    // empty list and not a freed pointer.
    md.props = nullptr;
    md.nprops = 0;
    if (!ids.empty()) {
        md.props = static_cast<unsigned *>(std::malloc(ids.size() * sizeof(unsigned)));
        if (!md.props) return Tcl_ErrorResult(x.ip(), "out of memory", nullptr);
        std::memcpy(md.props, ids.data(), ids.size() * sizeof(unsigned));
        md.nprops = static_cast<int>(ids.size());
    }
    return TCL_OK;
}

// The whole file locked, tested or released through its stream; "1" when the call succeeded.
int setLock(Ctx &x) {
    // The number is also the index into ops below, so a negative one has to be refused first.
    const int kind = decode_int_enum(x.value, kLockTypes);
    if (kind < 0) return x.fixed("molfile set lock: illegal lock type");
    FileInfo *fi = x.fi;
    bool ok = false;
    if (fi->fp) {
        const int fd = fileno(fi->fp);
        // Buffered output goes to the file before the lock changes, so that it is not written
        // after a release.
        std::fflush(fi->fp);
        const off_t here = lseek(fd, 0, SEEK_CUR);
        // A lockf length of 0 reaches from the present offset to the end of the file and beyond,
        // so the offset must be 0 to cover the whole file. Where seeking is impossible, as on a
        // pipe, no lock is tried and the answer is "0".
        if (lseek(fd, 0, SEEK_SET) == 0) {
            static const int ops[] = {F_ULOCK, F_TLOCK, F_LOCK, F_TEST};
            ok = lockf(fd, ops[kind], 0) == 0;
            // The descriptor is shared with the stream, which would go on at the wrong byte if the
            // offset were not put back.
            if (here >= 0) lseek(fd, here, SEEK_SET);
        }
        // The lock field follows successful calls only, and a test (kind 3) leaves it alone.
        if (ok && kind == 0) fi->lock = 0;
        if (ok && (kind == 1 || kind == 2)) fi->lock = 1;
    }
    // A lock that could not be had is not a Tcl error; the script has to look at the result.
    x.result(ok ? "1" : "0");
    return TCL_OK;
}

// Moves the file to a new path (a copy across file systems); the handle goes on with the file
// under its new name.
int rename(Ctx &x) {
    // Tries a plain rename first and copies only when the target is on another file system. In
    // both cases fi->fp stays the same stream, so its users need not know.
    FileInfo *fi = x.fi;
    char resolved[1100], path[1100];
    strresolve(resolved, sizeof resolved, x.value);
    strpathcat(path, sizeof path, nullptr, resolved);
    // Asked before the refusal of special files, so giving a file the name it already has succeeds
    // for those too.
    if (fi->name && !std::strcmp(path, fi->name)) {
        x.result(path);
        return TCL_OK;
    }
    if (fi->fspecial != FSPEC_NORMAL || !fi->name || !fi->fp) return x.commandFailed("failed: cannot rename special files");
    // The copy below reads the file by name through a second stream and would miss what is still
    // in this one's buffer.
    std::fflush(fi->fp);
    // Never over an existing file, also when one appears meanwhile.
    if (renameat2(AT_FDCWD, fi->name, AT_FDCWD, path, RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return x.commandFailed("failed: destination file exists");
        // EXDEV means the two paths are on different file systems, the one failure that copying
        // can get round.
        if (errno != EXDEV) return x.commandFailed("failed: cannot rename file");
        // O_EXCL keeps the rule that an existing file is not overwritten, here in the copying
        // branch.
        const int dfd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (dfd < 0) return x.commandFailed(errno == EEXIST ? "failed: destination file exists"
                                                            : "failed: cannot open destination file");
        FILE *out = fdopen(dfd, "w");
        FILE *in = out ? std::fopen(fi->name, "r") : nullptr;
        if (!in) {
            // Once fdopen has succeeded the stream owns the descriptor and closes it; before that
            // it has to be closed directly. The target was created just above, so it is removed
            // again.
            if (out) std::fclose(out);
            else close(dfd);
            unlink(path);
            return x.commandFailed("failed: cannot open source file");
        }
        const bool copied = TScopyFile(in, out, 0, nullptr) != 0;
        std::fclose(in);
        // The last buffered bytes are written at the close, so a full disk may show only here. The
        // result is checked before the source is given up.
        const bool closed = std::fclose(out) == 0;
        if (!copied || !closed) {
            unlink(path);
            return x.commandFailed("failed: cannot copy file");
        }
        // The stream goes on with the copy, at the same byte, before the old file goes.
        const int nfd = open(path, (fcntl(fileno(fi->fp), F_GETFL) & O_ACCMODE) | O_CLOEXEC);
        const off_t here = lseek(fileno(fi->fp), 0, SEEK_CUR);
        // dup3 puts the copy under the descriptor number the stream already uses, so fi->fp goes
        // on unchanged. The offset is set beforehand, and O_CLOEXEC is given again because it is
        // not carried over to the duplicate.
        if (nfd < 0 || (here >= 0 && lseek(nfd, here, SEEK_SET) < 0) || dup3(nfd, fileno(fi->fp), O_CLOEXEC) < 0) {
            if (nfd >= 0) close(nfd);
            unlink(path);
            return x.commandFailed("failed: cannot open destination file");
        }
        close(nfd);
        // Comes after the switch, so each failure above leaves the original file and its name
        // intact.
        unlink(fi->name);
    }
    strrpl(&fi->name, path);
    // A file moved to a place that is not temporary no longer counts as scratch.
    if (!TSfileIsTmpFile(path)) fi->flags &= ~FILEFLAG_SCRATCH;
    x.result(path);
    return TCL_OK;
}

// Records of a file without format are its lines: forward by reading, back by dropping the last
// line of an output file, which is then cut there. A file open for reading is never cut.
int setLineRecord(Ctx &x, unsigned long rec) {
    FileInfo *fi = x.fi;
    if (fi->writable) {
        // Drops one line per turn: from record 5 to record 3 takes two. It stops early if no
        // further line can be dropped.
        while (fi->status.rc > rec && fi->rewindable && fi->fp) {
            std::fflush(fi->fp);
            if (!TSbackspaceFileLine(fi->fp)) break;
            fi->status.rc--;
        }
        if (fi->fp && fi->rewindable) {
            std::fflush(fi->fp);
            // Cuts at the stream's position, which the loop has moved back. The flush before it
            // makes sure that no buffered text is written after the cut.
            if (ftruncate(fileno(fi->fp), ftell(fi->fp)) != 0) return x.commandFailed("failed: cannot cut file");
        }
    } else {
        // Lines can only be read forward, so going back means starting again from the top and
        // reading up to the wanted line.
        if (fi->status.rc > rec && fi->rewindable) TSrewindFile(fi, sink(), 1);
        while (fi->status.rc < rec) {
            int len = 0;
            if (!TSgetFileLine(&len, fi)) break;
            fi->status.rc++;
        }
    }
    fi->status.rc = static_cast<unsigned>(rec);
    return TCL_OK;
}

// Leaves the text in x.out and does not touch the interpreter unless there is an error. String
// fields pass through text, so an unset one reads as empty.
int get(Ctx &x, Id id) {
    FileInfo *fi = x.fi;
    ReadHint &rh = fi->readhint;
    WriteHint &wh = fi->writehint;
    const bool writing = fi->writable != 0;
    const MailData &md = x.named->maildata;
    const WWWData &w = fi->wwwdata;
    auto bit = [&](unsigned b) { x.out = (rh.rflags & b) ? "1" : "0"; };
    auto num = [&](long v) { x.out = std::to_string(v); };
    switch (id) {
    case AroResolver: bit(READFLAG_ARORESOLVER); break;
    case ChargeBalance: bit(READFLAG_CHARGEBALANCE); break;
    case ChargeCombine: bit(READFLAG_CHARGECOMBINE); break;
    case Ketonize: bit(READFLAG_KETONIZE); break;
    case NoEof: bit(READFLAG_NOEOF); break;
    case Pedantic:
        // Pedantic, hydrogens and nitrostyle exist both as read and as write hints; here the
        // file's direction picks which one is reported.
        if (writing) num(wh.pedantic);
        else bit(READFLAG_PEDANTIC);
        break;
    case ReadFlags: x.out = flagNames(rh.rflags, TS_READFLAG_NAMES); break;
    case Scope: x.out = keyword(rh.readscope, kScopes); break;
    case Hydrogens: x.out = keyword(writing ? wh.haddmode : rh.haddmode, kHydrogens); break;
    case Nitro: x.out = keyword(writing ? wh.nitrostyle : rh.nitrostyle, kNitro); break;
    case PostProcessing: num(rh.postprocessing); break;
    case SetSize: num(rh.setsize); break;
    case Disordered: x.out = std::string(1, rh.disordered); break;
    case Compact: num(wh.compact); break;
    case Compression: x.out = keyword(wh.compression, kCompression); break;
    case Compute: num(wh.compute); break;
    case DropList: x.out = text(wh.negative_list); break;
    case WriteList: x.out = text(wh.positive_list); break;
    // With no line end set, a plain newline is reported instead of an empty value.
    case EolChars: x.out = wh.eolchars ? wh.eolchars : "\n"; break;
    case MolSplit: num(wh.molsplit); break;
    case ValenceLevel: num(wh.valence_level); break;
    case WriteAro: num(wh.writearobd); break;
    case WriteEnd: x.out = keyword(wh.write_end, kWriteEnd); break;
    case WriteFlags: x.out = flagNames(wh.wflags, TS_WRITEFLAG_NAMES); break;
    case SizeHint: num(static_cast<long>(wh.sizehint)); break;
    case Coding: x.out = keyword(fi->coding, kCoding); break;
    case Format: x.out = formatName(fi->fmt); break;
    case Subformat: x.out = keyword(fi->fsubtype, kSubformats); break;
    case MimeDefault: x.out = fi->fmt >= 0 && fi->fmt < FILETAB_SIZE ? text(filetab[fi->fmt].mimetype) : ""; break;
    case FieldNames: x.out = text(fi->fieldnames); break;
    case Process: x.out = text(fi->process); break;
    case Version: x.out = text(fi->version); break;
    case JstReversal: num(fi->jst_reversal); break;
    case Timeout: num(fi->timeout); break;
    case Lock: num(fi->lock); break;
    case Name: x.out = text(fi->name); break;
    case Record: num(static_cast<long>(fi->status.rc)); break;
    // The counter holds the lines already passed, while the script sees the number of the next
    // one; the setter takes the 1 off again.
    case Line: num(fi->status.lc + 1); break;
    // A file being written counts as at its end.
    case Eof: x.out = fi->status.eof || writing ? "1" : "0"; break;
    case Eor: x.out = keyword(fi->status.eor, kEor); break;
    case Offset: num(TStellFile(fi)); break;
    case Position:
        // The position in percent: byte 250 of 1000 gives 25. The test on startlength also keeps
        // the division from hitting zero.
        num(fi->readable && fi->rewindable && fi->startlength > 0 ? TStellFile(fi) * 100 / fi->startlength : 0);
        break;
    case Size: {
        // Special files have no size of their own and give 0, except compressed ones, for which
        // the file under the stored name is measured.
        if (fi->fspecial != FSPEC_NORMAL && !(fi->flags & FILEFLAG_COMPRESSED)) {
            x.out = "0";
            break;
        }
        struct stat st {};
        if (!fi->name || stat(fi->name, &st) != 0) return Tcl_ErrorResult(x.ip(), "cannot stat file", text(fi->name).c_str(), nullptr);
        num(static_cast<long>(st.st_size));
        break;
    }
    case Mtime: x.out = std::to_string(static_cast<unsigned long>(fi->mtime)); break;
    case Mode: {
        // An existing file opened for appending is read and written through the system mode "r+".
        const char letter = fi->openmode[0] == 'r' && writing ? 'a' : fi->openmode[0];
        char buf[32] = "";
        strabbrev(buf, sizeof buf, letter, "Append:Read:Write");
        x.out = buf;
        break;
    }
    case Flags: x.out = flagNames(fi->flags, TS_FILEFLAG_NAMES); break;
    case IsCompressed: num((fi->flags & FILEFLAG_COMPRESSED) ? 1 : 0); break;
    case IsLibrary: num(fi->ptr_fp ? 1 : 0); break;
    case IsMapped: num(fi->mapaddr ? 1 : 0); break;
    // Derived, not stored: a file that cannot be rewound is reported as a pipe.
    case IsPipe: num(fi->rewindable ? 0 : 1); break;
    case ShmId: num(fi->shmid); break;
    case SetMembers: {
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        if (FileSet *fs = x.named->fileset)
            for (int i = 0; i < fs->nfiles; ++i) Tcl_DStringAppendElement(&ds, text(fs->slots[i].name).c_str());
        x.out = Tcl_DStringValue(&ds);
        Tcl_DStringFree(&ds);
        break;
    }
    // Both set counters come from the master file of the set; a file that is no set gives 0.
    case FileSetLine: num(x.named->fileset && x.named->fileset->fimaster ? x.named->fileset->fimaster->status.lc : 0); break;
    case FileSetRecord:
        num(x.named->fileset && x.named->fileset->fimaster ? static_cast<long>(x.named->fileset->fimaster->status.rc) : 0);
        break;
    case From: x.out = text(md.from); break;
    case ReplyTo: x.out = text(md.replyto); break;
    // A format number of 0 is taken as not set and gives an empty value.
    case ReturnFormat: x.out = md.returnfmt ? formatName(md.returnfmt) : ""; break;
    case SessionKey: x.out = text(md.sessionkey); break;
    case Signature: x.out = text(md.signature); break;
    case MimeBoundary: x.out = text(md.mimeboundary); break;
    case MimeType: x.out = text(md.mimetype); break;
    case MailEncoding: x.out = keyword(md.encoding, kMailEncodings); break;
    case MailProps: x.out = mailProps(md); break;
    case Url: x.out = text(w.url); break;
    case FullUrl: x.out = text(x.named->wwwdata.fullurl); break;
    case WwwAddress: {
        // INET_ADDRSTRLEN is the room for a dotted IPv4 address with its closing zero.
        char buf[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &w.addr, buf, sizeof buf);
        x.out = buf;
        break;
    }
    case WwwHost: x.out = text(w.host); break;
    case WwwDir: x.out = text(w.dir); break;
    case WwwFile: x.out = text(w.file); break;
    case WwwProto: x.out = text(w.proto); break;
    case WwwMimeType: x.out = text(w.mimetype); break;
    case WwwPort: num(w.port); break;
    case WwwTimeout: num(w.timeout); break;
    case WwwSize: num(w.size); break;
    case WwwLastModified: num(w.lastmodified); break;
    }
    return TCL_OK;
}

// Checks the value first and stores it afterwards, so in most cases a refused value changes
// nothing. Setters that call x.result decide what the script gets back; the others leave no
// result.
int set(Ctx &x, Id id) {
    FileInfo *fi = x.fi;
    ReadHint &rh = fi->readhint;
    WriteHint &wh = fi->writehint;
    const bool writing = fi->writable != 0;
    MailData &md = x.named->maildata;
    const char *v = x.value;
    switch (id) {
    case AroResolver: return setReadFlag(x, READFLAG_ARORESOLVER);
    case ChargeBalance: return setReadFlag(x, READFLAG_CHARGEBALANCE);
    case ChargeCombine: return setReadFlag(x, READFLAG_CHARGECOMBINE);
    case Ketonize: return setReadFlag(x, READFLAG_KETONIZE);
    case NoEof: return setReadFlag(x, READFLAG_NOEOF);
    case Pedantic: return fi->readable ? setReadFlag(x, READFLAG_PEDANTIC) : setInt(x, wh.pedantic);
    case ReadFlags: {
        const uint32_t bits = decode_or_enum(v, TS_READFLAG_NAMES);
        // All bits set is the decoder's answer for an unknown name, not a set of flags.
        if (bits == 0xffffffffu) return x.illegalFlags();
        // Unchanged flags skip the new mapping.
        if (bits != rh.rflags) {
            rh.rflags = bits;
            // The flags decide how the file is mapped.
            TSunmapFile(fi);
            TSmapFile(fi, fi->startlength, 0);
        }
        return TCL_OK;
    }
    case Scope: {
        const int k = decode_int_enum(v, kScopes);
        if (k < 0) return x.fixed("molfile set readscope: illegal scope");
        rh.readscope = static_cast<ReadScope>(k);
        return TCL_OK;
    }
    case Hydrogens: {
        const int k = decode_int_enum(v, kHydrogens);
        if (k < 0) return x.fixed("molfile set hydrogens: illegal mode");
        (writing ? wh.haddmode : rh.haddmode) = static_cast<HAddMode>(k);
        return TCL_OK;
    }
    case Nitro: {
        const int k = decode_int_enum(v, kNitro);
        if (k < 0) return x.fixed("molfile set nitrostyle: illegal style");
        (writing ? wh.nitrostyle : rh.nitrostyle) = static_cast<NitroStyle>(k);
        return TCL_OK;
    }
    case PostProcessing: return setInt(x, rh.postprocessing);
    case SetSize: {
        unsigned long n = 0;
        if (!Tcl_GetUnsignedLong(x.ip(), v, 0, &n)) return TCL_ERROR;
        // Larger numbers are cut to the limit instead of wrapping round: with a 32-bit int,
        // 3000000000 is stored as 2147483647. The value stored is returned, so the script can see
        // the difference.
        rh.setsize = n > INT_MAX ? INT_MAX : static_cast<int>(n);
        x.result(std::to_string(rh.setsize));
        return TCL_OK;
    }
    case Disordered:
        // Just the first character of the value counts, stored in upper case.
        rh.disordered = static_cast<char>(std::toupper(static_cast<unsigned char>(*v)));
        return TCL_OK;
    case Compact: return setExpr(x, wh.compact);
    case Compression: {
        const int k = decode_int_enum(v, kCompression);
        if (k < 0) return x.commandFailed("failed: illegal file compression");
        wh.compression = static_cast<CompressionType>(k);
        return TCL_OK;
    }
    case Compute: return setInt(x, wh.compute);
    case DropList: return setPropList(x, wh.negative_list);
    case WriteList: return setPropList(x, wh.positive_list);
    case EolChars: strrpl(&wh.eolchars, v); return TCL_OK;
    case MolSplit: return setInt(x, wh.molsplit);
    case ValenceLevel: return setExpr(x, wh.valence_level);
    case WriteAro: return setInt(x, wh.writearobd);
    case WriteEnd: {
        const int k = decode_enum(v, kWriteEnd);
        if (k < 0) return x.illegalFlags();
        wh.write_end = static_cast<WriteEndMode>(k);
        return TCL_OK;
    }
    case WriteFlags: {
        const uint32_t bits = decode_or_enum(v, TS_WRITEFLAG_NAMES);
        if (bits == 0xffffffffu) return x.illegalFlags();
        wh.wflags = bits;
        return TCL_OK;
    }
    case SizeHint: {
        unsigned long n = 0;
        if (!Tcl_GetUnsignedLong(x.ip(), v, 0, &n)) return TCL_ERROR;
        wh.sizehint = n > UINT_MAX ? UINT_MAX : static_cast<unsigned>(n);
        // For this format the hint is also written to the file's header at once. The new value is
        // already stored when that write fails.
        if (fi->fmt == FILE_TBASE && !TSwriteTbaseHeader2(fi, sink())) return x.layerFailed();
        x.result(std::to_string(wh.sizehint));
        return TCL_OK;
    }
    case Coding: {
        const int k = decode_int_enum(v, kCoding);
        if (k < 0) return x.commandFailed("failed: illegal file coding");
        fi->coding = static_cast<FileCoding>(k);
        return TCL_OK;
    }
    case Format: {
        const int fmt = TSdecodeFileFormatSpec(v, 1);
        if (fmt < 0) return x.commandFailed("failed: illegal file format");
        return TSsetFileFormat(fi, static_cast<FileFormat>(fmt), sink()) ? TCL_OK : x.layerFailed();
    }
    case Subformat: {
        const int k = decode_int_enum(v, kSubformats);
        if (k < 0) return x.commandFailed("failed: illegal file subformat");
        fi->fsubtype = static_cast<FileSubType>(k);
        return TCL_OK;
    }
    case FieldNames:
        // Here the field names are part of the database itself and need a writable file. For other
        // formats the text is simply kept with the file.
        if (fi->fmt == FILE_TBASE) {
            if (!writing) return Tcl_ErrorResult(x.ip(), "cannot change database fields in read mode", nullptr);
            if (!TSupdateTbaseFields(fi, v, sink()))
                return Tcl_ErrorResult(x.ip(), "failed to set database fields", nullptr);
            return TCL_OK;
        }
        stremptyrpl(&fi->fieldnames, v);
        return TCL_OK;
    case Process: stremptyrpl(&fi->process, v); return TCL_OK;
    case Version:
        stremptyrpl(&fi->version, v);
        x.result(v);
        return TCL_OK;
    case JstReversal: return setInt(x, fi->jst_reversal);
    case Timeout: return Tcl_GetInt(x.ip(), v, &fi->timeout);
    case Lock: return setLock(x);
    case Name: return rename(x);
    case Record: {
        unsigned long rec = 0;
        if (!Tcl_GetUnsignedLong(x.ip(), v, 0, &rec)) return TCL_ERROR;
        // The same test for a usable format as in cmdWrite; without one, records are counted as
        // lines.
        if (fi->fmt < 0 || fi->fmt >= FILETAB_SIZE || !filetab[fi->fmt].bio.name) {
            if (setLineRecord(x, rec) != TCL_OK) return TCL_ERROR;
        } else if (!TSpositionFile(fi, rec, sink())) {
            return x.layerFailed();
        }
        x.result(std::to_string(rec));
        return TCL_OK;
    }
    case Line: {
        unsigned long n = 0;
        if (!Tcl_GetUnsignedLong(x.ip(), v, 0, &n)) return TCL_ERROR;
        // Renumbers the lines without moving the file: 1 sets the counter to 0, so the next line
        // reads as number 1.
        fi->status.lc = static_cast<long>(n) - 1;
        x.result(std::to_string(n));
        return TCL_OK;
    }
    case From: stremptyrpl(&md.from, v); return TCL_OK;
    case ReplyTo: stremptyrpl(&md.replyto, v); return TCL_OK;
    case ReturnFormat: {
        const int fmt = TSdecodeFileFormatSpec(v, 1);
        if (fmt < 0) return x.commandFailed("failed: illegal file format");
        md.returnfmt = static_cast<FileFormat>(fmt);
        return TCL_OK;
    }
    case SessionKey: stremptyrpl(&md.sessionkey, v); return TCL_OK;
    case MimeBoundary: stremptyrpl(&md.mimeboundary, v); return TCL_OK;
    case MimeType: stremptyrpl(&md.mimetype, v); return TCL_OK;
    case MailProps: return setMailProps(x);
    // Read-only attributes end here, but setValues does not get this far with them, as lookup
    // finds no name for setting.
    default: break;
    }
    return TCL_OK;
}

// Properties hang on the mfp part of a file. Without it the message is set here, and the caller
// still has to close the call.
ChemobjP fileObject(Call &c) {
    if (c.fi->mfp) return reinterpret_cast<ChemobjP>(c.fi->mfp);
    Tcl_ErrorResult(c.ip, "file", c.argv[2], "has no property values", nullptr);
    return nullptr;
}

// The member of a set being read; a set whose members are all read answers for itself.
FileInfo *memberOf(FileInfo *fi) {
    FileInfo *real = TSgetRealFileInfoP(fi);
    return real ? real : fi;
}

}  // namespace

int getValue(Call &c) {
    if (c.argc != 4 && c.argc != 5) return c.usage("wrong # args: should be \"", "filehandle {props} ?filters?\"");
    const char *word = c.argv[3];
    // An underscore marks a property, as no name in kAttrs has one.
    if (std::strchr(word, '_')) {
        ChemobjP obj = fileObject(c);
        if (!obj) return c.tclError();
        // For the "new" forms the stored value is dropped first, so that the request below cannot
        // be answered with the old one.
        if (TSisTclNewCmd(c.sub())) TSzapPropList(reinterpret_cast<EnsP>(obj), word, 0, 0, 0, nullptr);
        const int rc = Tcl_GetProp(c.ip, obj, word, !TSisTclShowCmd(c.sub()), 0, 1, 0, TSisTclDatabaseCmd(c.sub()),
                                   c.argc > 4 ? c.argv[4] : nullptr);
        // Passing the code on closes a file opened for this call with the finishing step only if
        // the request succeeded.
        return c.finish(rc);
    }
    // A fifth word is a filter and makes sense for properties only, so attributes need exactly
    // four.
    if (c.argc != 4) return c.usage("bad subcommand arguments:", "filehandle attribute");
    const Attr *a = lookup(word, false);
    if (!a) {
        Tcl_ErrorResult(c.ip, "unrecognized attribute: \"", c.cmd(), word, "\", must be one of", kGettable, nullptr);
        return c.tclError();
    }
    Ctx x{c, c.fi, ofNamedFile(a->id) ? c.fi : memberOf(c.fi), word};
    if (get(x, a->id) != TCL_OK) return c.tclError();
    Tcl_SetObjResult(c.ip, Tcl_NewStringObj(x.out.data(), static_cast<int>(x.out.size())));
    return c.ok();
}

int setValues(Call &c) {
    // Pairs follow three fixed words, so the count must be odd and at least five.
    if (c.argc <= 4 || c.argc % 2 == 0)
        return c.usage("wrong # args: should be \"", "filehandle property valuelist ?property valuelist?...\"");
    std::string result;
    // Pairs take effect one by one in the order given. An error stops the loop, and what earlier
    // pairs changed stays changed.
    for (int i = 3; i + 1 < c.argc; i += 2) {
        const char *name = c.argv[i];
        const char *value = c.argv[i + 1];
        if (TSlooksLikeProperty(name)) {
            ChemobjP obj = fileObject(c);
            // The first letter tells "append" from "set". It matters for properties only;
            // attributes are replaced in both cases.
            if (!obj || Tcl_SetProp(c.ip, obj, name, value, c.sub()[0] == 'a') != TCL_OK) return c.tclError();
            continue;
        }
        const Attr *a = lookup(name, true);
        if (!a) {
            Tcl_ErrorResult(c.ip, "unrecognized attribute: \"", c.cmd(), name, "\", must be one of", kSettable, nullptr);
            return c.tclError();
        }
        // The member is looked up again for each pair, because an earlier one such as "record" may
        // have moved the set to another file.
        Ctx x{c, c.fi, ofNamedFile(a->id) ? c.fi : memberOf(c.fi), name};
        x.value = value;
        if (set(x, a->id) != TCL_OK) return c.tclError();
        // The last pair that leaves a result decides: "setsize 10 compact 1" returns 10, since
        // compact leaves none.
        if (x.leavesResult) result = x.out;
    }
    Tcl_SetObjResult(c.ip, Tcl_NewStringObj(result.data(), static_cast<int>(result.size())));
    return c.ok();
}

int properties(Call &c) {
    if (c.argc < 3 || c.argc > 5) return c.usage("wrong # args: should be \"", "filehandle ?filter? ?withslot?\"");
    int withslot = 0;
    if (c.argc == 5 && Tcl_GetBoolean(c.ip, c.argv[4], &withslot) != TCL_OK) return c.tclError();
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    // A file without an object for properties gives an empty list, not an error.
    if (c.fi->mfp) TSvalidPropList(&ds, &c.fi->mfp->q, c.argc > 3 ? c.argv[3] : nullptr, withslot ? 1 : 0);
    // Hands the string to the interpreter and resets ds, so no separate free is needed.
    Tcl_DStringResult(c.ip, &ds);
    return c.ok();
}

}  // namespace molfile
