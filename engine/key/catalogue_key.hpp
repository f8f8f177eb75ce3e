#pragma once
// Which key types hold catalogue entries: definitions and live queries. A transaction that
// writes under one of them has changed the catalogue.

#include <type_traits>

#include "engine/key/def.hpp"
#include "engine/key/live.hpp"

namespace engine::key {

template <typename K>
struct CatalogueKeyTrait : std::false_type {};
template <typename Head, char C0, char C1>
struct CatalogueKeyTrait<DefKey<Head, C0, C1>> : std::true_type {};
template <typename Head>
struct CatalogueKeyTrait<LiveKey<Head>> : std::true_type {};

template <typename K>
inline constexpr bool is_catalogue_key = CatalogueKeyTrait<K>::value;

}  // namespace engine::key
