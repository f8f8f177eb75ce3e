#include "engine/idx/trees/store/index_stores.hpp"

#include "engine/idx/ft/analyzer/mapper.hpp"

namespace engine::idx {

IndexStores::IndexStores() : mappers_(std::make_unique<ft::Mappers>()) {}
IndexStores::~IndexStores() = default;

}  // namespace engine::idx
