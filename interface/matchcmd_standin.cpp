/* Stand-in for the structure-word decoder of the match command, which later work provides:
 * an ensemble handle, a handle followed by a molecule label, or SMILES text decoded into a new
 * ensemble with a handle (the caller destroys it when *temporary is set). Weak, so the real
 * one replaces it. */
#include <cstring>
#include <string>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"
#include "io/tssmiles.h"

extern "C" __attribute__((weak)) ChemobjP TSdecodeEnsOrMol(Tcl_Interp *interp, const char *word, int hadd,
                                                           int *temporary) {
    if (temporary) *temporary = 0;
    std::string text = word ? word : "";
    size_t b = text.find_first_not_of(" \t\n\r\v");
    text = b == std::string::npos ? "" : text.substr(b);
    if (!text.compare(0, 3, "ens")) {
        size_t cut = text.find_first_of(" \t\n");
        std::string handle = text.substr(0, cut);
        EnsP ep = TSdecodeEnsHandle(interp, handle.c_str());
        if (!ep) return nullptr;
        size_t rest = cut == std::string::npos ? cut : text.find_first_not_of(" \t\n\r\v", cut);
        if (rest == std::string::npos) return reinterpret_cast<ChemobjP>(ep);
        long label = 0;
        if (Tcl_ExprLong(interp, text.c_str() + rest, &label) != TCL_OK) return nullptr;
        TSneed(static_cast<PropCode>(M_LABEL), ep, 0, nullptr, nullptr);
        MolP mp = TSfindLabelMol(ep, static_cast<int>(label), 0, nullptr);
        if (!mp) {
            Tcl_ErrorResult(interp, "invalid molecule label \"", text.c_str() + rest, "\"", nullptr);
            return nullptr;
        }
        return reinterpret_cast<ChemobjP>(mp);
    }
    EnsP ep = TScreateEns(nullptr, 1);
    if (!ep) return nullptr;
    if (text.empty() || !TSdecodeSmiles(ep, text.c_str(), nullptr, 0, hadd ? 0 : 1, 1)) {
        TSdestroyEns(ep, nullptr);
        Tcl_ErrorResult(interp, "syntax error in smiles string", nullptr);
        return nullptr;
    }
    if (temporary) *temporary = 1;
    return reinterpret_cast<ChemobjP>(ep);
}
