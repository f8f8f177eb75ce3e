#include "engine/kvs/rocksdb/error.hpp"

#include <cerrno>
#include <cstring>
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

namespace {

constexpr std::string_view kDiskRemedy = "restart the process once the disk is mended";

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string_view failure_remedy(std::string_view status_text) {
    // The text may come after the store's own words on why it could not resume.
    if (holds(status_text, "Corruption")) return kDamagedRemedy;
    return kDiskRemedy;
}

std::string with_disk_remedy(std::string text) {
    // Other I/O errors (a file where the store's directory belongs) are no disk's to mend;
    // damage, and a failed store, name their own remedies.
    const bool device = holds(text, std::strerror(EIO)) || holds(text, std::strerror(ENOSPC));
    if (!holds(text, "IO error") || !device || holds(text, "Corruption") ||
        holds(text, kDiskRemedy))
        return text;
    return text + "; " + std::string(kDiskRemedy);
}

}  // namespace engine::kvs::rocksdb
