// Reads arbitrary bytes as a MessagePack request body. Properties: no crash, no read out of range,
// no unbounded recursion or allocation; a body either reads as a value, which renders, or fails as
// malformed (without a message) or with one of the reader's fixed messages.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/api/msgpack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    engine::api::BodyRead r = engine::api::msgpack::parse_value(in);
    if (r.value)
        (void)r.value->to_string();
    else if (r.malformed != r.message.empty())
        std::abort();  // not exactly one of the two failures
    return 0;
}
