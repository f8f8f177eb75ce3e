/*
 * Maps ascending byte-string keys to integers held in one byte buffer, a key's value being the sum
 * of the outputs along its path plus the final state's output. The builder keeps the path of the
 * last key open and freezes the states below the point where the next key departs from it.
 * Children are therefore written before their parents, and equal states found in a small registry
 * are shared. A state's address is its last byte, so the reader decodes downwards, undoing the
 * order in which write_node appended the fields. Opening bytes from storage decodes each reachable
 * state once, while the builder's own output skips that walk.
 */
#include "engine/idx/trees/bkeys/fst_map.hpp"

#include <fmt/format.h>

#include <array>
#include <unordered_set>

#include "engine/idx/trees/bkeys/snappy_frame.hpp"

namespace engine::idx::trees {
namespace {

constexpr uint64_t kVersion = 3;
// Two eight-byte words come before the first state, so addresses below 16 belong to no written
// state. That leaves 0 free for the empty final state and 1 for kNone.
constexpr uint64_t kHeader = 16;
constexpr uint64_t kNone = 1;
// Writer and reader must agree on this: the 256-byte table's presence is not flagged in the state
// but inferred from its transition count.
constexpr uint32_t kIndexThreshold = 32;
// The registry is bounded, so an equal state may have been pushed out before it recurs. That costs
// a second copy in the output, not a wrong lookup.
constexpr size_t kBuckets = 10000;
constexpr size_t kBucketSize = 2;

// The 63 bytes that a one-transition state can name by index, index 1 first.
constexpr std::string_view kCommonInputs =
    "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";

// Index 0 means "not common", so real indexes run from 1 to 63 and fit the low six bits of a state
// byte. 'e' has index 2, for instance.
struct Tables {
    std::array<uint8_t, 256> index{};  // byte -> common index, 0 when none
    std::array<uint8_t, 64> byte{};    // common index -> byte
};

constexpr Tables make_tables() {
    Tables t{};
    uint8_t idx = 0;
    for (char c : kCommonInputs) {
        ++idx;
        t.index[static_cast<uint8_t>(c)] = idx;
        t.byte[idx] = static_cast<uint8_t>(c);
    }
    return t;
}
constexpr Tables kTables = make_tables();
// These indexes are part of the stored format: moving one character in the list would change the
// meaning of maps already written.
static_assert(kTables.byte[13] == '.' && kTables.byte[17] == '-' && kTables.byte[25] == ':' &&
              kTables.byte[63] == 'G');

// Zero still takes one byte, so a caller that wants no bytes must handle zero itself. 255 gives 1
// and 256 gives 2; stopping at 8 keeps the shift below 64.
uint8_t pack_size(uint64_t v) {
    uint8_t n = 1;
    while (n < 8 && (v >> (8 * n)) != 0) ++n;
    return n;
}

// `size` must be at least pack_size(v), or the high bytes are lost.
void pack_in(std::vector<uint8_t>& out, uint64_t v, uint8_t size) {
    for (uint8_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Zero can stand for the empty final state because a written target ends before `node`, the first
// byte of the state that refers to it. The state just before gives 1.
uint64_t delta(uint64_t node, uint64_t target) {
    return target == 0 ? 0 : node - target;
}

Error fst_error(std::string text) {
    return Error::make(ErrorKind::FstError, std::move(text));
}

Error format_error(size_t size) {
    return fst_error(fmt::format(
        "Error opening FST with size {} bytes: An unknown error occurred. This usually means "
        "you're trying to read data that isn't actually an encoded FST.",
        size));
}

uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}

}  // namespace

// ---- reading ----

FstMap FstMap::built(std::vector<uint8_t> bytes) {
    // The footer is taken as 20 bytes because the builder writes version 3. Its fields are read
    // before the buffer is moved away.
    const size_t n = bytes.size();
    if (n < 36) fatal("FstMap::built: no builder's output");
    FstMap m;
    m.len_ = le64(bytes.data() + n - 20);
    m.root_ = le64(bytes.data() + n - 12);
    m.states_end_ = n - 20;
    m.bytes_ = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return m;
}

Result<FstMap> FstMap::open(std::vector<uint8_t> bytes) {
    size_t n = bytes.size();
    if (n < 36) return format_error(n);
    uint64_t version = le64(bytes.data());
    if (version < 1 || version > kVersion)
        return fst_error(
            fmt::format("Error opening FST: expected API version {}, got API version {}. "
                        "It looks like the FST you're trying to open is either not an "
                        "FST file or it was generated with a different version of the "
                        "'fst' crate.",
                        kVersion, version));
    // Version 3 adds a four-byte checksum after the length and root; earlier versions end with
    // those two words.
    uint64_t footer = version >= 3 ? 20 : 16;
    FstMap m;
    m.len_ = le64(bytes.data() + n - footer);
    m.root_ = le64(bytes.data() + n - footer + 8);
    m.states_end_ = n - footer;
    // Root 0 is the empty final state, which has no bytes, so a version 3 map with that root is
    // header and footer alone: 16 + 20 = 36.
    if (m.root_ == 0 && n != 36) return format_error(n);
    m.bytes_ = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    // Every reachable state must decode inside the map, with targets below itself.
    std::unordered_set<uint64_t> seen;
    std::vector<uint64_t> todo{m.root_};
    while (!todo.empty()) {
        uint64_t a = todo.back();
        todo.pop_back();
        // Shared states are reached along many paths; decoding each once keeps the work in line
        // with the number of states rather than of keys.
        if (a == 0 || !seen.insert(a).second) continue;
        auto s = m.decode(a);
        if (!s) return format_error(n);
        for (uint32_t i = 0; i < s->ntrans; ++i) {
            uint64_t t = m.trans_target(*s, i);
            // A target strictly below the state's first byte rules out cycles and targets inside
            // the state itself.
            if (t != 0 && t >= s->start) return format_error(n);
            todo.push_back(t);
        }
    }
    return m;
}

// A size of 0 yields 0, which is how absent outputs and deltas read. The caller must have checked
// that the bytes are inside the buffer.
uint64_t FstMap::unpack(uint64_t pos, uint8_t size) const {
    uint64_t v = 0;
    for (uint8_t i = 0; i < size; ++i) v |= uint64_t{(*bytes_)[pos + i]} << (8 * i);
    return v;
}

Result<FstMap::State> FstMap::decode(uint64_t addr) const {
    State s;
    s.addr = addr;
    // The empty final state is implied by its address and has no bytes to read.
    if (addr == 0) {
        s.final = true;
        return s;
    }
    auto fail = [&] { return format_error(bytes_->size()); };
    // Positions [kHeader, states_end_) hold states; `lo` is the lowest byte read so far.
    auto below = [&](uint64_t pos, uint64_t k) { return pos >= kHeader && pos - kHeader >= k; };
    if (addr < kHeader || addr >= states_end_) return fail();
    const auto& b = *bytes_;
    uint8_t sb = b[addr];
    s.kind = sb >> 6;
    uint8_t low = sb & 0x3F;
    uint64_t at = addr;  // next byte down is at - 1
    // Kind 3 is one transition with no output to the state written immediately before, so the
    // target is the byte under this state's first one.
    if (s.kind == 3) {
        s.ntrans = 1;
        if (low == 0) {
            if (!below(at, 1)) return fail();
            s.input = b[--at];
        } else {
            s.input = kTables.byte[low];
        }
        s.start = at;
        // The first state in the buffer has no predecessor to point at.
        if (s.start == kHeader) return fail();
        s.target = s.start - 1;
        return s;
    }
    // Kind 2 is one transition with explicit sizes: the target's width in the high four bits, the
    // output's in the low four.
    if (s.kind == 2) {
        s.ntrans = 1;
        if (low == 0) {
            if (!below(at, 1)) return fail();
            s.input = b[--at];
        } else {
            s.input = kTables.byte[low];
        }
        if (!below(at, 1)) return fail();
        uint8_t ps = b[--at];
        uint8_t t = ps >> 4, o = ps & 0x0F;
        // Four bits can hold up to 15, but a value has at most eight bytes.
        if (t > 8 || o > 8 || !below(at, uint64_t{t} + o)) return fail();
        at -= t;
        uint64_t d = unpack(at, t);
        at -= o;
        s.output = unpack(at, o);
        s.start = at;
        // A distance greater than the start would wrap below zero, so it becomes a marker that the
        // next line rejects.
        s.target = d == 0 ? 0 : (d > s.start ? ~0ull : s.start - d);
        if (s.target == ~0ull) return fail();
        return s;
    }
    s.final = s.kind == 1;
    uint32_t n = low;
    // Counts 1 to 63 sit in the state byte; others have a byte of their own. There 1 stands for
    // 256, which does not fit a byte, as a real count of 1 is held in the low bits.
    if (low == 0) {
        if (!below(at, 1)) return fail();
        n = b[--at];
        if (n == 1) n = 256;
    }
    s.ntrans = n;
    if (!below(at, 1)) return fail();
    uint8_t ps = b[--at];
    s.tsize = ps >> 4;
    s.osize = ps & 0x0F;
    if (s.tsize > 8 || s.osize > 8) return fail();
    if (n > kIndexThreshold) {
        if (!below(at, 256)) return fail();
        at -= 256;
        s.has_index = true;
    }
    if (!below(at, n)) return fail();
    at -= n;
    // Per-transition fields are stored in reverse, so transition 0 is at the highest address and
    // transition i lies i places below it. The table, if present, starts just above the inputs.
    s.inputs_top = at + n - 1;
    uint64_t dbytes = uint64_t{n} * s.tsize;
    if (!below(at, dbytes)) return fail();
    at -= dbytes;
    s.deltas_top = at + dbytes;  // exclusive end
    uint64_t obytes = uint64_t{n} * s.osize;
    if (!below(at, obytes)) return fail();
    at -= obytes;
    s.outputs_top = at + obytes;
    // The final output shares the width of the transition outputs; width 0 means that all of them
    // are zero.
    if (s.final && s.osize > 0) {
        if (!below(at, s.osize)) return fail();
        at -= s.osize;
        s.final_output = unpack(at, s.osize);
    }
    s.start = at;
    // The start is known only after every field is measured, so distances are checked here. A
    // larger one would make trans_target wrap.
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t d = unpack(s.deltas_top - uint64_t{i + 1} * s.tsize, s.tsize);
        if (d > s.start) return fail();
    }
    if (s.has_index) {
        for (int c = 0; c < 256; ++c) {
            uint8_t k = b[s.inputs_top + 1 + c];
            if (k != 255 && k >= n) return fail();
        }
    }
    return s;
}

uint8_t FstMap::trans_input(const State& s, uint32_t i) const {
    if (s.kind >= 2) return s.input;
    return (*bytes_)[s.inputs_top - i];
}

uint64_t FstMap::trans_output(const State& s, uint32_t i) const {
    if (s.kind >= 2) return s.output;
    if (s.osize == 0) return 0;
    // With osize 2 and outputs_top 100, transition 0 is at 98 and transition 1 at 96.
    return unpack(s.outputs_top - uint64_t{i + 1} * s.osize, s.osize);
}

uint64_t FstMap::trans_target(const State& s, uint32_t i) const {
    if (s.kind >= 2) return s.target;
    uint64_t d = unpack(s.deltas_top - uint64_t{i + 1} * s.tsize, s.tsize);
    return d == 0 ? 0 : s.start - d;
}

std::optional<uint32_t> FstMap::find_input(const State& s, uint8_t c) const {
    if (s.kind >= 2) return s.input == c ? std::optional<uint32_t>(0) : std::nullopt;
    if (s.has_index) {
        uint8_t k = (*bytes_)[s.inputs_top + 1 + c];
        // 255 marks an absent byte, and this test rejects it for up to 255 transitions. With 256,
        // index 255 is a real transition and no byte is absent.
        if (k >= s.ntrans) return std::nullopt;
        return k;
    }
    for (uint32_t i = 0; i < s.ntrans; ++i)
        if (trans_input(s, i) == c) return i;
    return std::nullopt;
}

std::optional<uint64_t> FstMap::get(std::string_view key) const {
    State s = state(root_);
    uint64_t sum = 0;
    for (char ch : key) {
        auto i = find_input(s, static_cast<uint8_t>(ch));
        if (!i) return std::nullopt;
        sum += trans_output(s, *i);
        s = state(trans_target(s, *i));
    }
    if (!s.final) return std::nullopt;
    return sum + s.final_output;
}

// ---- building ----

std::vector<std::vector<FstBuilder::Cell>>& FstBuilder::spare_registries() {
    // A few: the builders of one thread run one at a time, or nest a little.
    thread_local std::vector<std::vector<Cell>> spare;
    return spare;
}

FstBuilder::~FstBuilder() {
    // A registry of another size, such as one emptied by a move, does not go to the pool.
    if (registry_.size() != kBuckets * kBucketSize) return;
    // Emptied by address alone: a cell's node keeps its transitions' room for the next build.
    for (size_t b : used_buckets_)
        for (size_t i = 0; i < kBucketSize; ++i) registry_[b * kBucketSize + i].addr = kNone;
    // Cells must be emptied before this point: a leftover address would refer to another builder's
    // output. At most four registries are kept per thread.
    auto& spare = spare_registries();
    if (spare.size() < 4) spare.push_back(std::move(registry_));
}

FstBuilder::FstBuilder() {
    auto& spare = spare_registries();
    if (spare.empty()) {
        registry_.resize(kBuckets * kBucketSize);
    } else {
        registry_ = std::move(spare.back());
        spare.pop_back();
    }
    pack_in(out_, kVersion, 8);
    pack_in(out_, 0, 8);
    // Entry 0 is the root, which stays on the stack until finish.
    push();
}

// `depth_`, not the stack's size, counts the live entries. Those above it keep their storage for
// reuse, so each field is reset here.
FstBuilder::Unfinished& FstBuilder::push() {
    if (depth_ == stack_.size()) stack_.emplace_back();
    Unfinished& u = stack_[depth_++];
    u.node.final = false;
    u.node.final_output = 0;
    u.node.trans.clear();
    u.last.reset();
    return u;
}

Status FstBuilder::insert(std::string_view key, uint64_t value) {
    if (len_ > 0 && key <= std::string_view(last_key_))
        return fst_error(key == last_key_ ? "duplicate key" : "out of order key");
    last_key_.assign(key);
    ++len_;
    // The empty key sorts before all others, so it can only come first, and its value is simply
    // the root's final output.
    if (key.empty()) {
        stack_[0].node.final = true;
        stack_[0].node.final_output = value;
        return {};
    }
    size_t i = 0;
    uint64_t out = value;
    while (i < key.size()) {
        auto& last = stack_[i].last;
        if (!last || last->inp != static_cast<uint8_t>(key[i])) break;
        ++i;
        // The shared transition keeps the smaller output and the rest moves down. After "ab" with
        // 5, inserting "ac" with 3 leaves 3 on 'a', moves 2 to 'b' and gives 'c' 0, so the sums
        // are still 5 and 3.
        uint64_t common = std::min(last->out, out);
        uint64_t add = last->out - common;
        out -= common;
        last->out = common;
        // The surplus goes to each way out of the next state, its own end included, so that
        // earlier keys keep their sums.
        if (add != 0) {
            Unfinished& next = stack_[i];
            if (next.node.final) next.node.final_output += add;
            for (auto& t : next.node.trans) t.out += add;
            if (next.last) next.last->out += add;
        }
    }
    // Later keys are greater, so states below the shared prefix can no longer change. The order
    // check also rules out a key that is a prefix of the last one, so key[i] exists here.
    compile_from(i);
    // The rest of the key as a chain of new states, the last one final.
    stack_[depth_ - 1].last = Last{static_cast<uint8_t>(key[i]), out};
    for (size_t k = i + 1; k < key.size(); ++k) push().last = Last{static_cast<uint8_t>(key[k]), 0};
    push().node.final = true;
    return {};
}

// Freezes the entries above `istate`, deepest first, passing each address to its parent's open
// transition. The deepest entry has no open transition, which is why the first pass starts with
// kNone.
void FstBuilder::compile_from(size_t istate) {
    uint64_t addr = kNone;
    while (istate + 1 < depth_) {
        Unfinished& u = stack_[depth_ - 1];
        if (addr != kNone && u.last) u.node.trans.push_back(Trans{u.last->inp, u.last->out, addr});
        addr = compile(u.node);
        --depth_;
    }
    Unfinished& top = stack_[depth_ - 1];
    if (top.last) {
        top.node.trans.push_back(Trans{top.last->inp, top.last->out, addr});
        top.last.reset();
    }
}

uint64_t FstBuilder::compile(const Node& node) {
    if (node.final && node.trans.empty() && node.final_output == 0) return 0;
    uint64_t h = 0xCBF29CE484222325ull;
    auto mix = [&](uint64_t w) { h = (h ^ w) * 0x100000001B3ull; };
    mix(node.final ? 1 : 0);
    mix(node.final_output);
    for (const auto& t : node.trans) {
        mix(t.inp);
        mix(t.out);
        mix(t.addr);
    }
    // The hash merely picks the bucket; the full comparison below decides whether two states are
    // equal.
    const size_t bucket = h % kBuckets;
    Cell* cells = &registry_[bucket * kBucketSize];
    // Moves a cell to the front of its bucket, so the last cell is the least recently used and the
    // one to overwrite.
    auto promote = [&](size_t i) {
        for (size_t j = i; j > 0; --j) std::swap(cells[j], cells[j - 1]);
    };
    for (size_t i = 0; i < kBucketSize; ++i) {
        // The address is tested first because an emptied cell still holds its old node.
        if (cells[i].addr != kNone && cells[i].node == node) {
            uint64_t a = cells[i].addr;
            promote(i);
            return a;
        }
    }
    used_buckets_.push_back(bucket);
    cells[kBucketSize - 1].node = node;
    cells[kBucketSize - 1].addr = kNone;
    promote(kBucketSize - 1);
    uint64_t start = out_.size();
    write_node(node, start);
    // Kept for the next write_node, which can use the short form when its target is this state.
    last_addr_ = out_.size() - 1;
    cells[0].addr = last_addr_;
    return last_addr_;
}

void FstBuilder::write_node(const Node& node, uint64_t start) {
    // The one-transition forms have no final flag, so a final state takes the general form even
    // with one transition.
    if (node.trans.size() == 1 && !node.final) {
        const Trans& t = node.trans[0];
        uint8_t common = kTables.index[t.inp];
        // The target ends right before `start`, so no address is needed: 'e' takes the single byte
        // 0xC2, and 'Z', which is not common, takes 0x5A then 0xC0.
        if (t.addr == last_addr_ && t.out == 0) {
            if (common == 0) out_.push_back(t.inp);
            out_.push_back(static_cast<uint8_t>(0xC0 | common));
            return;
        }
        uint8_t osize = t.out == 0 ? 0 : pack_size(t.out);
        if (osize) pack_in(out_, t.out, osize);
        uint64_t d = delta(start, t.addr);
        uint8_t tsize = pack_size(d);
        pack_in(out_, d, tsize);
        out_.push_back(static_cast<uint8_t>((tsize << 4) | osize));
        if (common == 0) out_.push_back(t.inp);
        out_.push_back(static_cast<uint8_t>(0x80 | common));
        return;
    }
    // All distances share one width and all outputs another, so transition i is found by
    // multiplication. Outputs 3 and 300 both take two bytes.
    uint8_t tsize = 0;
    uint8_t osize = pack_size(node.final_output);
    bool any_outs = node.final_output != 0;
    for (const auto& t : node.trans) {
        tsize = std::max(tsize, pack_size(delta(start, t.addr)));
        osize = std::max(osize, pack_size(t.out));
        any_outs = any_outs || t.out != 0;
    }
    // pack_size gives at least 1, so a state whose outputs are all zero needs its width cleared
    // here.
    if (!any_outs) osize = 0;
    size_t n = node.trans.size();
    // From here the fields go out in the reverse of the order in which decode reads them; the two
    // must change together.
    if (any_outs) {
        if (node.final) pack_in(out_, node.final_output, osize);
        for (size_t i = n; i-- > 0;) pack_in(out_, node.trans[i].out, osize);
    }
    for (size_t i = n; i-- > 0;) pack_in(out_, delta(start, node.trans[i].addr), tsize);
    for (size_t i = n; i-- > 0;) out_.push_back(node.trans[i].inp);
    if (n > kIndexThreshold) {
        std::array<uint8_t, 256> index;
        index.fill(255);
        for (size_t i = 0; i < n; ++i) index[node.trans[i].inp] = static_cast<uint8_t>(i);
        out_.insert(out_.end(), index.begin(), index.end());
    }
    out_.push_back(static_cast<uint8_t>((tsize << 4) | osize));
    uint8_t state = node.final ? 0x40 : 0x00;
    if (n >= 1 && n <= 63)
        state |= static_cast<uint8_t>(n);
    else
        out_.push_back(n == 256 ? 1 : static_cast<uint8_t>(n));
    out_.push_back(state);
}

std::vector<uint8_t> FstBuilder::finish() {
    compile_from(0);
    // The root has no parent to compile it, so it is done last. It may come back as 0, when the
    // map's one key is empty with value 0.
    uint64_t root_addr = compile(stack_[0].node);
    depth_ = 0;
    pack_in(out_, len_, 8);
    pack_in(out_, root_addr, 8);
    // The checksum covers the header, states, length and root, so it must be computed after they
    // are all appended.
    uint32_t crc = masked_crc32c(out_);
    pack_in(out_, crc, 4);
    return std::move(out_);
}

}  // namespace engine::idx::trees
