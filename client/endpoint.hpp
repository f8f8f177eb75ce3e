#pragma once
// Endpoint: what a client connects to. Its URL's scheme selects the engine kind; its path is
// the text the engine side opens its storage from; its config is the engine configuration.

#include <string>
#include <string_view>
#include <variant>

#include "client/config.hpp"

namespace client {

enum class EngineKind : uint8_t {
    Http,
    Https,
    Ws,
    Wss,
    Fdb,
    Mem,
    RocksDb,
    File,
    TiKv,
    NimbralKv,
    NimbralKvVersioned,
    NimbralCs,
    Unsupported,
};

struct Engine {
    EngineKind kind = EngineKind::Unsupported;
    std::string scheme;  // kept for Unsupported only
    bool operator==(const Engine&) const = default;
    // Only the network kinds have their version checked at connect.
    bool is_network() const { return kind <= EngineKind::Wss; }
};

struct Endpoint {
    std::string url;  // "scheme://..."
    std::string path;
    Config config;

    // The local storage engine at `path`: "~/" expanded from HOME, the path cleaned by text,
    // then "rocksdb://" in front.
    static Endpoint rocksdb(std::string_view path);
    // Exact, case-sensitive match of the scheme.
    static Engine engine(std::string_view scheme);
    // The URL's scheme: the text before the first ':'.
    std::string_view scheme() const;
};

// The path cleaned purely by its text: "." dropped, ".." removing the component before it,
// ".." after the root dropped, a leading ".." kept; empty becomes ".".
std::string clean_path(std::string_view path);

}  // namespace client
