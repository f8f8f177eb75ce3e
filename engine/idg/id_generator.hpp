#pragma once
// IdGenerator: hands out the 32-bit ids of namespaces, databases or tables of one scope. Its
// state lives under a state key in the store and is written back after every allocation, in
// the transaction of the definition that drew the id.
//
// Stored state, little-endian, no revision: a presence byte (0: no free-id set, 1: a set
// follows as a u64 length and that many bytes of compressed bitmap), then `next_id` as u32.
// An absent value is a fresh generator. Ids of the free-id set go first, smallest first.
//
// The sequence never wraps: `next_id` 4294967295 is the exhausted mark, never handed out, so
// that a stored state can always tell a fresh scope from a used-up one and no id is given
// twice; allocating from an exhausted generator without free ids fails with IdsExhausted.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/err/result.hpp"

namespace engine::idg {

// A set of ids held as disjoint runs, so that a stored set of a few bytes (a run container
// covers 65536 ids in four) never takes more memory than its runs.
class IdSet {
  public:
    IdSet() = default;
    IdSet(std::initializer_list<uint32_t> ids);

    void insert(uint32_t id);
    // Inserts first..last, both included.
    void insert_run(uint32_t first, uint32_t last);
    bool contains(uint32_t id) const;
    bool empty() const { return runs_.empty(); }
    uint64_t size() const;
    // Removes and gives the smallest id; the set must not be empty.
    uint32_t pop_min();
    // The runs in ascending order: first to last id, both included.
    const std::map<uint32_t, uint32_t>& runs() const { return runs_; }

    friend bool operator==(const IdSet&, const IdSet&) = default;

  private:
    std::map<uint32_t, uint32_t> runs_;
};

// The free-id set in its compressed bitmap form: ids grouped by their high 16 bits into
// containers, each an array of low halves or a 1024-word bitmap; the reader also takes the
// form with run containers.
std::string encode_id_set(const IdSet& ids);
// Fails with BinarySerialiser and the reader's reason.
Result<IdSet> decode_id_set(std::span<const uint8_t> bytes);

class IdGenerator {
  public:
    static constexpr uint32_t kExhausted = UINT32_MAX;

    // `IdGenerator::new`: from the stored state, or fresh when there is none. Fails with
    // BinarySerialiser when the state cannot be read.
    static Result<IdGenerator> make(std::string state_key, std::optional<std::string_view> stored);

    // The next id; sets `updated`.
    Result<uint32_t> next_id();
    // When updated: the state key and the encoded state. Leaves the generator without its
    // free-id set, so the caller keeps a copy taken before.
    std::optional<std::pair<std::string, std::string>> finish();

    const std::string& state_key() const { return state_key_; }
    const std::optional<IdSet>& free_ids() const { return free_ids_; }
    uint32_t next() const { return next_id_; }
    bool updated() const { return updated_; }

    std::string encode_state() const;

  private:
    IdGenerator(std::string state_key, std::optional<IdSet> free_ids, uint32_t next)
        : state_key_(std::move(state_key)), free_ids_(std::move(free_ids)), next_id_(next) {}

    std::string state_key_;
    std::optional<IdSet> free_ids_;
    uint32_t next_id_ = 0;
    bool updated_ = false;
};

}  // namespace engine::idg
