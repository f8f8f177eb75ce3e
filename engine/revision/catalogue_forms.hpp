#pragma once
// The stored forms of catalogue records, definitions and the clauses and shared types they
// hold, as descriptions (form.hpp). Idioms, kinds, operators, distances and blocks have their
// forms in syntax_forms.hpp; values and their members in value_forms.hpp.
//
// A table view holds a selection, which is stored as its clauses (Fields, Tables, Cond,
// Groups), not as a statement, so it has a form here. Definitions hold blocks whose statements
// may lack a form yet (syntax_forms.hpp): writing or reading one fails with a message that
// names it.
//
// Each struct described here is marked in described_apart.hpp, so that a file storing it
// without this header fails to compile.
//
// Heavy: include from source files only.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "engine/revision/catalogue_records.hpp"
#include "engine/revision/form.hpp"
#include "engine/revision/syntax_forms.hpp"
#include "engine/revision/value_forms.hpp"
#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/statements/access.hpp"
#include "engine/sql/syntax/statements/define_database.hpp"
#include "engine/sql/syntax/statements/define_function.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::revision {

// The body of a revisioned type without its revision number, read as the current revision:
// a raw UUID (16 bytes) inside definitions, a plain time span (seconds, nanoseconds, carried)
// inside change feeds.
template <typename T>
struct BodyOf {
    static Status write(Writer& w, const T& x) { return detail::write_body(w, x); }
    static Status read(Reader& r, T& x) { return detail::read_body(r, Stored<T>::revision, x); }
};
using RawUuid = BodyOf<sql::Uuid>;
using Span = BodyOf<sql::Duration>;

// Definitions stored before they carried an authority limit run with the least rights: no
// level and at most Viewer. Nothing recorded who wrote them, so nothing vouches for more.
inline void least_rights(sql::AuthLimit& a) {
    a = sql::AuthLimit{sql::Level{sql::Level::No{}}, sql::Role::Viewer};
}

#define QVR_CATALOGUE_NAME(T) static constexpr std::string_view name = #T

// The body of a type that many statements and definitions hold, defined out of line
// (catalogue_clauses.cpp) so that its description is instantiated there only.
#define QVR_CATALOGUE_BODY(T)                        \
    static Status write_body(Writer& w, const T& x); \
    static Status read_body(Reader& r, uint16_t revision, T& x)

// ---- Catalogue records ----------------------------------------------------------------------

template <>
struct Stored<Timestamp> {
    QVR_CATALOGUE_NAME(Timestamp);
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S& t) {
        return std::tie(t.value);
    }
    using fields = Fields<Field<>>;
};

template <>
struct Stored<Node> {
    QVR_CATALOGUE_NAME(Node);
    static constexpr uint16_t revision = 2;
    // Revision 1 stored the node's UUID as text and had no archived flag: read by hand.
    static Status write_body(Writer& w, const Node& n);
    static Status read_body(Reader& r, uint16_t revision, Node& n);
};

template <>
struct Stored<Live> {
    QVR_CATALOGUE_NAME(Live);
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S& l) {
        return std::tie(l.ns, l.db, l.tb);
    }
    using fields = Fields<Field<>, Field<>, Field<>>;
};

// ---- Permissions, change feeds, table types -------------------------------------------------

template <>
struct Stored<sql::Permission> {
    QVR_CATALOGUE_NAME(Permission);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto>;
    QVR_CATALOGUE_BODY(sql::Permission);
};

template <>
struct Stored<sql::Permissions> {
    QVR_CATALOGUE_NAME(Permissions);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>, Field<>, Field<>>;
    QVR_CATALOGUE_BODY(sql::Permissions);
};

template <>
struct Stored<sql::ChangeFeed> {
    QVR_CATALOGUE_NAME(ChangeFeed);
    static constexpr uint16_t revision = 2;
    using fields = Fields<Field<Span>, Field<Auto, 2>>;
    QVR_CATALOGUE_BODY(sql::ChangeFeed);
};

template <>
struct Stored<sql::TableType> {
    QVR_CATALOGUE_NAME(TableType);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto>;
    QVR_CATALOGUE_BODY(sql::TableType);
};

template <>
struct Stored<sql::Relation> {
    QVR_CATALOGUE_NAME(Relation);
    static constexpr uint16_t revision = 2;
    using fields = Fields<Field<>, Field<>, Field<Auto, 2>>;
};

// ---- Identities and authority limits --------------------------------------------------------

template <>
struct Stored<sql::Role> {
    QVR_CATALOGUE_NAME(Role);
    static constexpr uint16_t revision = 1;
    static constexpr uint32_t count = 3;
};

template <>
struct Stored<sql::ConfigKind> {
    QVR_CATALOGUE_NAME(ConfigKind);
    static constexpr uint16_t revision = 1;
    static constexpr uint32_t count = 2;
};

template <>
struct Stored<sql::Level> {
    QVR_CATALOGUE_NAME(Level);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto, Auto>;
    QVR_CATALOGUE_BODY(sql::Level);
};

