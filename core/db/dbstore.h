// Pieces of the ensemble writer that the table update shares with it.
#ifndef KVOR_DBSTORE_H
#define KVOR_DBSTORE_H

#include <functional>
#include <string>
#include <vector>

#include "db/dbsql.h"

namespace kvor::db {

// The column text of a slot of a list: the value of the ensemble itself, or an array literal of
// the values of every object of a list (nested for properties of several slots and for vector
// values). False when a value type has no database form.
bool propColumnText(ControlP ctl, int slot, std::string *out);

// Who may read an ensemble: its owner, group and access bits (E_OWNER, E_GROUP, E_ACCESS: 1 the
// group reads the header, 2 the body, 4 everybody the header, 8 the body) and the table's owner.
struct AccessFacts {
    std::string owner, group, tableOwner;
    long access = 0;
};
bool accessFacts(dbinfo *record, const char *table, EnsP ep, AccessFacts *facts);
// The access-list literal of the header (body false) or the body: everybody, the table's owner,
// the ensemble's owner and its group.
std::string accessLiteral(const AccessFacts &facts, bool body);
// The roles that may read the body's large object, as a text array literal (an empty name:
// everybody).
std::string readersLiteral(const AccessFacts &facts);
// accessFacts and accessLiteral in one.
std::string accessList(dbinfo *record, const char *table, EnsP ep, bool body, bool *ok);

// An UPDATE of one row assembled from assignments and sent in pieces: when the next assignment
// would take the statement beyond 8192 characters, what there is goes first and a new statement
// "UPDATE <table> SET" takes the rest. An assignment longer than that goes in a statement of its
// own. Every piece must change exactly the one row.
class UpdateStatement {
public:
    UpdateStatement(dbinfo *record, const char *table, std::string head, std::string where);
    bool add(const std::string &column, const std::string &value);
    // Sends what has not been sent (nothing when no assignment waits).
    bool send();
    const std::string &text() const { return text_; }

private:
    dbinfo *record_;
    std::string table_, where_, text_, bare_;
};

// Hands each slot of a list that carries the database mark to take as its column name and text,
// clearing the marks; false when a value has no column text or take refuses.
bool markedColumns(ControlP ctl, const std::function<bool(const char *, const std::string &)> &take);

// The object lists of an ensemble in writing order: atoms, bonds, the ensemble, molecules, rings,
// then the further lists.
std::vector<ControlP> ensembleLists(EnsP ep);

// Writes the ensemble into a new large object (registered for regtable when reg is set, readable
// by the roles its body access list names at acltable) and removes the one present; without an
// ensemble the present object is only removed. The properties written are the definitions' own
// output choice, those that marks names, and with forceMarked those carrying the slot mark. The
// new large object's oid, or 0.
uint32_t storeInLargeObject(dbinfo *record, const char *regtable, const char *acltable, uint32_t present, EnsP ep,
                            int reg, const char *marks, bool forceMarked);

}  // namespace kvor::db

#endif
