/*
 * Failure paths of the form templates: two build engine errors that the caller passes on, the
 * third does not return.
 */
#include <fmt/format.h>

#include <string_view>

#include "engine/revision/error.hpp"
#include "engine/revision/form.hpp"

namespace engine::revision {

engine::Error unsupported_write(std::string_view type) {
    return to_engine(Error::serialize(fmt::format("no stored form of `{}` yet", type)));
}

engine::Error unsupported_read(std::string_view type) {
    return to_engine(Error::deserialize(fmt::format("no reader of stored `{}` yet", type)));
}

namespace detail {

// Called when the mapped index reaches the alternative count; returning would index past the end
// of the dispatch table.
void bad_alternative(std::string_view type) {
    engine::fatal(fmt::format("the description of `{}` maps an index to no alternative", type));
}

}  // namespace detail

}  // namespace engine::revision
