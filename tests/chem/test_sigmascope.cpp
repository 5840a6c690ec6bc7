// The state the sigma charge module leaves on the atom list for the properties whose scope bits it
// sets in its own walks, against the state the general scope walk (TSpacGetScopeBits) produces
// for the same slots over molecules read from SMILES: filter bytes, count and status bits.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"
#include "support/registry_env.h"
#include "support/text_lines.h"

namespace {

const std::string kZinc = std::string(KVOR_SHARED_DIR) + "/data/peers/rdkit/Regress/Data/znp.50k.smi.gz";


// The property definitions and modules of the build tree, loaded on demand.
void use_build_modules() {
    static bool done = [] {
        globcontrol.prop_autopath = strdup((std::string(KVOR_MODULE_DIR) + "/../props").c_str());
        globcontrol.obj_autopath = strdup(KVOR_MODULE_DIR);
        globcontrol.dynload = 1;
        if (!globcontrol.nulldev_fp) globcontrol.nulldev_fp = std::fopen("/dev/null", "w");
        TSinitElementSymbolSequence();
        return true;
    }();
    (void)done;
}

struct SlotState {
    std::vector<unsigned> bytes;
    uint32_t nok = 0, status = 0;
    bool operator==(const SlotState &o) const { return bytes == o.bytes && nok == o.nok && status == o.status; }
};

SlotState state_of(const PropAccess &pac) {
    SlotState s;
    for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next)
        s.bytes.push_back(pac.slot < cp->pvslot_alloc ? cp->ok[pac.slot] : 0x100u);
    s.nok = pac.ctl->propdesc[pac.slot].nok;
    s.status = pac.ctl->propdesc[pac.slot].status;
    return s;
}

// The state of the slot as the general walk leaves it, from bytes and count cleared and the
// scope marked stale; the slot's state is put back afterwards.
SlotState general_walk(PropAccess &pac) {
    const SlotState kept = state_of(pac);
    for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next)
        if (pac.slot < cp->pvslot_alloc) cp->ok[pac.slot] = 0;
    pac.ctl->propdesc[pac.slot].nok = 0;
    pac.ctl->propdesc[pac.slot].status &= ~PD_SCOPEVALID;
    EXPECT_EQ(TSpacGetScopeBits(&pac), 1);
    SlotState s = state_of(pac);
    int i = 0;
    for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next, ++i)
        if (pac.slot < cp->pvslot_alloc) cp->ok[pac.slot] = static_cast<FilterStatus>(kept.bytes[i]);
    pac.ctl->propdesc[pac.slot].nok = kept.nok;
    pac.ctl->propdesc[pac.slot].status = kept.status;
    return s;
}

PropAccess attached(EnsP ep, const char *name) {
    PropAccess pac;
    EXPECT_TRUE(TSfindPropOnCtl(TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0), &ep->a, 1, nullptr, &pac))
        << name;
    EXPECT_TRUE(pac.ctl->propdesc[pac.slot].status & PD_SCOPEVALID) << name;
    return pac;
}

// A_ENSIG attached by the computation of A_QSIG, after the first computation and after a second
// one in place, and A_QSIG itself, over 200 ZINC molecules with their hydrogens; likewise the
// hybridisation flags A_SP and A_SP2 (filled in one call, the one asked for first taking the
// request's walk, the other the module's), asked for in either order.
TEST(SigmaChargeScope, BitsSetInTheModuleWalkEqualTheGeneralWalk) {
    use_build_modules();
    const auto smiles = firstWords(kZinc, 200);
    ASSERT_EQ(smiles.size(), 200u);
    int computed = 0;
    for (const std::string &s : smiles) {
        EnsP ep = TSdecodeSmiles(nullptr, s.c_str(), nullptr, 0, 0, 0);
        ASSERT_NE(ep, nullptr) << s;
        PropAccess q, e;
        for (unsigned flags : {0u, static_cast<unsigned>(PCF_RECALC)}) {
            if (!TSneed(reinterpret_cast<PropCode>("A_QSIG"), ep, flags, nullptr, &q)) continue;
            ++computed;
            ASSERT_TRUE(TSfindPropOnCtl(TSgetPropDefinition(reinterpret_cast<PropCode>("A_ENSIG"), 0), &ep->a, 1,
                                        nullptr, &e))
                << s;
            ASSERT_TRUE(e.ctl->propdesc[e.slot].status & PD_SCOPEVALID) << s;
            EXPECT_TRUE(state_of(e) == general_walk(e)) << s << " flags " << flags;
            EXPECT_TRUE(state_of(q) == general_walk(q)) << s << " flags " << flags;
            for (const char *flag : {"A_SP", "A_SP2"}) {
                PropAccess f = attached(ep, flag);
                EXPECT_TRUE(state_of(f) == general_walk(f)) << s << " " << flag << " flags " << flags;
            }
        }
        TSdestroyEns(ep, nullptr);
        ep = TSdecodeSmiles(nullptr, s.c_str(), nullptr, 0, 0, 0);
        ASSERT_NE(ep, nullptr) << s;
        PropAccess f;
        ASSERT_TRUE(TSneed(reinterpret_cast<PropCode>("A_SP2"), ep, 0, nullptr, &f)) << s;
        for (const char *flag : {"A_SP", "A_SP2"}) {
            PropAccess g = attached(ep, flag);
            EXPECT_TRUE(state_of(g) == general_walk(g)) << s << " " << flag << " asked for A_SP2 first";
        }
        TSdestroyEns(ep, nullptr);
    }
    EXPECT_EQ(computed, 400);
}

}  // namespace
