/* What the registry, slot and access code share inside the library. */
#ifndef KVOR_PROPINTERNAL_H
#define KVOR_PROPINTERNAL_H

#include "objects/tsglobal.h"
#include "props/tsprops.h"
#include "props/tsvalue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Settings given to the definitions the registry makes: the documentation base URL of the
 * built-in records and the contact address of synthetic definitions. */
extern const char *prop_doc_baseurl;
extern const char *prop_maintainer_email;

#ifdef __cplusplus
}

/* The access record of the property's slot on a list found by the caller: 1 when the list is set
 * up and the slot (the exact instance when exact is set) is valid, else 0 with the record reset.
 * The valid path of a computation request looks the list up once and asks this. */
int prop_valid_on_list(pstatic *ps, ControlP ctl, int exact, ErrorFuncP errf, PropAccess *pac);

/* Every change to what a look-up by name can find (definitions linked, unlinked, renamed, given
 * another instance, key or validity; aliases changed) is announced here: the registry keeps the
 * results of plain-name look-ups until the next change. */
void prop_registry_changed();

/* The number of such changes so far: look-up results kept elsewhere hold while it stays. */
unsigned long prop_registry_generation();

/* The number of requests so far that started a computation from outside any other (TSneedPS):
 * a computation under way (globcontrol.recursion above 0) belongs to the latest. */
unsigned long prop_request_serial();

/* Whether values of the value type are plain: no free or copy handler, so that a copy is the
 * value itself (a default fill stores the one value in every slot). */
inline bool prop_plain_value_type(int vtype) {
    return vtype >= 0 && vtype < PVTAB_SIZE && pvtab[vtype].bio.name && !pvtab[vtype].fre && !pvtab[vtype].dup;
}

/* TSpacGetScopeBits; with fill, the walk that sets the scope bits also stores *fill in the
 * property's slots of every object, as a default fill of a plain value type stores its value. */
int prop_scope_bits(PropAccessP pac, const PropValue *fill);

/* The list type of an object list, -1 when the list has no class row. */
inline int prop_list_type(const control *ctl) {
    return (ctl && ctl->typeinfo) ? static_cast<int>(ctl->typeinfo->ltype) : -1;
}
#endif

#endif
