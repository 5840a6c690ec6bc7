// Small services: interrupt time-out, local-filesystem test, atoms sorted by scratch value,
// string occurrence counts, MD5 digests, and the entry points this build leaves empty.
#include "objects/tsutil.h"

#include <md5.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "objects/tsglobal.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "tsattach.h"

namespace {

// Provides independent services that mostly share no state. The time-out functions communicate
// through globcontrol.interrupted: a scan arms the alarm, polls TSinteruptCheck while it runs and
// then resets it. A string counter grows from a null pointer held by the caller until
// TSstringCountEnd releases it. A digest runs from TSnewMD5 through the add functions to
// TSfinishMD5, which releases the context. The script and tool entry points at the end do no work
// and return fixed values.
constexpr long kNfsMagic = 0x6969;
constexpr int kCountStart = 50;
constexpr size_t kFileBlock = 1024;
constexpr const char *kFileListSeparators = " \t\n\r\v\f,:;";

// strhash takes an int length, so a longer text is hashed over its first INT_MAX bytes. Matching
// stays exact, because TSstringCount compares the full texts once the hashes agree.
uint32_t text_hash(const char *text) {
    if (!text) return strhash(nullptr, 0, 0);
    size_t n = std::strlen(text);
    return strhash(text, 0, n > INT_MAX ? INT_MAX : static_cast<int>(n));
}

}  // namespace

extern "C" {

/* ---- Interrupt time-out ---- */

TSsigHandler TSsetInterruptTimeout(int seconds) {
    // Cleared before arming, so a time-out left from an earlier scan is not reported to the new
    // one.
    globcontrol.interrupted = 0;
    if (seconds <= 0) {
        alarm(0);
        return nullptr;
    }
    return TSalarm(static_cast<unsigned>(seconds), TSsetInterruptFlag, nullptr);
}

void TSsetInterruptFlag(int) { globcontrol.interrupted = 1; }

int TSinteruptCheck(void) {
    if (!globcontrol.interrupted) return 0;
    // Reading consumes the flag: one expiry is reported once, and later polls give 0 until the
    // alarm fires again.
    globcontrol.interrupted = 0;
    return 1;
}

int TSresetInterruptTimeout(TSsigHandler handler) {
    // alarm(0) both cancels and tells the seconds left, so its result is taken before the handler
    // is put back.
    int left = static_cast<int>(alarm(0));
    if (handler) TSalarm(0, handler, handler);
    return left;
}

/* ---- Files and atoms ---- */

int TSfileIsOnLocalFilesystem(const char *path) {
    struct statfs sb;
    // A failed statfs gives the same 0 as NFS, so 0 can also mean that the type is unknown.
    if (!path || statfs(path, &sb) != 0) return 0;
    return static_cast<long>(sb.f_type) != kNfsMagic;
}

int TSsortedAtomScratchVector(EnsP ep, AtomPP *out) {
    if (out) *out = nullptr;
    if (!ep || !out) return 0;
    unsigned long n = ep->a.n;
    // One slot is requested even when n is 0, since malloc(0) may return null and would then pass
    // for a memory shortage.
    auto *atoms = static_cast<AtomPP>(std::malloc((n ? n : 1) * sizeof(AtomP)));
    if (!atoms) return -1;
    unsigned long count = 0, seen = 0;
    // The bound on seen keeps count within the n slots, even if the list runs on past n records.
    for (ChemobjP cp = ep->a.first; cp && seen < n; cp = cp->next, ++seen)
        if (cp->scratch.l > 0) atoms[count++] = reinterpret_cast<AtomP>(cp);
    // Stable, so atoms with equal values keep their list order: scratch values 3, 0, 1, 3 give the
    // third, first and fourth atom, and the result is 3.
    std::stable_sort(atoms, atoms + count, [](AtomP a, AtomP b) { return a->scratch.l < b->scratch.l; });
    *out = atoms;
    return static_cast<int>(count);
}

/* ---- String occurrence counts ---- */

int TSstringCount(const char *text, StringCountP *counter) {
    if (!counter) return 0;
    char *copy = nullptr;
    StringCount *c = *counter;
    uint32_t h = text_hash(text);
    if (c) {
        for (int i = 0; i < c->used; ++i) {
            StringCountEntry &e = c->entries[i];
            // The hash rules out most texts cheaply; xstrcmp then decides. It also accepts null,
            // so null is counted as a text of its own.
            if (e.hash == h && xstrcmp(e.text, text) == 0) return ++e.count;
        }
    }
    // The copy is made before the counter is touched, so a failure here leaves the existing counts
    // as they were.
    if (text && !(copy = strdup(text))) return 0;
    if (!c) {
        c = static_cast<StringCount *>(std::calloc(1, sizeof(StringCount)));
        auto *entries = static_cast<StringCountEntry *>(std::malloc(kCountStart * sizeof(StringCountEntry)));
        if (!c || !entries) {
            std::free(c);
            std::free(entries);
            std::free(copy);
            return 0;
        }
        c->allocated = kCountStart;
        c->entries = entries;
        *counter = c;
    } else if (c->used == c->allocated) {
        // The result goes into a separate pointer because a failed realloc leaves the old array
        // valid and still owned by the counter. Room goes from 50 to 100 to 200.
        auto *grown = static_cast<StringCountEntry *>(
            std::realloc(c->entries, 2 * static_cast<size_t>(c->allocated) * sizeof(StringCountEntry)));
        if (!grown) {
            std::free(copy);
            return 0;
        }
        c->entries = grown;
        c->allocated *= 2;
    }
    c->entries[c->used++] = {copy, h, 1};
    return 1;
}

void TSstringCountEnd(StringCountP counter) {
    if (!counter) return;
    for (int i = 0; i < counter->used; ++i) std::free(counter->entries[i].text);
    std::free(counter->entries);
    std::free(counter);
}

/* ---- MD5 digests ---- */

struct MD5Context *TSnewMD5(void) {
    auto *ctx = static_cast<MD5_CTX *>(std::calloc(1, sizeof(MD5_CTX)));
    if (ctx) MD5Init(ctx);
    return ctx;
}

int TSaddMD5String(const char *text, struct MD5Context *ctx) {
    if (!ctx) return 0;
    if (text) MD5Update(ctx, reinterpret_cast<const uint8_t *>(text), std::strlen(text));
    return 1;
}

int TSaddMD5File(const char *path, struct MD5Context *ctx) {
    if (!ctx || !path) return 0;
    std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(path, "rb"), std::fclose);
    if (!fp) return 0;
    uint8_t block[kFileBlock];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, fp.get())) > 0) MD5Update(ctx, block, got);
    // fread returns 0 both at the end and on an error; ferror tells them apart. Blocks read before
    // an error are already part of the digest.
    return std::ferror(fp.get()) ? 0 : 1;
}

