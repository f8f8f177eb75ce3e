#pragma once
// The key form of the syntax tree, as far as other files need to see it: the variant counts of
// the tree's plain enumerations, and the types whose key form is written out of line. Light:
// the tree types are only declared.
//
// Every record and tagged union of the tree has its key form derived from its field list
// (fields.hpp): a record is its fields in declaration order, a union its variant index and the
// payload (tree_key_walk.hpp). The types below are the meeting points of that walk; their
// writer and reader are each instantiated in one source file (tree_key_*.cpp), and everything
// else sees only these declarations.

#include <cstdint>

#include "engine/ordalex/form.hpp"
#include "engine/sql/syntax/syntax_types.hpp"

namespace engine::sql {
enum class Constant : uint8_t;
enum class Role : uint8_t;
enum class ConfigKind : uint8_t;
enum class VectorType : uint8_t;
enum class Algorithm : uint8_t;
enum class BearerAccessType : uint8_t;
enum class BearerAccessSubject : uint8_t;
enum class Method : uint8_t;
enum class Tokenizer : uint8_t;
enum class Language : uint8_t;
}  // namespace engine::sql

namespace engine::ordalex {

#define QVR_KEY_ENUM(T, N)                   \
    template <>                              \
    struct Form<sql::T> {                    \
        static constexpr uint32_t count = N; \
    }

QVR_KEY_ENUM(Constant, 25);
QVR_KEY_ENUM(Role, 3);
QVR_KEY_ENUM(ConfigKind, 2);
QVR_KEY_ENUM(VectorType, 5);
QVR_KEY_ENUM(Algorithm, 13);
QVR_KEY_ENUM(BearerAccessType, 2);
QVR_KEY_ENUM(BearerAccessSubject, 2);
QVR_KEY_ENUM(Method, 6);
QVR_KEY_ENUM(Tokenizer, 4);
QVR_KEY_ENUM(Language, 18);

#undef QVR_KEY_ENUM

#define QVR_KEY_FORM_OUT_OF_LINE(T)                                  \
    template <>                                                      \
    struct Form<sql::T> {                                            \
        static Status write(encode::Serializer& s, const sql::T& v); \
        static Result<sql::T> read(decode::Deserializer& d);         \
    }

// Idioms and what graph steps share with statements (tree_key_idiom.cpp).
QVR_KEY_FORM_OUT_OF_LINE(Idiom);
QVR_KEY_FORM_OUT_OF_LINE(Fields);
QVR_KEY_FORM_OUT_OF_LINE(Ordering);
QVR_KEY_FORM_OUT_OF_LINE(GraphSubjects);
// Kinds and literals (tree_key_kind.cpp).
QVR_KEY_FORM_OUT_OF_LINE(Kind);
// Expressions, calls and their parts (tree_key_expr.cpp).
QVR_KEY_FORM_OUT_OF_LINE(Operator);
QVR_KEY_FORM_OUT_OF_LINE(Distance);
QVR_KEY_FORM_OUT_OF_LINE(Expression);
QVR_KEY_FORM_OUT_OF_LINE(Function);
QVR_KEY_FORM_OUT_OF_LINE(Edges);
QVR_KEY_FORM_OUT_OF_LINE(Cast);
QVR_KEY_FORM_OUT_OF_LINE(Model);
QVR_KEY_FORM_OUT_OF_LINE(Closure);
QVR_KEY_FORM_OUT_OF_LINE(Refs);
// Blocks, subqueries and statements (tree_key_statement.cpp).
QVR_KEY_FORM_OUT_OF_LINE(Block);
QVR_KEY_FORM_OUT_OF_LINE(Future);
QVR_KEY_FORM_OUT_OF_LINE(Subquery);
QVR_KEY_FORM_OUT_OF_LINE(Query);
QVR_KEY_FORM_OUT_OF_LINE(Statement);
QVR_KEY_FORM_OUT_OF_LINE(RemoveStatement);
QVR_KEY_FORM_OUT_OF_LINE(RebuildStatement);
QVR_KEY_FORM_OUT_OF_LINE(AlterStatement);
// Definitions and the schema types ALTER shares with them (tree_key_define.cpp). A user is
// written by hand: its field list holds a password not hashed yet, which no key may hold.
QVR_KEY_FORM_OUT_OF_LINE(DefineStatement);
QVR_KEY_FORM_OUT_OF_LINE(DefineUserStatement);
QVR_KEY_FORM_OUT_OF_LINE(Permissions);
QVR_KEY_FORM_OUT_OF_LINE(TableType);

#undef QVR_KEY_FORM_OUT_OF_LINE

}  // namespace engine::ordalex
