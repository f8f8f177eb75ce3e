#pragma once
// One buffer of bytes kept from one large commit's write batch for the next.
//
// A batch of a few hundred KiB or more lies past the allocator's threshold for mapping memory
// apart, so each commit would map a fresh one, fault it in page by page while it is written
// and unmap it after; a store that grows makes each batch larger than the last, which keeps
// the allocator's adaptive threshold behind it. On a virtual machine each such fault costs
// microseconds. Kept, the room stays mapped and the next commit writes into it.
//
// The room is bounded: it is kept only while it stays within a few times what the commit that
// used it last needed, and never past `kMost`; and a run of `kPasses` commits below `kSmall`
// lets it go, so that one huge commit does not pin its memory. Those small commits do not
// take it: their batches come from the allocator's heap, where freed room is taken again
// cheaply.

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>

namespace engine::kvs::rocksdb {

class KeptBytes {
  public:
    static constexpr size_t kSmall = size_t{64} << 10;
    static constexpr size_t kMost = size_t{32} << 20;
    // How many times a commit's need the room given back after it may be.
    static constexpr size_t kMostOverNeed = 4;
    static constexpr int kPasses = 16;

    // Empty bytes for a batch of `need` bytes: the kept room when `need` is large enough to
    // want it (it may be smaller than `need`: the caller grows it), else none.
    std::string take(size_t need) {
        std::string out;
        std::lock_guard guard(lock_);
        if (need < kSmall) {
            // Let go of after the lock, when a run of small commits ends here.
            if (++passes_ >= kPasses) {
                passes_ = 0;
                out.swap(kept_);
            }
            return std::string();
        }
        passes_ = 0;
        out.swap(kept_);
        out.clear();
        return out;
    }

    // The bytes of a batch of `need` bytes that nothing reads any more: their room is kept
    // when within bounds and larger than what is kept already; what is not kept is freed here,
    // outside the lock.
    void give(std::string&& bytes, size_t need) {
        std::string dropped = std::move(bytes);
        if (!keeps(dropped.capacity(), need)) return;
        std::lock_guard guard(lock_);
        if (kept_.capacity() < dropped.capacity()) kept_.swap(dropped);
    }

    static constexpr bool keeps(size_t room, size_t need) {
        return need >= kSmall && room <= kMost && room <= kMostOverNeed * need;
    }

    // The room kept now: 0 for none (a string's own inline room is none).
    size_t kept() {
        std::lock_guard guard(lock_);
        return kept_.capacity() > std::string().capacity() ? kept_.capacity() : 0;
    }

  private:
    std::mutex lock_;
    std::string kept_;
    int passes_ = 0;
};

}  // namespace engine::kvs::rocksdb
