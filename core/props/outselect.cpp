/* Which properties an output operation writes: the file-write marks set from output levels, write
 * modes and name lists, the RPC transfer marks, and the RPC property data of a list or ensemble. */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/tsbinrec.h"
#include "objects/tserror.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "props/propinternal.h"
#include "props/tsprops.h"

namespace {

constexpr const char *kNameSeparators = " \t\n\r\v,:;";

int slot_count(ControlP ctl) { return ctl && ctl->propdesc ? static_cast<int>(ctl->status.pvslot_alloc) : 0; }

unsigned rpc_field(const PropDesc &pd) { return (pd.status & PD_RPCWRITE_MASK) >> PD_RPCWRITE_SHIFT; }

void set_rpc_field(PropDesc &pd, unsigned value) {
    pd.status = (pd.status & ~PD_RPCWRITE_MASK) | ((value << PD_RPCWRITE_SHIFT) & PD_RPCWRITE_MASK);
}

/* Names to match under strlazycmp, held as their keys so that each property name is reduced
 * once per slot instead of compared with every name. */
struct NameKeys {
    std::vector<std::string> keys;
    NameKeys(int n, char **names) {
        for (int i = 0; i < n; i++)
            if (names && names[i]) keys.push_back(TSlazyKey(names[i]));
    }
    bool has(const std::string &key) const { return std::find(keys.begin(), keys.end(), key) != keys.end(); }
};

/* The five basic lists of the ensemble in transfer order (atoms, bonds, ensemble, molecules,
 * rings), then its auxiliary lists. */
template <typename Fn>
bool each_list(EnsP ep, Fn fn) {
    ControlP basic[] = {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r};
    for (ControlP ctl : basic)
        if (!fn(ctl, true)) return false;
    for (int i = 0; i < ep->nauxctl; i++)
        if (ep->auxctl && ep->auxctl[i] && !fn(ep->auxctl[i], false)) return false;
    return true;
}

/* Names split from a text, released with the holder. */
struct NameList {
    int count = 0;
    char **names = nullptr;
    bool ok = true;
    explicit NameList(const char *text) { ok = strsplit(text, kNameSeparators, &count, &names) != 0; }
    ~NameList() { free(names); }
    NameList(const NameList &) = delete;
    NameList &operator=(const NameList &) = delete;
    NameKeys keys() const { return NameKeys(count, names); }
};

void set_output_marks(ControlP ctl, int level, int compounds, const NameKeys &include, const NameKeys &extra,
                      const NameKeys &exclude) {
    const bool named = !include.keys.empty() || !extra.keys.empty() || !exclude.keys.empty();
    for (int s = 0; s < slot_count(ctl); s++) {
        PropDesc &pd = ctl->propdesc[s];
        pd.status &= ~PD_FILEWRITE;
        PropStaticP ps = pd.ref;
        if (!ps || !(pd.status & PD_VALID) || (ps->pvtype == P_COMPOUND && !compounds)) continue;
        bool on;
        const unsigned wmode = PD_GET_WMODE(&pd);
        if (wmode == WMODE_MUST || wmode == WMODE_UMUST)
            on = true;
        else if (wmode == WMODE_DONT || wmode == WMODE_UDONT || ps->outputmode == P_OUT_NO)
            on = false;
        else
            on = ps->outputmode == P_OUT_YES || level <= ps->outputlevel;
        if (named && ps->bio.name) {
            const std::string key = TSlazyKey(ps->bio.name);
            if (include.has(key) || extra.has(key)) on = true;
            if (exclude.has(key)) on = false;
        }
        if (on) pd.status |= PD_FILEWRITE;
    }
}

}  // namespace

/* Sets the filewrite mark of every slot of the list from write mode, output mode and level, then
 * the include and extra names (set) and the exclude names (clear). 1. */
int TSsetCtlOutputStatus(ControlP ctl, int level, int compounds, int ninclude, char **include, int nextra,
                         char **extra, int nexclude, char **exclude) {
    set_output_marks(ctl, level, compounds, NameKeys(ninclude, include), NameKeys(nextra, extra),
                     NameKeys(nexclude, exclude));
    return 1;
}

/* TSsetCtlOutputStatus over the ensemble's ensemble, molecule, atom and bond lists, and over the
 * other lists only with alllists (else their marks are cleared); names come as texts. 1 or 0. */
