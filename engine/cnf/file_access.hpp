#pragma once
// Where the engine may open files that queries or definitions name.

#include <filesystem>
#include <span>
#include <vector>

#include "engine/err/result.hpp"

namespace engine::cnf {

// NIMBRAL_FILE_ALLOWLIST: canonical paths, resolved once on first use, in the order given.
std::span<const std::filesystem::path> FILE_ALLOWLIST();

// The canonical form of `path` when the engine may open it. Fails with Io when the path does
// not resolve (it must exist) and with FileAccessDenied, naming `path` as given, when the
// allow-list is not empty and no entry is a leading run of the path's components.
Result<std::filesystem::path> check_file_access(const std::filesystem::path& path);
// The same against an explicit list.
Result<std::filesystem::path> check_file_access(const std::filesystem::path& path,
                                                std::span<const std::filesystem::path> allowlist);

}  // namespace engine::cnf
