/*
 * Supplies the fixed texts of the two target errors: fmt() appends to the caller's string,
 * message() runs fmt() on an empty one, and dump() gives a bare name for diagnostics.
 */
#include "engine/err/target_error.hpp"

namespace engine {

void ParseNetTargetError::fmt(std::string& out) const {
    out += "The provided network target is not a valid host name, IP address or CIDR block";
}

std::string ParseNetTargetError::message() const {
    std::string out;
    fmt(out);
    return out;
}

std::string ParseNetTargetError::dump() const {
    return "ParseNetTargetError";
}

void ParseFuncTargetError::fmt(std::string& out) const {
    switch (kind) {
        case Kind::InvalidWildcardFamily:
            out +=
                "invalid function target wildcard family, only first part of function can be "
                "wildcarded";
            return;
        case Kind::InvalidName:
            out += "invalid function target name";
            return;
    }
}

std::string ParseFuncTargetError::message() const {
    std::string out;
    fmt(out);
    return out;
}

std::string ParseFuncTargetError::dump() const {
    // Every kind but the wildcard one is dumped as InvalidName, so an added kind needs its own
    // branch here.
    return kind == Kind::InvalidWildcardFamily ? "InvalidWildcardFamily" : "InvalidName";
}

}  // namespace engine
