#pragma once
// The stored forms of index definitions (kinds and the parameters of full-text, M-tree and
// HNSW indexes) and of analyzer definitions (tokenizers, filters, languages), as descriptions
// (form.hpp). The distance of a vector index has its form in syntax_forms.hpp, beside the
// nearest-neighbour operator that shares it.
//
// Each struct described here is marked in described_apart.hpp, so that a file storing it
// without this header fails to compile.
//
// Heavy: include from source files only.

#include <cstdint>
#include <string_view>
#include <variant>

#include "engine/revision/catalogue_forms.hpp"
#include "engine/sql/syntax/distance.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::revision {

// The distance of an M-tree index as its first parameter revision stored it, with its own
// variant order. Never written: it reads as the current distance of the same name.
struct Distance1 {
    using Variant =
        std::variant<sql::Distance::Euclidean, sql::Distance::Manhattan, sql::Distance::Cosine,
                     sql::Distance::Hamming, sql::Distance::Minkowski>;
    Variant v;

    sql::Distance into_distance() &&;
};

#define QVR_INDEX_NAME(T) static constexpr std::string_view name = #T

template <>
struct Stored<Distance1> {
    QVR_INDEX_NAME(Distance1);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto, Auto>;
};

template <>
struct Stored<sql::VectorType> {
    QVR_INDEX_NAME(VectorType);
    static constexpr uint16_t revision = 1;
    static constexpr uint32_t count = 5;
};

// ---- Indexes --------------------------------------------------------------------------------

template <>
struct Stored<sql::Scoring> {
    QVR_INDEX_NAME(Scoring);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto>;
};

// Revision 1 had no cache sizes: they read as 0.
template <>
struct Stored<sql::SearchParams> {
    QVR_INDEX_NAME(SearchParams);
    static constexpr uint16_t revision = 2;
    using fields = Fields<Field<AsIdent>,   // az
                          Field<>,          // hl
                          Field<>,          // sc
                          Field<>,          // doc_ids_order
                          Field<>,          // doc_lengths_order
                          Field<>,          // postings_order
                          Field<>,          // terms_order
                          Field<Auto, 2>,   // doc_ids_cache
                          Field<Auto, 2>,   // doc_lengths_cache
                          Field<Auto, 2>,   // postings_cache
                          Field<Auto, 2>>;  // terms_cache
};

// Revision 1 stored the distance as a Distance1 and had no cache sizes (they read as 0): read
// by hand.
template <>
struct Stored<sql::MTreeParams> {
    QVR_INDEX_NAME(MTreeParams);
    static constexpr uint16_t revision = 2;
    using fields = Fields<Field<>, Field<>, Field<>, Field<>, Field<>, Field<>, Field<>>;
    static Status write_body(Writer& w, const sql::MTreeParams& p);
    static Status read_body(Reader& r, uint16_t revision, sql::MTreeParams& p);
};

// `m` and `m0` are single raw bytes.
template <>
struct Stored<sql::HnswParams> {
    QVR_INDEX_NAME(HnswParams);
    static constexpr uint16_t revision = 1;
    using fields =
        Fields<Field<>, Field<>, Field<>, Field<>, Field<>, Field<>, Field<>, Field<>, Field<>>;
};

template <>
struct Stored<sql::Index> {
    QVR_INDEX_NAME(Index);
    static constexpr uint16_t revision = 2;
    using alternatives = Alternatives<Auto,   // Idx
                                      Auto,   // Uniq
                                      Auto,   // Search
                                      Auto,   // MTree
                                      Auto,   // Hnsw
                                      Auto>;  // Count
    // Revision 1 had no Hnsw: Count stood at 4, where Hnsw was inserted.
    static constexpr uint32_t known(uint16_t revision) { return revision == 1 ? 5 : 6; }
    static constexpr size_t alternative(uint16_t revision, uint32_t index) {
        return revision == 1 && index == 4 ? 5 : index;
    }
};

template <>
struct Stored<sql::DefineIndexStatement> {
    QVR_INDEX_NAME(DefineIndexStatement);
    static constexpr uint16_t revision = 5;
    using fields = Fields<Field<AsIdent>,   // name
                          Field<AsIdent>,   // what
                          Field<>,          // cols
                          Field<>,          // index
                          Field<Comment>,   // comment
                          Field<Auto, 2>,   // if_not_exists
                          Field<Auto, 3>,   // overwrite
                          Field<Auto, 4>,   // concurrently
                          Field<Auto, 5>>;  // defer
};

// ---- Analyzers ------------------------------------------------------------------------------

template <>
struct Stored<sql::Tokenizer> {
    QVR_INDEX_NAME(Tokenizer);
    static constexpr uint16_t revision = 1;
    static constexpr uint32_t count = 4;
};

template <>
struct Stored<sql::Language> {
    QVR_INDEX_NAME(Language);
    static constexpr uint16_t revision = 1;
    static constexpr uint32_t count = 18;
};

// The mapping file of Mapper is a plain text, without a revision.
template <>
struct Stored<sql::Filter> {
    QVR_INDEX_NAME(Filter);
    static constexpr uint16_t revision = 1;
    using alternatives = Alternatives<Auto, Auto, Auto, Auto, Auto, Auto, Auto>;
};

// Revision 1 had no function.
template <>
struct Stored<sql::DefineAnalyzerStatement> {
    QVR_INDEX_NAME(DefineAnalyzerStatement);
    static constexpr uint16_t revision = 4;
    using fields = Fields<Field<AsIdent>,               // name
                          Field<OptionOf<AsIdent>, 2>,  // function
                          Field<>,                      // tokenizers
                          Field<>,                      // filters
                          Field<Comment>,               // comment
                          Field<Auto, 3>,               // if_not_exists
                          Field<Auto, 4>>;              // overwrite
};

#undef QVR_INDEX_NAME

}  // namespace engine::revision