template <>
struct Stored<sql::ResourceKind> {
    QVR_CATALOGUE_NAME(ResourceKind);
    static constexpr uint16_t revision = 3;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto,
                                      Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto>;
    // Revision 2 inserted Config before Actor, revision 3 Api before Actor.
    static constexpr uint32_t known(uint16_t revision) { return 15 + revision; }
    static constexpr size_t alternative(uint16_t revision, uint32_t index) {
        return index == static_cast<uint32_t>(14 + revision) ? 17 : index;
    }
    QVR_CATALOGUE_BODY(sql::ResourceKind);
};

template <>
struct Stored<sql::Resource> {
    QVR_CATALOGUE_NAME(Resource);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>, Field<>>;
};

template <>
struct Stored<sql::Actor> {
    QVR_CATALOGUE_NAME(Actor);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
};

template <>
struct Stored<sql::Auth> {
    QVR_CATALOGUE_NAME(Auth);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::AuthLimit> {
    QVR_CATALOGUE_NAME(AuthLimit);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
    QVR_CATALOGUE_BODY(sql::AuthLimit);
};

// ---- Clauses --------------------------------------------------------------------------------

template <>
struct Stored<sql::Fields> {
    QVR_CATALOGUE_NAME(Fields);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
    QVR_CATALOGUE_BODY(sql::Fields);
};

template <>
struct Stored<sql::Field> {
    QVR_CATALOGUE_NAME(Field);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto>;
    QVR_CATALOGUE_BODY(sql::Field);
};

// The list wrappers and the clauses of one value or idiom: the revision, then the element.
#define QVR_CATALOGUE_WRAPPER(T, Rev)             \
    template <>                                   \
    struct Stored<sql::T> {                       \
        QVR_CATALOGUE_NAME(T);                    \
        static constexpr uint16_t revision = Rev; \
        using fields = Fields<Field<>>;           \
        QVR_CATALOGUE_BODY(sql::T);               \
    }
QVR_CATALOGUE_WRAPPER(Values, 1);
QVR_CATALOGUE_WRAPPER(Idioms, 1);
QVR_CATALOGUE_WRAPPER(Tables, 1);
QVR_CATALOGUE_WRAPPER(Cond, 1);
QVR_CATALOGUE_WRAPPER(Limit, 1);
QVR_CATALOGUE_WRAPPER(Start, 1);
QVR_CATALOGUE_WRAPPER(Timeout, 1);
QVR_CATALOGUE_WRAPPER(Explain, 1);
QVR_CATALOGUE_WRAPPER(Fetchs, 1);
QVR_CATALOGUE_WRAPPER(Splits, 1);
QVR_CATALOGUE_WRAPPER(Split, 1);
QVR_CATALOGUE_WRAPPER(Groups, 1);
QVR_CATALOGUE_WRAPPER(Group, 1);
QVR_CATALOGUE_WRAPPER(OrderList, 1);
#undef QVR_CATALOGUE_WRAPPER

// Revision 1 held a datetime, which reads as a datetime value.
template <>
struct Stored<sql::Version> {
    QVR_CATALOGUE_NAME(Version);
    static constexpr uint16_t revision = 2;
    static Status write_body(Writer& w, const sql::Version& v);
    static Status read_body(Reader& r, uint16_t revision, sql::Version& v);
};

// Revision 1 held an idiom, which reads as an idiom value, or None when it has no parts.
template <>
struct Stored<sql::Fetch> {
    QVR_CATALOGUE_NAME(Fetch);
    static constexpr uint16_t revision = 2;
    static Status write_body(Writer& w, const sql::Fetch& f);
    static Status read_body(Reader& r, uint16_t revision, sql::Fetch& f);
};

template <>
struct Stored<sql::Ordering> {
    QVR_CATALOGUE_NAME(Ordering);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto>;
    QVR_CATALOGUE_BODY(sql::Ordering);
};

template <>
struct Stored<sql::Order> {
    QVR_CATALOGUE_NAME(Order);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>, Field<>, Field<>>;
    QVR_CATALOGUE_BODY(sql::Order);
};

template <>
struct Stored<OldOrders> {
    QVR_CATALOGUE_NAME(OldOrders);
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S& o) {
        return std::tie(o.items);
    }
    using fields = Fields<Field<>>;
};

template <>
struct Stored<OldOrder> {
    QVR_CATALOGUE_NAME(OldOrder);
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S& o) {
        return std::tie(o.value, o.random, o.collate, o.numeric, o.direction);
    }
    using fields = Fields<Field<>, Field<>, Field<>, Field<>, Field<>>;
};

template <>
struct Stored<sql::With> {
    QVR_CATALOGUE_NAME(With);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto>;
    QVR_CATALOGUE_BODY(sql::With);
};

template <>
struct Stored<sql::Base> {
    QVR_CATALOGUE_NAME(Base);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto>;
    QVR_CATALOGUE_BODY(sql::Base);
};

template <>
struct Stored<sql::Base::Sc> {
    using fields = Fields<Field<AsIdent>>;
};

template <>
struct Stored<sql::Subject> {
    QVR_CATALOGUE_NAME(Subject);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto>;
    QVR_CATALOGUE_BODY(sql::Subject);
};

