/* Small inline helpers shared by the object-model sources (not part of the public interface). */
#ifndef KVOR_OBJMODEL_H
#define KVOR_OBJMODEL_H

#include <cstddef>
#include "kvor.h"

namespace kvor {

inline int listType(ControlP ctl) { return (ctl && ctl->typeinfo) ? (int)ctl->typeinfo->ltype : -1; }

/* Lists of an ensemble's own: every list type but dataset, reaction and file, whose owner is
 * the dataset, reaction or file record itself. */
inline bool isEnsembleList(ControlP ctl) {
    int lt = listType(ctl);
    return lt != LIST_DATASET && lt != LIST_REACTION && lt != LIST_FILE;
}

/* The ensemble that owns an ensemble list, else none. */
inline EnsP ownerEnsemble(ControlP ctl) {
    return (ctl && isEnsembleList(ctl)) ? (EnsP)ctl->father : nullptr;
}

/* Calls fn for every object that holds values of the list: the owner of a reaction or dataset
 * list, the one object of an ensemble's own list, else every member. */
template <typename Fn>
void forEachValueHolder(ControlP ctl, Fn fn) {
    const int type = listType(ctl);
    if (type == LIST_REACTION || type == LIST_DATASET) {
        if (ctl->father) fn(ctl->father);
        return;
    }
    for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
        fn(cp);
        if (type == LIST_ENS) break;
    }
}

inline int descriptorCount(ControlP ctl) { return ctl && ctl->propdesc ? (int)ctl->status.pvslot_alloc : 0; }

/* Byte size of a record with a trailing pointer array of n entries. */
template <typename T, typename E>
inline size_t trailingSize(size_t n) {
    return offsetof(T, atoms) + n * sizeof(E);
}

}  // namespace kvor

#endif
