#pragma once
// Definitions behind Box<T>. Include only where the boxed types are complete and instantiate
// each boxed type once with QVR_INSTANTIATE_BOX.

#include "engine/sql/value/box.hpp"

namespace engine::sql {

template <typename T>
T* box_new() {
    return new T();
}
template <typename T>
T* box_clone(const T& v) {
    return new T(v);
}
template <typename T>
T* box_take(T&& v) {
    return new T(std::move(v));
}
template <typename T>
void box_delete(T* p) noexcept {
    delete p;
}

}  // namespace engine::sql

#define QVR_INSTANTIATE_BOX(T)                                      \
    template T* engine::sql::box_new<T>();                          \
    template T* engine::sql::box_clone<T>(const T&);                \
    template T* engine::sql::box_take<T>(T &&);                     \
    template void engine::sql::box_delete<T>(T*) noexcept
