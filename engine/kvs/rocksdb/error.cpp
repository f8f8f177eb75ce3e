#include "engine/kvs/rocksdb/error.hpp"

#include <string>

namespace engine::kvs::rocksdb {

Error from_rocksdb(std::string_view status_text) {
    std::string_view kind = status_text.substr(0, status_text.find(':'));
    if (kind == "Resource busy" || kind == "Operation failed. Try again.")
        return Error(ErrorKind::TxRetryable);
    if (kind == "Corruption")
        return Error::make(ErrorKind::Tx,
                           std::string(status_text) + ". " + std::string(kDamagedRemedy));
    return Error::make(ErrorKind::Tx, status_text);
}

std::string_view failure_remedy(std::string_view status_text) {
    // The text may come after the store's own words on why it could not resume.
    if (status_text.find("Corruption") != std::string_view::npos) return kDamagedRemedy;
    return "restart the process once the disk is mended";
}

}  // namespace engine::kvs::rocksdb
