// GIF images as carriers of structure data: application extension blocks hold a SMILES string, an
// MDL molfile, the toolkit's own ensemble blob or metadata, and comment extensions hold comments.
// Reading walks the block structure with giflib (the image data stay compressed: nothing is
// decoded), builds the ensemble from the structure blocks and keeps a copy of the image file as the
// file-valued property E_GIF; writing copies that file back unchanged. One image is one record.
#include <gif_lib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/carrier.h"
#include "io/coordfmt.h"

using namespace kvorcoord;

namespace {

constexpr size_t kMaxTexts = 200;

struct Text {
    bool metadata;
    std::string text;
};

// The image read a second time, with the position and last byte the walk has reached.
struct Source {
    FILE *fp;
    unsigned long pos = 0;
    int last = -1;
};

int readInput(GifFileType *gif, GifByteType *buf, int n) {
    auto *src = static_cast<Source *>(gif->UserData);
    const size_t got = fread(buf, 1, static_cast<size_t>(n), src->fp);
    src->pos += got;
    if (got) src->last = buf[got - 1];
    return static_cast<int>(got);
}

bool signature(const char *b) { return !strncmp(b, "GIF87a", 6) || !strncmp(b, "GIF89a", 6); }

// The sub-blocks that follow the current one of an extension, joined.
bool restOfExtension(GifFileType *gif, GifByteType *block, std::string *data) {
    for (;;) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
        if (!block) return true;
        if (data) data->append(reinterpret_cast<const char *>(block + 1), block[0]);
    }
}

// Reads the molfile text into the ensemble through a temporary file, as one record of the format
// its content shows.
void readMolfile(EnsP ep, const std::string &text, ErrorFuncP errf) {
    std::string name;
    FILE *fp = kvorcarrier::temporaryFile(&name);
    if (!fp) return;
    const bool written = fwrite(text.data(), 1, text.size(), fp) == text.size();
    if (fclose(fp) == 0 && written) {
        if (FileInfo *in = TSopenFile(name.c_str(), "r", nullptr, 0, errf)) {
            if (ep->a.n || ep->b.n) TSvirginEns(ep, errf);
            EnsP target = ep;
            TSnextRecord(in, errf, nullptr, nullptr, &target, nullptr);
            TScloseFile(in, 1);
        }
    }
    unlink(name.c_str());
}

enum class Walk { DONE, FAILED };

// Walks the blocks after the screen descriptor: structure blocks go into the ensemble, comment and
// metadata texts into texts, the last SMILES string into smiles.
Walk walk(GifFileType *gif, Source &src, EnsP ep, ErrorFuncP errf, std::vector<Text> &texts, std::string &smiles) {
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            if (gif->Error != D_GIF_ERR_WRONG_RECORD) return Walk::DONE;
            const int c = src.last < 0 ? 0 : src.last;
            fprintf(stderr, "GIF I/O error (char %02x - '%c' at location %lu)\n", c, isprint(c) ? c : '?', src.pos);
            return Walk::FAILED;
        }
        if (type == TERMINATE_RECORD_TYPE) return Walk::DONE;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) return Walk::DONE;
            int codeSize = 0;
            GifByteType *block = nullptr;
            if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return Walk::DONE;
            while (block)
                if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return Walk::DONE;
            continue;
        }
        if (type != EXTENSION_RECORD_TYPE) continue;
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return Walk::DONE;
        if (code == COMMENT_EXT_FUNC_CODE) {
            std::string text;
            if (block) text.assign(reinterpret_cast<const char *>(block + 1), block[0]);
            if (!restOfExtension(gif, block, &text)) return Walk::DONE;
            if (texts.size() < kMaxTexts) texts.push_back({false, text});
            continue;
        }
        if (code != APPLICATION_EXT_FUNC_CODE || !block) {
            if (block && !restOfExtension(gif, block, nullptr)) return Walk::DONE;
            continue;
        }
        const std::string id(reinterpret_cast<const char *>(block + 1), std::min<int>(block[0], 8));
        std::string data;
        if (!restOfExtension(gif, block, &data)) return Walk::DONE;
        if (!strlazycmp(id.c_str(), "SMILES")) {
            smiles = data;
            TSdecodeSmiles(ep, data.c_str(), errf, 0, 0, 0);
        } else if (!strlazycmp(id.c_str(), "TAVRIX")) {
            TSdecodeEnsBlob(ep, data.c_str());
        } else if (!strlazycmp(id.c_str(), "MOLFILE")) {
            readMolfile(ep, data, errf);
        } else if (!strlazycmp(id.c_str(), "METADATA")) {
            if (texts.size() < kMaxTexts) texts.push_back({true, data});
        }
    }
}

}  // namespace

