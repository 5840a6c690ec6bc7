/* What the registry, slot and access code share inside the library. */
#ifndef KVOR_PROPINTERNAL_H
#define KVOR_PROPINTERNAL_H

#include "objects/tsglobal.h"
#include "props/tsprops.h"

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

namespace kvor {
/* TScomparePropValues with flags 0 for values of one type, the way of comparing worked out once
 * for a run of comparisons (the filter marks of a slot, the fields of compounds). */
class ValueComparer {
public:
    explicit ValueComparer(int vtype);
    int operator()(PropValueP a, PropValueP b, ErrorFuncP errf) const;

private:
    enum class Kind { Integer, Real, Handler, General };
    int vtype_;
    Kind kind_ = Kind::General;
    PropCmpFunc cmp_ = nullptr;
};
}  // namespace kvor

/* The list type of an object list, -1 when the list has no class row. */
inline int prop_list_type(const control *ctl) {
    return (ctl && ctl->typeinfo) ? static_cast<int>(ctl->typeinfo->ltype) : -1;
}
#endif

#endif
