/* Structure hash codes: atom, bond, molecule and ensemble codes, their groups and populations,
 * equilibrated charges, allenic systems and the hash-based stereo descriptors.
 *
 * The codes are defined for x87 80-bit extended arithmetic in one step (the charge term) and
 * for exact 32-bit word arithmetic everywhere else; stored codes stay comparable only when that
 * arithmetic is kept (see README). */
#ifndef KVOR_TSHASHCODE_H
#define KVOR_TSHASHCODE_H

#include <stdint.h>

#include "props/tsvalue.h"

#ifdef __cplusplus
extern "C" {
#endif

struct PropAccess;
struct PathControl;
struct kvor_atom;
struct kvor_bond;
struct chemobj;

/* The prime table of the codes (1153 entries, entry 0 is 1). */
#define HASH_NPRIMES 1153
extern const int32_t prime[HASH_NPRIMES];

/* The two word operations of the codes: the shift step and the rotation by n (n = 0: unchanged). */
Uint8 TShashShift(Uint8 v);
Uint8 TShashRotate(Uint8 v, uint32_t n);
/* The charge term Q = trunc((charge + 3) * 5) in x87 extended precision. */
int TShashChargeTerm(double charge);

int get_ahash(struct PropAccess *pac);
int get_bhash(struct PropAccess *pac);
int TSgetMolHash(struct PropAccess *pac);
int get_ehash(struct PropAccess *pac);
int path_ahash_func(struct PathControl *pc, int len);
int path_bhash_func(struct PathControl *pc, int len);

int get_hgroup(struct PropAccess *pac);
int get_hgpop(struct PropAccess *pac);
int get_hcount(struct PropAccess *pac);
int get_equchrg(struct PropAccess *pac);
int get_picenter(struct PropAccess *pac);
int get_inamide(struct PropAccess *pac);
int get_babel(struct PropAccess *pac);

/* Allenic systems. */
#define ALLENE_NO       0
#define ALLENE_TERMINAL 1
#define ALLENE_ODD      2
#define ALLENE_EVEN     3
#define ALLENE_CENTER   4
#define ALLENE_GOODEND  5
#define ALLENE_BADEND   6
int get_allenic(struct PropAccess *pac);
int TSgetAlleneAtoms(struct kvor_atom *ap, struct PropAccess *allenepac, struct PropAccess *typepac,
                     struct PropAccess *orderpac, struct chemobj **center, struct kvor_atom **end1,
                     struct kvor_atom **next1, struct kvor_atom **end2, struct kvor_atom **next2);
int get_hstereo(struct PropAccess *pac);

#ifdef __cplusplus
}
#endif

#endif
