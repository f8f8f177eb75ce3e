#pragma once
// What an export of a database contains, and where its text goes.
//
// The text reaches its receiver piece by piece through a `TextSender`: the current form sends
// one line (with its line feed) per piece. A sender may block until the receiver has room; the
// receiver's pace sets the export's pace.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine::kvs {

// Which tables an export writes: every one, none, or those whose names equal an entry of the
// list byte for byte.
struct ExportTables {
    enum class Kind : uint8_t { All, None, Some };
    Kind kind = Kind::All;
    std::vector<std::string> names;

    static ExportTables all() { return {}; }
    static ExportTables none() { return {Kind::None, {}}; }
    static ExportTables some(std::vector<std::string> names) {
        return {Kind::Some, std::move(names)};
    }
    bool admits(std::string_view table) const;
};

struct ExportConfig {
    ExportTables tables;
    bool users = true;
    bool accesses = true;
    bool params = true;
    bool functions = true;
    bool analyzers = true;
    // Every stored version of each record, each with its timestamp, instead of the current one.
    bool versions = false;
    bool records = true;
    // The form the next storage version imports.
    bool v3_form = false;
};

// The export's end of the text channel.
class TextSender {
  public:
    virtual ~TextSender() = default;
    // Hands one piece over, waiting while the receiver has no room; false once the receiver is
    // gone (the piece is dropped).
    virtual bool send(std::string piece) = 0;
    // True once the receiver is gone.
    virtual bool is_closed() const = 0;
};

}  // namespace engine::kvs
