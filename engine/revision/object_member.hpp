#pragma once
// One top-level member of a stored object, read without building the others: what a scan needs
// to test a record's field before it pays for decoding the whole record.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/sql/value/value.hpp"

namespace engine::revision {

class Reader;

// Reads the member `name` of stored objects. It reads as decoding the whole value would: the
// other members are still checked (lengths, revisions, UTF-8, nesting), each scalar one into
// scratch storage that the reader keeps, so that a scan reusing one allocates nothing for them.
class ObjectMemberReader {
  public:
    explicit ObjectMemberReader(std::string name) : name_(std::move(name)) {}

    const std::string& name() const noexcept { return name_; }

    // The member's value (the last entry under the name, as decoding keeps it), or None when
    // the object has none. Nothing when `bytes` do not hold the stored form of an object value,
    // or when decoding them in full would fail: the caller decodes them itself and so sees the
    // failure as it always did.
    std::optional<sql::Value> read(std::span<const uint8_t> bytes);
    // The same into `out`: false for nothing, `out` then unspecified.
    bool read_into(std::span<const uint8_t> bytes, sql::Value& out);

  private:
    // Reads one member's value that is not the one sought.
    Status skip(Reader& r);

    std::string name_;
    sql::Id id_;
    sql::Value other_;
};

}  // namespace engine::revision
