#include "engine/kvs/rocksdb/error.hpp"

namespace engine::kvs::rocksdb {

Error from_rocksdb(std::string_view status_text) {
    std::string_view kind = status_text.substr(0, status_text.find(':'));
    if (kind == "Resource busy" || kind == "Operation failed. Try again.")
        return Error(ErrorKind::TxRetryable);
    return Error::make(ErrorKind::Tx, status_text);
}

}  // namespace engine::kvs::rocksdb
