#pragma once
// The errors of the identity layer, carried inside the engine error `IamError`.

#include <string>
#include <variant>

#include "engine/err/error.hpp"

namespace engine::iam {

class IamError final : public ErrorDetail {
  public:
    // A refusal. The three texts say who asked what on which resource; they travel with the
    // error for logs and are not part of its message.
    struct NotAllowed {
        std::string actor;
        std::string action;
        std::string resource;
    };
    // A role name that names no role, as given.
    struct InvalidRole {
        std::string name;
    };
    using Variant = std::variant<NotAllowed, InvalidRole>;

    explicit IamError(Variant v) : v_(std::move(v)) {}
    const Variant& variant() const { return v_; }

    std::string render() const override;
    bool write_dump(dump::Sink& s) const override;

  private:
    Variant v_;
};

// The engine error `IamError` wrapping `e`.
Error iam_error(IamError::Variant e);
// The IAM error inside an engine error, or null when it holds none.
const IamError* as_iam_error(const Error& err);

}  // namespace engine::iam
