/*
 * Turns mapper text into a term-to-replacement table and keeps the loaded tables in a registry
 * behind a mutex. A load resolves the path, checks it against the allowlist, reads and parses the
 * whole file, and only then takes the lock to put the new table in place. A registered table is
 * not changed afterwards: a reload swaps in another, and holders of the earlier one keep it
 * through their shared pointer.
 */
#include "engine/idx/ft/analyzer/mapper.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace engine::idx::ft {
namespace {

namespace fs = std::filesystem;

Error io(std::string text) {
    return Error::make(ErrorKind::Io, std::move(text));
}
Error analyzer_error(std::string text) {
    return Error::make(ErrorKind::AnalyzerError, std::move(text));
}

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = static_cast<int32_t>(s.size()), at = 0;
    while (at < len) {
        UChar32 c;
        U8_NEXT(p, at, len, c);
        if (c < 0) return false;
    }
    return true;
}

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s) {
    auto is_space_at = [&](int32_t at, int32_t& next) {
        UChar32 c;
        const auto* p = reinterpret_cast<const uint8_t*>(s.data());
        next = at;
        U8_NEXT(p, next, static_cast<int32_t>(s.size()), c);
        return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    };
    int32_t b = 0, next = 0;
    while (b < static_cast<int32_t>(s.size()) && is_space_at(b, next)) b = next;
    int32_t e = static_cast<int32_t>(s.size());
    while (e > b) {
        // Steps back over trail bytes to the lead byte, as decoding only runs forwards: for
        // U+3000, bytes E3 80 80, `start` goes from the last byte back two to E3, and all three
        // are cut.
        int32_t start = e - 1;
        const auto* p = reinterpret_cast<const uint8_t*>(s.data());
        while (start > b && U8_IS_TRAIL(p[start])) --start;
        if (!is_space_at(start, next)) break;
        e = start;
    }
    return s.substr(static_cast<size_t>(b), static_cast<size_t>(e - b));
}

}  // namespace

Result<Mapper> Mapper::parse(std::string_view content) {
    Mapper m;
    size_t n = 0;
    size_t at = 0;
    // A final newline adds no line of its own, but an empty line elsewhere has no tab and fails
    // the parse.
    while (at < content.size()) {
        size_t nl = content.find('\n', at);
        std::string_view line =
            content.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        at = nl == std::string_view::npos ? content.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!valid_utf8(line)) return io("stream did not contain valid UTF-8");
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            return analyzer_error(
                fmt::format("Expected two terms separated by a tab line {}: {}", n, line));
        std::string_view repl = line.substr(0, tab), rest = line.substr(tab + 1);
        if (rest.find('\t') != std::string_view::npos)
            return analyzer_error(fmt::format(
                "Expected two terms to not contain more then one tab {}: {}\t{}", n, repl, rest));
        // The fields swap places: a line of "run", a tab and "running" stores "run" under the key
        // "running". For a term given twice, the later line wins.
        m.terms_.insert_or_assign(std::string(trim(rest)), std::string(trim(repl)));
        ++n;
    }
    return m;
}

// The result points into the map, so it is good only while this Mapper lives.
const std::string* Mapper::find(std::string_view term) const {
    auto it = terms_.find(term);
    return it == terms_.end() ? nullptr : &it->second;
}

const std::vector<std::string>& file_allowlist() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        const char* v = std::getenv("NIMBRAL_FILE_ALLOWLIST");
        if (!v) return out;
        std::string_view s(v);
        while (true) {
            size_t semi = s.find(';');
            std::string piece(trim(s.substr(0, semi)));
            if (!piece.empty()) {
                std::error_code ec;
                auto c = fs::canonical(piece, ec);
                if (!ec) out.push_back(c.string());
            }
            if (semi == std::string_view::npos) break;
            s.remove_prefix(semi + 1);
        }
        return out;
    }();
    return list;
}

Result<std::string> allowed_path(const std::string& path,
                                 const std::vector<std::string>& allowlist) {
    std::error_code ec;
    // Resolves symbolic links and ".." before the comparison, so a link is judged by where it
    // leads; a path that does not exist fails here, with or without an allowlist.
    fs::path c = fs::canonical(path, ec);
    if (ec) return io(ec.message());
    if (allowlist.empty()) return c.string();
    for (const auto& dir : allowlist) {
        fs::path d(dir);
        // Compares whole path components: /srv/maps admits /srv/maps/a.txt but not
        // /srv/maps2/a.txt, which a plain string prefix would let through.
        auto [de, ce] = std::mismatch(d.begin(), d.end(), c.begin(), c.end());
        if (de == d.end()) return c.string();
    }
    return Error::make(ErrorKind::FileAccessDenied, path);
}

Status Mappers::load(const std::string& path) {
    return load(path, file_allowlist());
}

Status Mappers::load(const std::string& path, const std::vector<std::string>& allowlist) {
    std::string canonical = QVR_TRY(allowed_path(path, allowlist));
    std::error_code ec;
    if (!fs::is_regular_file(canonical, ec))
        return Error::make(ErrorKind::Internal, fmt::format("Invalid mapper path: {}", path));
    std::ifstream in(canonical, std::ios::binary);
    if (!in) return io(fmt::format("cannot open {}", path));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return io(fmt::format("cannot read {}", path));
    Mapper m = QVR_TRY(Mapper::parse(ss.str()));
    auto shared = std::make_shared<const Mapper>(std::move(m));
    std::lock_guard lock(mutex_);
    // The key is the path as written, not the canonical one: `get` needs the same spelling, and
    // two spellings of one file are two entries.
    map_.insert_or_assign(path, std::move(shared));
    return {};
}

std::shared_ptr<const Mapper> Mappers::get(std::string_view path) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(std::string(path));
    return it == map_.end() ? nullptr : it->second;
}

// `keep` runs with the mutex held, so it must not call back into this registry: std::mutex is not
// recursive.
void Mappers::retain(const std::function<bool(std::string_view path)>& keep) {
    std::lock_guard lock(mutex_);
    std::erase_if(map_, [&](const auto& entry) { return !keep(entry.first); });
}

}  // namespace engine::idx::ft
