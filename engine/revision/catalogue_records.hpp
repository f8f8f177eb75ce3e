#pragma once
// Catalogue records of the datastore's own running state (cluster nodes, their heartbeats, the
// live queries they hold), the old ORDER BY form that older stored statements carry, and the
// stored forms of the catalogue definitions and the clauses they hold: the entry points.
//
// serialize_revisioned, deserialize_revisioned, to_bytes and from_bytes (value.hpp) are
// instantiated (catalogue_*.cpp) for:
//   records      Node, Timestamp, Live
//   definitions  sql::DefineNamespaceStatement, DefineDatabaseStatement, DefineTableStatement,
//                DefineFieldStatement, DefineEventStatement, DefineParamStatement,
//                DefineFunctionStatement, View, Reference, ReferenceDeleteStrategy
//   indexes      sql::DefineIndexStatement, Index, SearchParams, Scoring, MTreeParams,
//                HnswParams, VectorType, DefineAnalyzerStatement, Tokenizer, Filter, Language,
//                Distance1 (catalogue_index_forms.hpp)
//   identity     sql::DefineUserStatement, UserDuration, DefineAccessStatement, AccessType,
//                AccessDuration, RecordAccess, JwtAccess, BearerAccess,
//                std::optional<sql::BearerAccess>, Algorithm, AccessGrant, Grant,
//                std::optional<sql::Datetime> (catalogue_access_forms.hpp)
//   endpoints    sql::DefineModelStatement, DefineConfigStatement, ConfigInner, GraphQLConfig,
//                TablesConfig, FunctionsConfig, TableConfig, std::vector<sql::TableConfig>,
//                DefineApiStatement, ApiAction, std::vector<sql::ApiAction>, Method, ApiConfig,
//                std::optional<sql::ApiConfig>, RequestMiddleware, ApiDefinition, Path, Segment
//                (catalogue_api_forms.hpp)
//   shared       sql::Permissions, Permission, ChangeFeed, std::optional<sql::ChangeFeed>,
//                TableType, std::optional<sql::TableType>, Relation, AuthLimit, Auth, Actor,
//                Resource, ResourceKind, ConfigKind, Level, Role
//   clauses      sql::Fields, Field, Values, Idioms, Tables, Cond, Limit, Start, Version,
//                Timeout, Explain, Fetchs, Fetch, Splits, Split, Groups, Group, Ordering,
//                OrderList, Order, With, Base, Output, Data, Subject, OldOrders, OldOrder,
//                and the options of Cond, Start, Timeout, Explain, Groups, Ordering and With
// Every reader accepts the older revisions of its type and gives the current shape.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/revision/reader.hpp"
#include "engine/revision/value.hpp"
#include "engine/revision/writer.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/uuid.hpp"

namespace engine::revision {

// Milliseconds since the Unix epoch, from the engine clock.
struct Timestamp {
    uint64_t value = 0;
    bool operator==(const Timestamp&) const = default;
};

// A cluster node's registration. Revision 1 named the node by its UUID text; such a record
// reads as an archived node, so that the membership cleanup removes it.
struct Node {
    sql::Uuid id;
    Timestamp heartbeat;
    bool archived = false;
    bool operator==(const Node&) const = default;
};

// The table a live query belongs to, stored under the node's live-query key.
struct Live {
    std::string ns;
    std::string db;
    std::string tb;
    bool operator==(const Live&) const = default;
};

// One key of ORDER BY as statements stored it before `Ordering`; never written.
struct OldOrder {
    sql::Idiom value;
    bool random = false;
    bool collate = false;
    bool numeric = false;
    bool direction = true;
};

struct OldOrders {
    std::vector<OldOrder> items;
};

// The current ordering of an old ORDER BY: absent stays absent; any random key makes the whole
// ordering random; otherwise the keys in their order, without their random flags.
std::optional<sql::Ordering> into_ordering(std::optional<OldOrders> old);

}  // namespace engine::revision
