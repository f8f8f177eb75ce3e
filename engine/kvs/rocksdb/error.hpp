#pragma once
// RocksDB failures as engine errors.

#include <string>
#include <string_view>

#include "engine/err/error.hpp"

namespace engine::kvs::rocksdb {

// `status_text` is RocksDB's status text: a kind, a colon, details. Busy ("Resource busy",
// which an optimistic commit reports for a write conflict) and try-again ("Operation failed.
// Try again.") give TxRetryable; every other kind gives Tx carrying the whole text.
// Damage ("Corruption: ...") carries `kDamagedRemedy` after the text.
Error from_rocksdb(std::string_view status_text);

// What to do about damaged files, which no restart mends.
inline constexpr std::string_view kDamagedRemedy =
    "The store's files are damaged, and a restart does not mend them: restore the storage "
    "directory from a copy taken while the store was stopped";

// What to do about an error, given by its status text, that stopped the store's writes for good.
std::string_view failure_remedy(std::string_view status_text);

// `text`, which holds a status text, followed by what to do about it where it is the device's
// own error (a failing disk, EIO, or a full one, ENOSPC) and names no remedy yet; any other
// text as it is. A start that such an error ends is refused with it.
std::string with_disk_remedy(std::string text);

}  // namespace engine::kvs::rocksdb
