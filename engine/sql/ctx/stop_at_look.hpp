#pragma once
// StopAtLook: a stop a test makes certain. While one lives, the statements it watches are told
// to stop at chosen looks at their context (the looks their watches make every so many steps,
// and the checks of iterators and waits), counted rather than read from a clock, so that a test
// proves where a statement stops by steps it chooses, on a machine of any speed.
//
// By deadline: every statement that has a deadline is watched, each in the order of its first
// look; the k-th is told at its look `at[k]` that its deadline has come, and from then on, as a
// passed deadline would tell it (0, or no entry: never; its looks before its deadline are only
// counted, which is how a test learns where a real deadline fell). By cancel: the work under the
// flag is watched, and the flag is raised at its look `at`: a real cancel, seen as any other.
//
// A query's cancel flag scopes one to the work of that query, so that several live at once (a
// test running queries side by side); one without a flag watches every statement, and lives
// alone. For tests alone: while none lives, a look costs one relaxed load more.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace engine::sql {

class Context;
enum class DoneReason : uint8_t;

class StopAtLook {
  public:
    using Clock = std::chrono::steady_clock;
    using Flag = std::shared_ptr<std::atomic<bool>>;

    // By deadline: the k-th statement watched told at its look `at[k]` that its deadline has
    // come; only statements under `scope` when one is given.
    explicit StopAtLook(std::vector<uint64_t> at, Flag scope = nullptr);
    // By cancel: `flag` raised at the look `at` of the work under it.
    struct ByCancel {};
    StopAtLook(ByCancel, Flag flag, uint64_t at);
    static StopAtLook cancel(Flag flag, uint64_t at) { return {ByCancel{}, std::move(flag), at}; }
    ~StopAtLook();
    StopAtLook(const StopAtLook&) = delete;
    StopAtLook& operator=(const StopAtLook&) = delete;

    // The statements watched so far (by cancel: one, once it looked).
    size_t watched() const;
    // The looks counted of the k-th statement watched: up to its stop, or those made before its
    // deadline passed.
    uint64_t looks(size_t k) const;
    // Whether the k-th statement watched was told to stop here, and when.
    bool stopped(size_t k) const { return stopped_at(k).has_value(); }
    std::optional<Clock::time_point> stopped_at(size_t k) const;
    // The looks the k-th statement watched by deadline made after it was told to stop: work that
    // ended there makes only those where it asks why it stopped (a watch's check_done once its
    // keep_going said no, once at each level that does so); work that went on looks again every
    // so many steps.
    uint64_t looks_after_stop(size_t k) const;

    // Called by the context at each look: `Timedout` where a statement watched by deadline must
    // stop. `deep`: the look reads deadlines too, not only cancel flags.
    static std::optional<DoneReason> look(const Context& ctx, bool deep);
    // Whether one lives now: the load a look costs.
    static bool armed() { return armed_.load(std::memory_order_relaxed); }

  private:
    struct Watched;
    StopAtLook(bool by_cancel, std::vector<uint64_t> at, Flag scope);
    std::optional<DoneReason> look_here(const Context& ctx, bool deep, std::vector<Flag>& raise);

    static std::atomic<bool> armed_;
    const bool by_cancel_;
    const std::vector<uint64_t> at_;
    const Flag scope_;
    std::vector<Watched> watched_;
};

}  // namespace engine::sql
