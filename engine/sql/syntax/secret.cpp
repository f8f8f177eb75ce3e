#include "engine/sql/syntax/secret.hpp"

#include <string.h>

namespace engine::sql {

Secret& Secret::operator=(const Secret& other) {
    if (this != &other) {
        clear();
        text_ = other.text_;
    }
    return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        clear();
        text_ = std::move(other.text_);
        other.clear();
    }
    return *this;
}

void Secret::clear() noexcept {
    if (!text_) return;
    // Over the whole buffer: a shorter text, or one moved out of a short buffer, leaves bytes
    // past the end.
    text_->resize(text_->capacity());
    explicit_bzero(text_->data(), text_->size());
    text_.reset();
}

}  // namespace engine::sql
