#pragma once
// RocksDB failures as engine errors.

#include <string_view>

#include "engine/err/error.hpp"

namespace engine::kvs::rocksdb {

// `status_text` is RocksDB's status text: a kind, a colon, details. Busy ("Resource busy",
// which an optimistic commit reports for a write conflict) and try-again ("Operation failed.
// Try again.") give TxRetryable; every other kind gives Tx carrying the whole text.
Error from_rocksdb(std::string_view status_text);

}  // namespace engine::kvs::rocksdb