int TSsetPropOutputStatus(EnsP ep, int level, int compounds, int alllists, const char *include, const char *extra,
                          const char *exclude) {
    if (!ep) return 0;
    NameList inc(include), ext(extra), exc(exclude);
    if (!inc.ok || !ext.ok || !exc.ok) return 0;
    const NameKeys incKeys = inc.keys(), extKeys = ext.keys(), excKeys = exc.keys();
    return each_list(ep, [&](ControlP ctl, bool) {
        const int type = prop_list_type(ctl);
        const bool main_list = type == LIST_ENS || type == LIST_MOLS || type == LIST_ATOMS || type == LIST_BONDS;
        if (main_list || alllists) {
            set_output_marks(ctl, level, compounds, incKeys, extKeys, excKeys);
            return true;
        }
        for (int s = 0; s < slot_count(ctl); s++) ctl->propdesc[s].status &= ~PD_FILEWRITE;
        return true;
    }) ? 1 : 0;
}

/* Gives every slot whose rpcwrite is not skipvalue (with exportonly: of an exported definition)
 * the rpcwrite value; returns how many of those slots are valid. */
int TSsetControlRPCStatus(ControlP ctl, int value, int skipvalue, int exportonly) {
    int valid = 0;
    for (int s = 0; s < slot_count(ctl); s++) {
        PropDesc &pd = ctl->propdesc[s];
        if (!pd.ref || static_cast<int>(rpc_field(pd)) == skipvalue) continue;
        if (exportonly && !(pd.ref->pflags & PFLAG_EXPORT)) continue;
        set_rpc_field(pd, static_cast<unsigned>(value));
        if (pd.status & PD_VALID) valid++;
    }
    return valid;
}

/* Sets rpcwrite of every slot of the ensemble's lists to 0. 1. */
int TSclearRPCWriteFlags(EnsP ep) {
    if (!ep) return 0;
    each_list(ep, [](ControlP ctl, bool) {
        for (int s = 0; s < slot_count(ctl); s++) set_rpc_field(ctl->propdesc[s], 0);
        return true;
    });
    return 1;
}

/* Sets rpcwrite of every slot of the ensemble's lists that is not at 2 to 1; returns the number of
 * valid slots marked. */
int TSmarkAllPropsRpcWrite(EnsP ep) {
    if (!ep) return 0;
    int marked = 0;
    each_list(ep, [&](ControlP ctl, bool) {
        for (int s = 0; s < slot_count(ctl); s++) {
            PropDesc &pd = ctl->propdesc[s];
            if (rpc_field(pd) == 2) continue;
            set_rpc_field(pd, 1);
            if (pd.status & PD_VALID) marked++;
        }
        return true;
    });
    return marked;
}

/* Writes every valid slot of the list marked rpcwrite 1, in slot order: the marker (with
 * withmarkers), the definition record of a definition that is not built in (with withdefs), then
 * the slot record. Each property is written once, from its first slot. 1, or 0 at a failed write. */
int TSwriteCtlRpcPropdata(XDR *xdrs, ControlP ctl, int withdefs, int withmarkers) {
    if (!xdrs) return 0;
    for (int s = 0; s < slot_count(ctl); s++) {
        PropDesc &pd = ctl->propdesc[s];
        PropStaticP ps = pd.ref;
        if (!ps || !(pd.status & PD_VALID) || rpc_field(pd) != 1 || PD_GET_NTHOFSET(&pd) != 0) continue;
        const bool sends_def = withdefs && !ps->pbuiltin;
        if (withmarkers) {
            int marker = sends_def ? 1 : 0;
            if (!xdr_int(xdrs, &marker)) return 0;
        }
        if (sends_def && !xdr_std_ps(xdrs, &ps)) return 0;
        if (!TSwriteBinControlSlot(xdrs, ctl, s, 1, nullptr)) return 0;
    }
    return 1;
}

/* TSwriteCtlRpcPropdata over the ensemble's basic lists, then its auxiliary lists. 1 or 0. */
int TSwriteEnsRpcPropdata(XDR *xdrs, EnsP ep, int withdefs, int withmarkers) {
    if (!xdrs || !ep) return 0;
    return each_list(ep, [&](ControlP ctl, bool) { return TSwriteCtlRpcPropdata(xdrs, ctl, withdefs, withmarkers) == 1; })
               ? 1
               : 0;
}
