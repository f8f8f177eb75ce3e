#pragma once
// The root of the source tree, for tests that read files of it (the fuzz corpora, test
// sources). Found from the running executable, which lies in a build tree inside the clone,
// rather than compiled in: a path in a compile definition would make every clone in another
// folder miss the compiler cache for that source.

#include <filesystem>
#include <system_error>

namespace qvr_test {

inline std::filesystem::path source_root() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    for (; !ec && !dir.empty(); dir = dir.parent_path()) {
        if (fs::exists(dir / "CMakePresets.json", ec) && fs::exists(dir / "fuzz/corpus", ec))
            return dir;
        if (dir == dir.root_path()) break;
    }
    return fs::current_path(ec);
}

}  // namespace qvr_test
