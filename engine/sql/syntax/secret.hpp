#pragma once
// A clear-text secret a statement holds from its parse until it runs, such as the text of a
// PASSWORD clause, which is hashed only once the statement may run. Its bytes are wiped
// whenever a holder lets go of them (destroyed, moved from, assigned over), so that no copy
// outlives its tree. It is no part of the statement's identity: equality, ordering, hashing and
// every stored or structured form pass it by, and text shows it only as a placeholder.

#include <optional>
#include <string>
#include <string_view>

namespace engine::sql {

class Secret {
  public:
    Secret() = default;
    explicit Secret(std::string text) : text_(std::move(text)) {}
    Secret(const Secret& other) : text_(other.text_) {}
    Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.clear(); }
    Secret& operator=(const Secret& other);
    Secret& operator=(Secret&& other) noexcept;
    ~Secret() { clear(); }

    bool held() const { return text_.has_value(); }
    // The text; only while `held()`.
    std::string_view text() const { return *text_; }
    // Wipes the text and holds none.
    void clear() noexcept;

  private:
    std::optional<std::string> text_;
};

}  // namespace engine::sql