int TSaddMD5FileList(const char *list, struct MD5Context *ctx) {
    if (!ctx) return 0;
    if (!list) return 1;
    std::string_view rest(list);
    while (!rest.empty()) {
        size_t start = rest.find_first_not_of(kFileListSeparators);
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        // The last name has no separator after it, so npos is cut down to the remaining length.
        // The list "a, b;c" yields a, b and c.
        size_t end = std::min(rest.find_first_of(kFileListSeparators), rest.size());
        std::string name(rest.substr(0, end));
        rest.remove_prefix(end);
        // Files added before the failing one stay in the digest, and the context still belongs to
        // the caller.
        if (!TSaddMD5File(name.c_str(), ctx)) return 0;
    }
    return 1;
}

char *TSfinishMD5(char *out, struct MD5Context *ctx) {
    static char last[2 * MD5_DIGEST_LENGTH + 1];
    if (!ctx) return nullptr;
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, ctx);
    // The context ends here, so the caller must not add to it or finish it again.
    std::free(ctx);
    char *text = out ? out : last;
    // Each call writes two digits and a terminator, which the next call overwrites; the last one
    // ends the text at byte 33.
    for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
    return text;
}

/* ---- Script languages this build does not support ---- */

int TScomputePropWithPythonScript(EnsP, ChemobjP, struct PropAccess *, unsigned int) { return 0; }
int TScomputePropWithJaveCode(EnsP, ChemobjP, struct PropAccess *, unsigned int) { return 0; }

/* ---- Graphical tool hooks ---- */

void TSpossibleToolPanelUpdate(struct ToolInfo *) {}
void TSpossiblePanelWindowClose(struct ToolInfo *) {}
void TSsetIconImagePair(struct ToolInfo *) {}
void TSflushTool(struct ToolInfo *) {}
void TShighlightIcon(struct ToolInfo *, int) {}
void void_xv_destroy(void *) {}
void TSupdateToolMenu(void) {}
int TSdestroyIcon(void *) { return 1; }
int TScopyGlyph(struct ToolInfo *, struct ToolInfo *) { return 1; }
int TScleanupTool(struct ToolInfo *) { return 1; }
int TSinitSequence(struct ToolInfo *) { return 1; }
int TSendSequence(struct ToolInfo *) { return 1; }
int TSwriteIconToDatabase(struct ToolInfo *) { return 1; }
int TSfindIconContact(int, int) { return 0; }

}  // extern "C"
