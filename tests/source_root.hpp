#pragma once
// Paths of the source and build trees, for tests and benchmarks that read files of the sources
// (the fuzz corpora, test sources) or start the tracker's binary. Found from the running
// executable, which lies in a build tree inside the clone, rather than compiled in: a path in a
// compile definition would make every clone in another folder miss the compiler cache for that
// source.

#include <filesystem>
#include <string>
#include <system_error>

namespace qvr_test {

namespace detail {

// The nearest folder above the running executable where `found` holds; empty when none does.
template <typename Found>
std::filesystem::path above_executable(Found found) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    for (; !ec && !dir.empty(); dir = dir.parent_path()) {
        if (found(dir)) return dir;
        if (dir == dir.root_path()) break;
    }
    return {};
}

}  // namespace detail

inline std::filesystem::path source_root() {
    namespace fs = std::filesystem;
    fs::path root = detail::above_executable([](const fs::path& dir) {
        std::error_code ec;
        return fs::exists(dir / "CMakePresets.json", ec) && fs::exists(dir / "fuzz/corpus", ec);
    });
    std::error_code ec;
    return root.empty() ? fs::current_path(ec) : root;
}

// The tracker's binary of the build tree the running executable belongs to.
inline const std::string& tracker_binary() {
    namespace fs = std::filesystem;
    static const std::string path = [] {
        const fs::path build = detail::above_executable([](const fs::path& dir) {
            std::error_code ec;
            return fs::is_regular_file(dir / "main/qvr-tracker", ec);
        });
        return build.empty() ? std::string("qvr-tracker") : (build / "main/qvr-tracker").string();
    }();
    return path;
}

}  // namespace qvr_test
