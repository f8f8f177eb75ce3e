#include "engine/revision/object_member.hpp"

#include <variant>

#include "engine/revision/value.hpp"
#include "engine/revision/value_forms.hpp"

// The framing below (revisions, variant indexes, the map's count and keys, a record id's
// table) is what decode() reads for a Value, an Object with its entries and a Thing, step for
// step and at the same nesting depth, so that a buffer it accepts is one that decoding accepts.

namespace engine::revision {

namespace {

using ValueForm = Stored<sql::Value>;
constexpr uint32_t kValueAlternatives = std::variant_size_v<sql::Value::Variant>;

engine::Error not_an_object() {
    return engine::Error::make(ErrorKind::Unreachable, "not an object");
}

template <typename T>
Status skip_as(Reader& r) {
    T scratch{};
    return decode(r, scratch);
}

}  // namespace

Status ObjectMemberReader::skip(Reader& r) {
    // The plain kinds are checked and passed over without being built.
    if (const size_t n = read_plain_value(r.rest(), r.depth_left(), nullptr)) {
        r.skip(n);
        return {};
    }
    const Reader before = r;
    // True when read here; false for what only decoding in full reads.
    Result<bool> skipped = r.nest([&]() -> Result<bool> {
        const uint16_t rev = QVR_TRY(read_revision(r, ValueForm::name, ValueForm::revision));
        const uint32_t index =
            QVR_TRY(read_discriminant(r, ValueForm::name, rev, kValueAlternatives));
        // Revision 1 kept another shape under the range's index.
        if (rev == 1 && index == static_cast<uint32_t>(sql::ValueKind::Range)) return false;
        switch (static_cast<sql::ValueKind>(index)) {
            case sql::ValueKind::None:
            case sql::ValueKind::Null:
                return true;
            case sql::ValueKind::Bool:
                QVR_CHECK(skip_as<bool>(r));
                return true;
            case sql::ValueKind::Number:
                QVR_CHECK(skip_as<sql::Number>(r));
                return true;
            case sql::ValueKind::Strand:
                QVR_TRY(read_revision(r, StrandName::name, 1));
                QVR_TRY(read_string_view(r));
                return true;
            case sql::ValueKind::Duration:
                QVR_CHECK(skip_as<sql::Duration>(r));
                return true;
            case sql::ValueKind::Datetime:
                QVR_CHECK(skip_as<sql::Datetime>(r));
                return true;
            case sql::ValueKind::Uuid:
                QVR_CHECK(skip_as<sql::Uuid>(r));
                return true;
            case sql::ValueKind::Thing:
                QVR_CHECK(r.nest([&]() -> Status {
                    QVR_TRY(
                        read_revision(r, Stored<sql::Thing>::name, Stored<sql::Thing>::revision));
                    QVR_TRY(read_string_view(r));
                    return decode(r, id_);
                }));
                return true;
            default:
                return false;
        }
    });
    if (!skipped) return std::move(skipped).error();
    if (*skipped) return {};
    r = before;
    return decode(r, other_);
}

std::optional<sql::Value> ObjectMemberReader::read(std::span<const uint8_t> bytes) {
    sql::Value found;
    if (!read_into(bytes, found)) return std::nullopt;
    return found;
}

bool ObjectMemberReader::read_into(std::span<const uint8_t> bytes, sql::Value& found) {
    // Records of plain members, most of them, in one pass; the rest member by member below.
    if (read_plain_member(bytes, name_, found)) return true;
    found = sql::Value();
    Reader r(bytes);
    Status st = r.nest([&]() -> Status {
        const uint16_t rev = QVR_TRY(read_revision(r, ValueForm::name, ValueForm::revision));
        const uint32_t index =
            QVR_TRY(read_discriminant(r, ValueForm::name, rev, kValueAlternatives));
        if (index != static_cast<uint32_t>(sql::ValueKind::Object)) return not_an_object();
        return r.nest([&]() -> Status {
            QVR_TRY(read_revision(r, Stored<sql::Object>::name, Stored<sql::Object>::revision));
            const uint64_t n = QVR_TRY(read_varint(r));
            for (uint64_t i = 0; i < n; ++i) {
                const std::string_view key = QVR_TRY(read_string_view(r));
                if (key == name_) {
                    // Decoding keeps the last entry of a key.
                    found = sql::Value();
                    if (const size_t n = read_plain_value(r.rest(), r.depth_left(), &found))
                        r.skip(n);
                    else
                        QVR_CHECK(decode(r, found));
                } else {
                    QVR_CHECK(skip(r));
                }
            }
            return {};
        });
    });
    return st.has_value();
}

}  // namespace engine::revision