template <>
struct Stored<sql::Subject::User> {
    using fields = Fields<Field<AsIdent>>;
};

template <>
struct Stored<sql::Output> {
    QVR_CATALOGUE_NAME(Output);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto, Auto, Auto>;
    QVR_CATALOGUE_BODY(sql::Output);
};

template <>
struct Stored<sql::Data> {
    QVR_CATALOGUE_NAME(Data);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto, Auto>;
    QVR_CATALOGUE_BODY(sql::Data);
};

// ---- Definitions ----------------------------------------------------------------------------

using Comment = OptionOf<AsStrand>;

template <>
struct Stored<sql::DefineNamespaceStatement> {
    QVR_CATALOGUE_NAME(DefineNamespaceStatement);
    static constexpr uint16_t revision = 3;
    using fields = Fields<Field<>, Field<AsIdent>, Field<Comment>, Field<Auto, 2>, Field<Auto, 3>>;
};

template <>
struct Stored<sql::DefineDatabaseStatement> {
    QVR_CATALOGUE_NAME(DefineDatabaseStatement);
    static constexpr uint16_t revision = 3;
    using fields =
        Fields<Field<>, Field<AsIdent>, Field<Comment>, Field<>, Field<Auto, 2>, Field<Auto, 3>>;
};

template <>
struct Stored<sql::View> {
    QVR_CATALOGUE_NAME(View);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>, Field<>, Field<>>;
};

// Revision 5 stored a fifth cache stamp, which is gone.
template <>
struct Stored<sql::DefineTableStatement> {
    QVR_CATALOGUE_NAME(DefineTableStatement);
    static constexpr uint16_t revision = 6;
    using fields = Fields<Field<>,            // id
                          Field<AsIdent>,     // name
                          Field<>,            // drop
                          Field<>,            // full
                          Field<>,            // view
                          Field<>,            // permissions
                          Field<>,            // changefeed
                          Field<Comment>,     // comment
                          Field<Auto, 2>,     // if_not_exists
                          Field<Auto, 3>,     // kind
                          Field<Auto, 4>,     // overwrite
                          Field<RawUuid, 5>,  // cache_fields_ts
                          Field<RawUuid, 5>,  // cache_events_ts
                          Field<RawUuid, 5>,  // cache_tables_ts
                          Field<RawUuid, 5>,  // cache_indexes_ts
                          Dropped<sql::Uuid, 5, 6, RawUuid>>;
};

template <>
struct Stored<sql::ReferenceDeleteStrategy> {
    QVR_CATALOGUE_NAME(ReferenceDeleteStrategy);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto, Auto>;
};

template <>
struct Stored<sql::Reference> {
    QVR_CATALOGUE_NAME(Reference);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
};

// Revision 2 inserted `readonly` after `kind`.
template <>
struct Stored<sql::DefineFieldStatement> {
    QVR_CATALOGUE_NAME(DefineFieldStatement);
    static constexpr uint16_t revision = 7;
    using fields = Fields<Field<>,                         // name
                          Field<AsIdent>,                  // what
                          Field<>,                         // flex
                          Field<>,                         // kind
                          Field<Auto, 2>,                  // readonly
                          Field<>,                         // value
                          Field<>,                         // assert
                          Field<>,                         // default
                          Field<>,                         // permissions
                          Field<Comment>,                  // comment
                          Field<Auto, 3>,                  // if_not_exists
                          Field<Auto, 4>,                  // overwrite
                          Field<Auto, 5>,                  // reference
                          Field<Auto, 6>,                  // default_always
                          Field<Auto, 7, &least_rights>>;  // auth_limit
};

template <>
struct Stored<sql::DefineEventStatement> {
    QVR_CATALOGUE_NAME(DefineEventStatement);
    static constexpr uint16_t revision = 4;
    using fields = Fields<Field<AsIdent>, Field<AsIdent>, Field<>, Field<>, Field<Comment>,
                          Field<Auto, 2>, Field<Auto, 3>, Field<Auto, 4, &least_rights>>;
};

template <>
struct Stored<sql::DefineParamStatement> {
    QVR_CATALOGUE_NAME(DefineParamStatement);
    static constexpr uint16_t revision = 3;
    using fields =
        Fields<Field<AsIdent>, Field<>, Field<Comment>, Field<>, Field<Auto, 2>, Field<Auto, 3>>;
};

template <>
struct Stored<sql::DefineFunctionStatement> {
    QVR_CATALOGUE_NAME(DefineFunctionStatement);
    static constexpr uint16_t revision = 5;
    using fields = Fields<Field<AsIdent>,                  // name
                          Field<ListOf<IdentKind>>,        // args
                          Field<>,                         // block
                          Field<Comment>,                  // comment
                          Field<>,                         // permissions
                          Field<Auto, 2>,                  // if_not_exists
                          Field<Auto, 3>,                  // overwrite
                          Field<Auto, 4>,                  // returns
                          Field<Auto, 5, &least_rights>>;  // auth_limit
};

#undef QVR_CATALOGUE_NAME
#undef QVR_CATALOGUE_BODY

}  // namespace engine::revision
