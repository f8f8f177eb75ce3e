#pragma once
// The stored forms of model and config definitions (GraphQL and API configurations), of DEFINE
// API as a statement with its actions, methods and middleware, and of the stored endpoint
// (ApiDefinition) with its parsed path, as descriptions (form.hpp).
//
// Every file that writes or reads one of these types, on its own or inside another, includes
// this header, so that it sees the same description.
//
// Each struct described here is marked in described_apart.hpp, so that a file storing it
// without this header fails to compile.
//
// Heavy: include from source files only.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/revision/catalogue_forms.hpp"
#include "engine/sql/syntax/api_definition.hpp"
#include "engine/sql/syntax/statements/define_config.hpp"
#include "engine/sql/syntax/statements/define_function.hpp"

namespace engine::revision {

#define QVR_API_NAME(T) static constexpr std::string_view name = #T

// ---- Models ---------------------------------------------------------------------------------

// The hash and the version are plain strings.
template <>
struct Stored<sql::DefineModelStatement> {
    QVR_API_NAME(DefineModelStatement);
    static constexpr uint16_t revision = 3;
    using fields = Fields<Field<>,          // hash
                          Field<AsIdent>,   // name
                          Field<>,          // version
                          Field<Comment>,   // comment
                          Field<>,          // permissions
                          Field<Auto, 2>,   // if_not_exists
                          Field<Auto, 3>>;  // overwrite
};

// ---- Configs --------------------------------------------------------------------------------

template <>
struct Stored<sql::DefineConfigStatement> {
    QVR_API_NAME(DefineConfigStatement);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>, Field<>>;
};

template <>
struct Stored<sql::ConfigInner> {
    QVR_API_NAME(ConfigInner);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto>;
};

template <>
struct Stored<sql::GraphQLConfig> {
    QVR_API_NAME(GraphQLConfig);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
};

template <>
struct Stored<sql::TablesConfig> {
    QVR_API_NAME(TablesConfig);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto>;
};

template <>
struct Stored<sql::TableConfig> {
    QVR_API_NAME(TableConfig);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::FunctionsConfig> {
    QVR_API_NAME(FunctionsConfig);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto>;
};

// Function names are Idents, which gives them the same bytes as a list of TableConfig.
template <>
struct Stored<sql::FunctionsConfig::Include> {
    using fields = Fields<Field<ListOf<AsIdent>>>;
};

template <>
struct Stored<sql::FunctionsConfig::Exclude> {
    using fields = Fields<Field<ListOf<AsIdent>>>;
};

// ---- APIs -----------------------------------------------------------------------------------

template <>
struct Stored<sql::Method> {
    QVR_API_NAME(Method);
    static constexpr uint16_t revision = 1;
    static constexpr uint32_t count = 6;
};

// The calls in call order, names repeating as stored.
template <>
struct Stored<sql::RequestMiddleware> {
    QVR_API_NAME(RequestMiddleware);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::ApiConfig> {
    QVR_API_NAME(ApiConfig);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>>;
};

template <>
struct Stored<sql::ApiAction> {
    QVR_API_NAME(ApiAction);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>, Field<>, Field<>>;
};

template <>
struct Stored<sql::DefineApiStatement> {
    QVR_API_NAME(DefineApiStatement);
    static constexpr uint16_t revision = 1;
    using fields = Fields<Field<>,   // if_not_exists
                          Field<>,   // overwrite
                          Field<>,   // path, the expression as written
                          Field<>,   // actions
                          Field<>,   // fallback
                          Field<>>;  // config
};

template <>
struct Stored<sql::Segment> {
    QVR_API_NAME(Segment);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto>;
};

template <>
struct Stored<sql::Segment::Fixed> {
    template <typename S>
    static auto refs(S& s) {
        return std::tie(s.text);
    }
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::Segment::Dynamic> {
    template <typename S>
    static auto refs(S& s) {
        return std::tie(s.name, s.kind);
    }
    using fields = Fields<Field<>, Field<>>;
};

template <>
struct Stored<sql::Segment::Rest> {
    template <typename S>
    static auto refs(S& s) {
        return std::tie(s.name);
    }
    using fields = Fields<Field<>>;
};

template <>
struct Stored<sql::Path> {
    QVR_API_NAME(Path);
    static constexpr uint16_t revision = 1;
    template <typename S>
    static auto refs(S& p) {
        return std::tie(p.segments);
    }
    using fields = Fields<Field<>>;
};

// Revision 1 had no authority limit: such an endpoint runs with the least rights.
template <>
struct Stored<sql::ApiDefinition> {
    QVR_API_NAME(ApiDefinition);
    static constexpr uint16_t revision = 2;
    template <typename S>
    static auto refs(S& d) {
        return std::tie(d.id, d.path, d.actions, d.fallback, d.config, d.auth_limit);
    }
    using fields = Fields<Field<>,                         // id
                          Field<>,                         // path
                          Field<>,                         // actions
                          Field<>,                         // fallback
                          Field<>,                         // config
                          Field<Auto, 2, &least_rights>>;  // auth_limit
};

#undef QVR_API_NAME

}  // namespace engine::revision
