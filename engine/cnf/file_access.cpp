/*
 * Decides whether a path may be opened by resolving it and comparing it, component by component,
 * with a list read once from the environment.
 */
#include "engine/cnf/file_access.hpp"

#include <algorithm>
#include <system_error>

#include "engine/cnf/env.hpp"

namespace engine::cnf {

std::span<const std::filesystem::path> FILE_ALLOWLIST() {
    // The static lives until the program exits, so the returned span stays valid.
    static const std::vector<std::filesystem::path> list =
        read_path_list(process_env(), "NIMBRAL_FILE_ALLOWLIST");
    return list;
}

Result<std::filesystem::path> check_file_access(const std::filesystem::path& path) {
    return check_file_access(path, FILE_ALLOWLIST());
}

Result<std::filesystem::path> check_file_access(const std::filesystem::path& path,
                                                std::span<const std::filesystem::path> allowlist) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return Error::make(ErrorKind::Io, ec.message());
    // An empty list sets no limit on location.
    if (allowlist.empty()) return canonical;
    for (const auto& entry : allowlist) {
        // Whole components, so that an entry "data" never admits a sibling "data2".
        auto [e, p] = std::mismatch(entry.begin(), entry.end(), canonical.begin(), canonical.end());
        // The entry /srv/data is used up by /srv/data/a.txt, so that path is allowed.
        if (e == entry.end()) return canonical;
    }
    return Error::make(ErrorKind::FileAccessDenied, utf8_lossy(path.native()));
}

}  // namespace engine::cnf