KVOR_MODULE_EXPORT int TScheckGifFile(FileInfo *fi) {
    int got = 0;
    const char *b = TSgetFileCheckBytes(&got, 6, fi);
    if (!b || got < 6 || !signature(b)) return 0;
    fi->coding = FILE_BINARY;
    return 1;
}

KVOR_MODULE_EXPORT int TSskipGifFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    return TSgenericBinarySingleRecordFileFormatCopy(fi, errf, errlev, fcopy);
}

KVOR_MODULE_EXPORT int TSreadGifFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    PropStaticP gifps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_GIF"), 1);
    if (!gifps) return 0;
    // The image is copied from the input into a private file, which E_GIF then holds and which
    // the block walk reads: an image from a pipe reads like one from a file, and the value does
    // not depend on the input file staying as it is.
    std::string copyName;
    FILE *copy = kvorcarrier::temporaryFile(&copyName);
    if (!copy) return 0;
    bool copied = true;
    long total = 0;
    int n = 0;
    while (char *b = TSgetFileBytes(&n, 8192, fi)) {
        if (n <= 0) break;
        total += n;
        if (fwrite(b, 1, static_cast<size_t>(n), copy) != static_cast<size_t>(n)) copied = false;
    }
    if (fclose(copy) != 0 || !copied || total == 0) {
        unlink(copyName.c_str());
        if (total == 0) fi->status.eof = 1;
        return 0;
    }
    std::vector<Text> texts;
    std::string smiles;
    Source src{fopen(copyName.c_str(), "rb")};
    if (src.fp) {
        char head[6];
        const bool gifFile = fread(head, 1, 6, src.fp) == 6 && signature(head);
        rewind(src.fp);
        Walk result = Walk::DONE;
        if (gifFile && TSattachProp(E_COMMENT, ep, 0, errf, nullptr)) {
            int error = 0;
            if (GifFileType *gif = DGifOpen(&src, readInput, &error)) {
                result = walk(gif, src, ep, errf, texts, smiles);
                DGifCloseFile(gif, &error);
            }
        } else if (gifFile) {
            result = Walk::FAILED;
        }
        fclose(src.fp);
        if (result == Walk::FAILED) {
            unlink(copyName.c_str());
            return 0;
        }
    }
    if (!kvorcarrier::setFileProperty(ep, gifps, copyName.c_str(), errf)) {
        unlink(copyName.c_str());
        return 0;
    }
    if (!smiles.empty() && !setEnsText(ep, E_SMILES, smiles, errf)) return 0;
    PropAccess comment, meta;
    TSinitPacs(errf, &comment, &meta, nullptr);
    bool metaAttached = false;
    for (const Text &t : texts) {
        if (t.metadata) {
            if (!metaAttached && !TSattachProp(reinterpret_cast<PropCode>("E_METADATA"), ep, 0, errf, &meta)) return 0;
            metaAttached = true;
            PropValue v{};
            if (!TSdecodePropString(&v, t.text.c_str(), meta.ps, 0, errf)) return 0;
            TSreplaceValue(&meta, reinterpret_cast<ChemobjP>(ep), &v, 1);
        } else {
            if (!comment.ps && !TSattachProp(E_COMMENT, ep, 0, errf, &comment)) return 0;
            std::string text = t.text;
            while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
            if (!TSappendStringVector(reinterpret_cast<ChemobjP>(ep), &comment, text.c_str(), errf)) return 0;
        }
    }
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

KVOR_MODULE_EXPORT int TSwriteGifFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    return kvorcarrier::copyFileProperty(fi, errf, cp, reinterpret_cast<PropCode>("E_GIF"));
}

KVOR_MODULE_EXPORT FileTab gif_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Gif", "2.1", 897955200, 104, "`GIF' file format extension"),
    .official = const_cast<char *>("F_GIF"),
    .recog = const_cast<char *>("gif"),
    .mimetype = const_cast<char *>("image/gif"),
    .suftyp = {{const_cast<char *>("gif"), FILE_MOLECULE}},
    .skip_function = TSskipGifFile,
    .read_record_function = TSreadGifFile,
    .write_record_function = TSwriteGifFile,
    .check_function = TScheckGifFile,
    .flags = FFLAG_NOMMAP | FFLAG_BINARY | FFLAG_SINGLERECORD,
};
