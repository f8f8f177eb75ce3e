#pragma once
// An immutable map from byte strings to 64-bit outputs kept as the bytes of a compiled
// finite-state transducer. Built from keys in strictly ascending order; read straight from its
// bytes. Opening checks the header and walks every reachable state once, so that later reads
// of a map that opened stay inside its bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::idx::trees {

class FstMap {
  public:
    static Result<FstMap> open(std::vector<uint8_t> bytes);
    // The bytes an `FstBuilder` just finished: sound by construction, so not walked.
    static FstMap built(std::vector<uint8_t> bytes);

    uint64_t len() const noexcept { return len_; }
    std::optional<uint64_t> get(std::string_view key) const;
    // Calls f(key, output) in ascending key order until it returns false.
    template <typename F>
    void for_each(F&& f) const;
    const std::vector<uint8_t>& bytes() const noexcept { return *bytes_; }

    // One decoded state.
    struct State {
        uint64_t addr = 0;
        uint64_t start = 0;  // position of its lowest byte
        uint8_t kind = 0;    // top two bits of the state byte
        bool final = false;
        uint64_t final_output = 0;
        uint32_t ntrans = 0;
        // One-transition kinds.
        uint8_t input = 0;
        uint64_t output = 0;
        uint64_t target = 0;
        // Any-transitions kinds: positions of transition 0's fields, sizes.
        uint64_t inputs_top = 0, deltas_top = 0, outputs_top = 0;
        uint8_t tsize = 0, osize = 0;
        bool has_index = false;
    };

  private:
    FstMap() = default;
    Result<State> decode(uint64_t addr) const;  // bounds-checked
    State state(uint64_t addr) const { return decode(addr).value(); }
    uint8_t trans_input(const State& s, uint32_t i) const;
    uint64_t trans_output(const State& s, uint32_t i) const;
    uint64_t trans_target(const State& s, uint32_t i) const;
    std::optional<uint32_t> find_input(const State& s, uint8_t b) const;
    uint64_t unpack(uint64_t pos, uint8_t size) const;

    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    uint64_t len_ = 0;
    uint64_t root_ = 0;
    uint64_t states_end_ = 0;
};

class FstBuilder {
  public:
    FstBuilder();
    ~FstBuilder();
    FstBuilder(const FstBuilder&) = delete;
    FstBuilder& operator=(const FstBuilder&) = delete;
    // Keys must come in strictly ascending order.
    Status insert(std::string_view key, uint64_t value);
    std::vector<uint8_t> finish();

  private:
    struct Trans {
        uint8_t inp;
        uint64_t out;
        uint64_t addr;
        bool operator==(const Trans&) const = default;
    };
    struct Node {
        bool final = false;
        uint64_t final_output = 0;
        std::vector<Trans> trans;
        bool operator==(const Node&) const = default;
    };
    struct Last {
        uint8_t inp;
        uint64_t out;
    };
    struct Unfinished {
        Node node;
        std::optional<Last> last;
    };
    struct Cell {
        Node node;
        uint64_t addr = 1;  // none
    };

    static std::vector<std::vector<Cell>>& spare_registries();

    // A state on top of the unfinished ones, empty; the entries above the top keep their
    // transitions' room for reuse.
    Unfinished& push();
    void compile_from(size_t istate);
    uint64_t compile(const Node& node);
    void write_node(const Node& node, uint64_t start);

    std::vector<uint8_t> out_;
    std::vector<Unfinished> stack_;
    size_t depth_ = 0;
    // The registry of compiled nodes, taken from the thread's spare ones (every cell empty)
    // and given back emptied: a changed terms node is rebuilt at every write, and a fresh
    // registry costs more to make and free than the small map it helps build.
    std::vector<Cell> registry_;
    std::vector<size_t> used_buckets_;
    std::string last_key_;  // when len_ > 0
    uint64_t last_addr_ = 1;
    uint64_t len_ = 0;
};

template <typename F>
void FstMap::for_each(F&& f) const {
    struct Frame {
        State s;
        uint32_t next;
        size_t key_len;
        uint64_t sum;
    };
    std::string key;
    std::vector<Frame> stack;
    State root = state(root_);
    if (root.final && !f(std::string_view(key), root.final_output)) return;
    stack.push_back({root, 0, 0, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.s.ntrans) {
            stack.pop_back();
            continue;
        }
        uint32_t i = top.next++;
        key.resize(top.key_len);
        key.push_back(static_cast<char>(trans_input(top.s, i)));
        uint64_t sum = top.sum + trans_output(top.s, i);
        State child = state(trans_target(top.s, i));
        if (child.final && !f(std::string_view(key), sum + child.final_output)) return;
        stack.push_back({child, 0, key.size(), sum});
    }
}

}  // namespace engine::idx::trees
