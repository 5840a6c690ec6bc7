/* Command extensions: the table of loaded command extensions and its slots. Loading, running the
 * initialisation and destruction, and the cmdx command belong to the scripting interface. */
#include <cstdlib>
#include <cstring>

#include "objects/tsfileutil.h"
#include "props/tsprops.h"

extern "C" {

CmdX cmd_extensions[CMDX_SLOTS];

void TSinitCommandExtensionSlot(CmdXP cx) {
    if (!cx) return;
    memset(cx, 0, sizeof *cx);
    TSinitDatabaseHistory(cx->dbstore);
    TSinitDocumentation(cx->doc);
    TSinitDynamicLoaderTable(&cx->dload);
    /* no name yet: the name identifies a used slot */
    TSinitBiography(&cx->bio, 0, 1);
}

int TSfindFreeCommandExtensionSlot(void) {
    for (int i = 0; i < CMDX_SLOTS; ++i)
        if (!cmd_extensions[i].bio.name) {
            TSfreeDynamicLoaderTable(&cmd_extensions[i].dload);
            return i;
        }
    return -1;
}

int TSfindNamedCommandExtensionSlot(const char *name) {
    if (!name) return -1;
    for (int i = 0; i < CMDX_SLOTS; ++i)
        if (cmd_extensions[i].bio.name && strcmp(cmd_extensions[i].bio.name, name) == 0) return i;
    return -1;
}

void TSfreeCommandExtensionSlot(CmdXP cx) {
    if (!cx) return;
    TSfreeBiography(&cx->bio, 1);
    TSclearFileList(&cx->object, 1);
    TSclearFileList(&cx->source, 1);
    TSclearDocumentStorage(cx->doc, 0);
    TSinitDocumentation(cx->doc);
    TSclearDatabaseHistory(cx->dbstore);
    TSfreeDynamicLoaderTable(&cx->dload);
    cx->portable = 0;
}

}  // extern "C"
