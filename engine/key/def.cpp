/*
 * Holds the scan bounds shared by all definition keys and instantiates the key template for each
 * kind at root, namespace, database and table level. The template bodies are defined here, so a
 * kind missing from the list below has no `prefix` or `suffix` to link against.
 */
#include "engine/key/def.hpp"

#include "engine/key/database/ac.hpp"
#include "engine/key/database/ap.hpp"
#include "engine/key/database/az.hpp"
#include "engine/key/database/cg.hpp"
#include "engine/key/database/fc.hpp"
#include "engine/key/database/pa.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/database/us.hpp"
#include "engine/key/namespace/ac.hpp"
#include "engine/key/namespace/db.hpp"
#include "engine/key/namespace/us.hpp"
#include "engine/key/record.hpp"
#include "engine/key/root/ac.hpp"
#include "engine/key/root/ns.hpp"
#include "engine/key/root/us.hpp"
#include "engine/key/table/ev.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/key/table/ft.hpp"
#include "engine/key/table/ix.hpp"

namespace engine::key {

// The head and the code: the first four fields.
template <typename Head, char C0, char C1>
Result<Key> DefKey<Head, C0, C1>::prefix(const Head& head) {
    // The empty name is not encoded, as the cut comes before it. For tables the bounds are D "!tb"
    // 0x00 and D "!tb" 0xFF.
    return prefix_of<4>(DefKey(head, {}), kBegin);
}

template <typename Head, char C0, char C1>
Result<Key> DefKey<Head, C0, C1>::suffix(const Head& head) {
    return prefix_of<4>(DefKey(head, {}), kEnd);
}

// Every definition kind, once; the aliases name them.
#define QVR_DEF_KIND(Alias, Level, C0, C1)       \
    template struct DefKey<Level::Head, C0, C1>; \
    template struct Record<Alias>

// Level and code must repeat those of the alias, since the macro instantiates `DefKey` from them
// but `Record` from the alias.
QVR_DEF_KIND(root::Ns, root, 'n', 's');
QVR_DEF_KIND(root::Us, root, 'u', 's');
QVR_DEF_KIND(root::Ac, root, 'a', 'c');
QVR_DEF_KIND(namespace_::Db, namespace_, 'd', 'b');
QVR_DEF_KIND(namespace_::Us, namespace_, 'u', 's');
QVR_DEF_KIND(namespace_::Ac, namespace_, 'a', 'c');
QVR_DEF_KIND(database::Tb, database, 't', 'b');
// The code is "fn" although the alias is `Fc`.
QVR_DEF_KIND(database::Fc, database, 'f', 'n');
QVR_DEF_KIND(database::Pa, database, 'p', 'a');
QVR_DEF_KIND(database::Ac, database, 'a', 'c');
QVR_DEF_KIND(database::Ap, database, 'a', 'p');
QVR_DEF_KIND(database::Az, database, 'a', 'z');
QVR_DEF_KIND(database::Us, database, 'u', 's');
QVR_DEF_KIND(database::Cg, database, 'c', 'g');
QVR_DEF_KIND(table::Ev, table, 'e', 'v');
QVR_DEF_KIND(table::Fd, table, 'f', 'd');
QVR_DEF_KIND(table::Ft, table, 'f', 't');
QVR_DEF_KIND(table::Ix, table, 'i', 'x');

#undef QVR_DEF_KIND

}  // namespace engine::key
