// The canvas visitor layer: registered visitors and the canvasvisit command, which applies one to
// the items of a tag through the canvas widget command (type, coords).
#include "visitor.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Holds one name-to-record table per interpreter in a static map shared by registration and
// VisitCmd. Indexing creates an empty table for an interpreter not seen before, so a lookup there
// simply finds nothing.
std::map<std::string, Tk_VisitorType *> &visitors(Tcl_Interp *interp) {
    static std::map<Tcl_Interp *, std::map<std::string, Tk_VisitorType *>> all;
    return all[interp];
}

// The type is compared as the exact string the canvas "type" command returned. Null stands for an
// unlisted type as well as for a listed one whose field is null, and VisitCmd skips the item in
// both cases.
Tk_VisitorItemProc *procFor(Tk_VisitorType *v, const std::string &type) {
    const std::pair<const char *, Tk_VisitorItemProc *> procs[] = {
        {"arc", v->arcProc},         {"bitmap", v->bitmapProc},       {"image", v->imageProc},
        {"line", v->lineProc},       {"oval", v->ovalProc},           {"polygon", v->polygonProc},
        {"rectangle", v->rectangleProc}, {"text", v->textProc},       {"window", v->windowProc},
        {"sticker", v->stickerProc}, {"viewport", v->viewportProc},   {"barchart", v->barchartProc},
        {"stripchart", v->stripchartProc}};
    for (const auto &[name, proc] : procs)
        if (type == name) return proc;
    return nullptr;
}

// Evaluates the canvas widget command with the words; the result stays in the interpreter.
int canvasCmd(Tcl_Interp *interp, const char *canvas, std::vector<Tcl_Obj *> words) {
    // The references taken below keep the words alive during the evaluation and free the newly
    // made ones afterwards; words owned elsewhere, such as an id from the list, just return to
    // their earlier count.
    words.insert(words.begin(), Tcl_NewStringObj(canvas, -1));
    for (Tcl_Obj *o : words) Tcl_IncrRefCount(o);
    const int rc = Tcl_EvalObjv(interp, (int)words.size(), words.data(), 0);
    for (Tcl_Obj *o : words) Tcl_DecrRefCount(o);
    return rc;
}

int VisitCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "canvas visitor tagOrId ?option value ...?");
        return TCL_ERROR;
    }
    const char *canvas = Tcl_GetString(objv[1]);
    auto it = visitors(interp).find(Tcl_GetString(objv[2]));
    if (it == visitors(interp).end()) {
        Tcl_AppendResult(interp, "unknown visitor \"", Tcl_GetString(objv[2]), "\"", nullptr);
        return TCL_ERROR;
    }
    Tk_VisitorType *v = it->second;
    if (canvasCmd(interp, canvas, {Tcl_NewStringObj("find", -1), Tcl_NewStringObj("withtag", -1), objv[3]}) != TCL_OK)
        return TCL_ERROR;
    Tcl_Obj *ids = Tcl_GetObjResult(interp);
    // The list is still the interpreter's result here; without this reference the reset below
    // could free it while the loop needs its elements.
    Tcl_IncrRefCount(ids);
    Tcl_ResetResult(interp);
    void *data = v->startProc(interp, (Tk_VisitorCanvas)canvas, objc - 4, objv + 4);
    // Null means that the start procedure failed and left its message in the result. The end
    // procedure is not run then, as there is no visit data to release.
    if (!data) {
        Tcl_DecrRefCount(ids);
        return TCL_ERROR;
    }
    Tcl_Obj **idv;
    int n = 0;
    int rc = Tcl_ListObjGetElements(interp, ids, &n, &idv);
    for (int i = 0; rc == TCL_OK && i < n; ++i) {
        if ((rc = canvasCmd(interp, canvas, {Tcl_NewStringObj("type", -1), idv[i]})) != TCL_OK) break;
        // Copied because the coords command replaces the result, while item.type must stay valid
        // during the procedure.
        const std::string type = Tcl_GetStringResult(interp);
        Tk_VisitorItemProc *proc = procFor(v, type);
        if (!proc) continue;
        if ((rc = canvasCmd(interp, canvas, {Tcl_NewStringObj("coords", -1), idv[i]})) != TCL_OK) break;
        Tcl_Obj **cv;
        int nc;
        if ((rc = Tcl_ListObjGetElements(interp, Tcl_GetObjResult(interp), &nc, &cv)) != TCL_OK) break;
        std::vector<double> coords(nc);
        for (int k = 0; rc == TCL_OK && k < nc; ++k) rc = Tcl_GetDoubleFromObj(interp, cv[k], &coords[k]);
        if (rc != TCL_OK) break;
        int id = 0;
        Tcl_GetIntFromObj(nullptr, idv[i], &id);
        Tk_VisitedItem item{id, type.c_str(), coords.data(), nc};
        proc(nullptr, (Tk_VisitorCanvas)canvas, data, &item);
        // Writes back as many numbers as were read, so a procedure can change values but not their
        // count.
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (double c : coords) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(c));
        rc = canvasCmd(interp, canvas, {Tcl_NewStringObj("coords", -1), idv[i], list});
    }
    // Reached after a failed item too, so the visit data is released; items handled before the
    // failure keep their new coordinates.
    v->endProc((Tk_VisitorCanvas)canvas, data);
    Tcl_DecrRefCount(ids);
    if (rc == TCL_OK) Tcl_ResetResult(interp);
    return rc;
}

}  // namespace

extern "C" int Tk_CreateCanvasVisitor(Tcl_Interp *interp, Tk_VisitorType *type) {
    // Stores the pointer, not a copy, so the record must outlive the registration. A second record
    // of the same name replaces the first.
    visitors(interp)[type->name] = type;
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, "canvasvisit", &info))
        Tcl_CreateObjCommand(interp, "canvasvisit", VisitCmd, nullptr, nullptr);
    return TCL_OK;
}
