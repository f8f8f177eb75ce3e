/*
 * Creates the mapper and term-document caches, and passes a dropped key prefix to each node
 * registry under the lock, then to the term-document caches outside it.
 */
#include "engine/idx/trees/store/index_stores.hpp"

#include "engine/idx/ft/analyzer/mapper.hpp"
#include "engine/idx/ft/term_docs_cache.hpp"

namespace engine::idx {

IndexStores::IndexStores()
    : mappers_(std::make_unique<ft::Mappers>()),
      term_docs_(std::make_shared<ft::TermDocsCaches>()) {}
// Defined here because `unique_ptr` needs `Mappers` complete to delete it, and the header only
// declares it.
IndexStores::~IndexStores() = default;

void IndexStores::forget_prefix(std::string_view prefix) {
    {
        std::lock_guard lock(mutex_);
        for (auto& [type, r] : registries_) r->forget_prefix(prefix);
    }
    term_docs_->forget_prefix(prefix);
}

}  // namespace engine::idx
