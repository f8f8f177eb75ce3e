#include "engine/kvs/key_transaction.hpp"

#include "engine/key/database/ti.hpp"
#include "engine/key/namespace/di.hpp"
#include "engine/key/root/ni.hpp"

namespace engine::kvs {

Result<idg::IdGenerator> KeyTransaction::load_id_generator(std::string_view state_key) {
    if (auto it = id_generator_cache_.find(state_key); it != id_generator_cache_.end())
        return it->second;
    std::optional<Val> stored = QVR_TRY(get(state_key));
    return idg::IdGenerator::make(std::string(state_key),
                                  stored ? std::optional<std::string_view>(*stored) : std::nullopt);
}

Result<uint32_t> KeyTransaction::next_id(const key::Key& state_key) {
    const std::string_view k = detail::as_view(state_key);
    idg::IdGenerator gen = QVR_TRY(load_id_generator(k));
    const uint32_t id = QVR_TRY(gen.next_id());
    // The cache keeps a copy with the free-id set, which finish() gives up.
    id_generator_cache_.insert_or_assign(std::string(k), gen);
    if (auto state = gen.finish()) QVR_CHECK(replace(state->first, state->second));
    return id;
}

Result<uint32_t> KeyTransaction::get_next_ns_id() {
    return next_id(QVR_TRY(key::root::Ni().encode()));
}

Result<uint32_t> KeyTransaction::get_next_db_id(uint32_t ns) {
    return next_id(QVR_TRY(key::namespace_::Di(ns).encode()));
}

Result<uint32_t> KeyTransaction::get_next_tb_id(uint32_t ns, uint32_t db) {
    return next_id(QVR_TRY(key::database::Ti(ns, db).encode()));
}

}  // namespace engine::kvs
