#pragma once
// Box<T>: an owned, never-null pointer that copies its target deeply. Large and recursive
// members of the syntax tree sit behind one so that Value stays small.
//
// Creating, copying and deleting the target go through box_new / box_clone / box_delete,
// which are only declared here and instantiated once for every boxed type where the type is
// complete (box_impl.hpp). So a Box of a type that is merely declared can be held, moved,
// copied and destroyed anywhere, and the headers of the syntax tree need not include one another.

#include <utility>

namespace engine::sql {

template <typename T>
T* box_new();
template <typename T>
T* box_clone(const T& v);
template <typename T>
T* box_take(T&& v);
template <typename T>
void box_delete(T* p) noexcept;

template <typename T>
class Box {
public:
    Box() : p_(box_new<T>()) {}
    Box(const T& v) : p_(box_clone<T>(v)) {}
    Box(T&& v) : p_(box_take<T>(std::move(v))) {}
    Box(const Box& o) : p_(box_clone<T>(*o.p_)) {}
    Box(Box&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Box& operator=(const Box& o) {
        if (this != &o) {
            T* n = box_clone<T>(*o.p_);
            reset(n);
        }
        return *this;
    }
    Box& operator=(Box&& o) noexcept {
        if (this != &o) reset(std::exchange(o.p_, nullptr));
        return *this;
    }
    ~Box() {
        if (p_) box_delete<T>(p_);
    }

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_; }
    const T* operator->() const { return p_; }
    T* get() { return p_; }
    const T* get() const { return p_; }

private:
    void reset(T* n) noexcept {
        T* old = std::exchange(p_, n);
        if (old) box_delete<T>(old);
    }
    // Null only after a move.
    T* p_;
};

}  // namespace engine::sql
