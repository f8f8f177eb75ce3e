#include "client/endpoint.hpp"

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

namespace client {

namespace {

// The variable's value, or "." when it is unset.
std::string env_or_dot(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string(".");
}

}  // namespace

std::string clean_path(std::string_view path) {
    const bool rooted = !path.empty() && path.front() == '/';
    std::vector<std::string_view> kept;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!rooted) {
                kept.push_back(part);
            }
            continue;
        }
        kept.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < kept.size(); ++k) {
        if (k) out.push_back('/');
        out.append(kept[k]);
    }
    if (out.empty()) out = ".";
    return out;
}

Endpoint Endpoint::rocksdb(std::string_view path) {
    std::string p(path);
    if (p.size() >= 2 && p.starts_with("~/")) {
        p = env_or_dot("HOME") + "/" + p.substr(2);
    } else if (p.size() >= 2 && p.starts_with("~\\")) {
        p = env_or_dot("HOMEPATH") + "\\" + p.substr(2);
    }
    return Endpoint{"rocksdb://", "rocksdb://" + clean_path(p), Config{}};
}

Engine Endpoint::engine(std::string_view scheme) {
    static constexpr std::array<std::pair<std::string_view, EngineKind>, 12> kSchemes = {{
        {"http", EngineKind::Http},
        {"https", EngineKind::Https},
        {"ws", EngineKind::Ws},
        {"wss", EngineKind::Wss},
        {"fdb", EngineKind::Fdb},
        {"mem", EngineKind::Mem},
        {"rocksdb", EngineKind::RocksDb},
        {"file", EngineKind::File},
        {"tikv", EngineKind::TiKv},
        {"nimbralkv", EngineKind::NimbralKv},
        {"nimbralkv+versioned", EngineKind::NimbralKvVersioned},
        {"nimbralcs", EngineKind::NimbralCs},
    }};
    for (const auto& [text, kind] : kSchemes) {
        if (text == scheme) return Engine{kind, {}};
    }
    return Engine{EngineKind::Unsupported, std::string(scheme)};
}

std::string_view Endpoint::scheme() const {
    const std::string_view u(url);
    return u.substr(0, u.find(':'));
}

}  // namespace client
