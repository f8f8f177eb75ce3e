#pragma once
// Dropping aside: what a stopped statement lets go of (the part of a result it had built) is
// freed on a thread of its own, so that its answer does not wait for a large value's memory to
// be given back, which can take as long as building it did. A few drops wait at once at most;
// past them the caller frees its own, so that what waits stays bounded by what so many
// statements could build, and a drop that cannot be handed over (no thread) is freed at once.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace engine::exe {

struct Dropped {
    virtual ~Dropped() = default;
};

// Frees `d` on the dropping thread, or here when too many wait.
void drop_aside(std::unique_ptr<Dropped> d) noexcept;

// The drops handed over and not freed yet.
std::size_t drops_waiting() noexcept;

// Moves `value` aside to be freed there (a moved-from container is left empty, and freeing it
// costs nothing).
template <typename T>
void drop_aside(T&& value) noexcept {
    static_assert(!std::is_lvalue_reference_v<T>, "drop_aside takes what the caller lets go");
    struct Held final : Dropped {
        explicit Held(std::remove_cvref_t<T>&& v) : value(std::move(v)) {}
        std::remove_cvref_t<T> value;
    };
    std::unique_ptr<Dropped> held;
    try {
        held = std::make_unique<Held>(std::move(value));
    } catch (...) {
        // No room to hand it over: the caller's own destructor frees it.
        return;
    }
    drop_aside(std::move(held));
}

}  // namespace engine::exe
