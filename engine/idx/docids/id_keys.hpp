#pragma once
// The keys of one index that end in one id, eight big-endian bytes (document ids to records,
// document term lists, term ids to terms, term documents): the part before the id is encoded
// once, as all the index's keys of the kind share it.

#include <cstdint>
#include <cstring>

#include "engine/err/result.hpp"
#include "engine/idx/trees/store/unreachable.hpp"
#include "engine/key/index/structure.hpp"

namespace engine::idx {

class IdKeys {
  public:
    // `K` is the key kind, with `K::encode(base, id)`.
    template <typename K>
    static Result<IdKeys> make(const key::index::IndexKeyBase& base) {
        key::Key k = QVR_TRY(K::encode(base, 0));
        if (k.size() < 8) return corrupted("IdKeys::make");
        k.resize(k.size() - 8);
        return IdKeys(std::move(k));
    }

    const key::Key& prefix() const noexcept { return prefix_; }

    key::Key of(uint64_t id) const {
        // Sized once and filled in place: a write makes several of these for each document.
        const size_t n = prefix_.size();
        key::Key k(n + 8);
        if (n != 0) std::memcpy(k.data(), prefix_.data(), n);
        for (int i = 0; i < 8; ++i) k[n + i] = static_cast<uint8_t>(id >> (56 - 8 * i));
        return k;
    }

  private:
    explicit IdKeys(key::Key prefix) : prefix_(std::move(prefix)) {}
    key::Key prefix_;
};

}  // namespace engine::idx
