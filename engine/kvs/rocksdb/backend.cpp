#include "engine/kvs/rocksdb/backend.hpp"

namespace engine::kvs {

KeyRange KeyRange::prefix(std::string_view prefix) {
    // The end is the prefix with its trailing 0xFF bytes dropped and its last byte raised:
    // the smallest key above every extension of the prefix. Not a copy of the prefix with
    // 0xFF appended, which would leave the extensions that begin with that byte behind.
    std::string end(prefix);
    while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF) end.pop_back();
    if (end.empty()) return KeyRange{Key(prefix), std::nullopt};
    end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
    return KeyRange{Key(prefix), std::move(end)};
}

Key key_after(std::string_view key) {
    Key next;
    next.reserve(key.size() + 1);
    next.append(key);
    next.push_back('\0');
    return next;
}

}  // namespace engine::kvs
