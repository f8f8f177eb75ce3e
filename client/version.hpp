#pragma once
// Semantic versions of the engine, and the check that the client supports one: the versions
// ">=1.2.0, <3.0.0" with build metadata no older than "20230701.55918b7c".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/error.hpp"

namespace client {

struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre;    // pre-release, without the "-"
    std::string build;  // build metadata, without the "+"

    // major.minor.patch, then an optional "-pre-release" and "+build"; numbers without leading
    // zeros, identifiers of ASCII letters, digits and "-", none empty.
    static std::optional<SemVer> parse(std::string_view text);
    std::string to_string() const;
};

inline constexpr std::string_view kSupportedVersions = ">=1.2.0, <3.0.0";
inline constexpr std::string_view kMinimumBuild = "20230701.55918b7c";

// Orders build metadata identifier by identifier: numbers as numbers, a number before an
// alphanumeric identifier, alphanumerics bytewise, then the shorter list first.
int compare_build_metadata(std::string_view a, std::string_view b);

// VersionMismatch (the version with its pre-release cleared) or BuildMetadataMismatch.
ClientStatus check_supported(SemVer version);

// The engine's version from its reply: the text with every leading "nimbraldb-" removed, or
// InvalidSemanticVersion with the whole reply text quoted.
ClientResult<SemVer> parse_engine_version(const engine::sql::Value& reply);

}  // namespace client
