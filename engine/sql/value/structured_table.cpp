/*
 * Rebuilds table options and ALTER TABLE statements from a StructuredData tree. Enum nodes go
 * through pick_variant, which turns a variant name into a position in a name table, and then
 * through unit_payload or newtype_payload. Record nodes go through read_record, which calls back
 * with an element index and a StructuredAccess to draw the value from. The readers nest:
 * read_alter leads to read_alter_table, which calls the permission, change feed and table type
 * readers. Nodes are passed by value and consumed, and the first error ends the whole read.
 */
#include "engine/sql/value/structured_table.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/structured_kind.hpp"
#include "engine/sql/value/structured_read.hpp"

namespace engine::sql::structured {

using SD = StructuredData;

namespace {

// The order is part of the logic: read_permission switches on the position in this list, so
// "Specific", at 2, lands in its default branch. A name added at the end without its own case
// would be read as Specific too.
constexpr std::array<std::string_view, 3> kPermissionVariants = {"None", "Full", "Specific"};
constexpr std::array<std::string_view, 3> kTableTypeVariants = {"Any", "Normal", "Relation"};
// With a single name, pick_variant can succeed with index 0 alone, which is why read_alter does
// not look at the index.
constexpr std::array<std::string_view, 1> kAlterVariants = {"Table"};

Error table_mismatch(const SD& found, std::string expected) {
    return StructuredError::mismatch(found, std::move(expected)).error_to_engine();
}

// Keeps "unset" apart from "set to false": an empty option gives an empty optional, while a false
// node gives an optional that holds false.
Result<std::optional<bool>> read_optional_bool(SD node) {
    std::optional<SD> inner = present(std::move(node));
    if (!inner) return std::optional<bool>();
    if (const auto* b = std::get_if<bool>(&inner->v)) return std::optional<bool>(*b);
    return table_mismatch(*inner, "a boolean");
}

// Not given (an empty option), given as none (an option of an empty option), or given.
template <typename T, typename F>
Result<std::optional<std::optional<T>>> read_double_optional(SD node, F read) {
    using Out = std::optional<std::optional<T>>;
    std::optional<SD> outer = present(std::move(node));
    if (!outer) return Out();
    std::optional<SD> inner = present(std::move(*outer));
    // The inner empty optional is wrapped explicitly. Returning Out() here as well would turn
    // "given as none" into "not given".
    if (!inner) return Out(std::optional<T>());
    return Out(std::optional<T>(QVR_TRY(read(std::move(*inner)))));
}

}  // namespace

Result<Permission> read_permission(SD node) {
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), "Permission", kPermissionVariants));
    switch (p.index) {
        case 0:
            QVR_CHECK(unit_payload(p, "Permission"));
            return Permission{Permission::None{}};
        case 1:
            QVR_CHECK(unit_payload(p, "Permission"));
            return Permission{Permission::Full{}};
        default: {
            // Moving p is fine at this point because the switch has already read p.index.
            SD payload = QVR_TRY(newtype_payload(std::move(p), "Permission"));
            return Permission{
                Permission::Specific{QVR_TRY(Value::read_structured(std::move(payload)))}};
        }
    }
}

Result<Permission> next_permission(StructuredAccess& a) {
    return read_permission(QVR_TRY(a.take()));
}

Result<Permissions> read_permissions(SD node) {
    static constexpr std::array<RecordElement, 4> kElements{
        {{"select"}, {"create"}, {"update"}, {"delete"}}};
    Permissions out;
    QVR_CHECK(read_record(
        std::move(node), "Permissions", kElements, [&](size_t i, StructuredAccess& a) -> Status {
            // Element i is stored through slots[i], so index 2, "update", lands in out.update.
            // This table and kElements must keep the same order: swapping two entries in just one
            // of them would exchange two permissions without raising an error.
            Permission* slots[] = {&out.select, &out.create, &out.update, &out.delete_};
            *slots[i] = QVR_TRY(next_permission(a));
            return {};
        }));
    return out;
}

Result<ChangeFeed> read_change_feed(SD node) {
    static constexpr std::array<RecordElement, 2> kElements{{{"expiry"}, {"store_diff"}}};
    ChangeFeed out;
    QVR_CHECK(read_record(std::move(node), "ChangeFeed", kElements,
                          [&](size_t i, StructuredAccess& a) -> Status {
                              if (i == 1) {
                                  out.store_diff = QVR_TRY(a.next_bool());
                                  return {};
                              }
                              // The duration here is the record itself. read_bare_duration refuses
                              // one inside a newtype wrapper, which read_duration would have
                              // removed and accepted.
                              out.expiry = QVR_TRY(read_bare_duration(QVR_TRY(a.take())));
                              return {};
                          }));
    return out;
}

Result<Relation> read_relation(SD node) {
    static constexpr std::array<RecordElement, 3> kElements{
        {{"from", false}, {"to", false}, {"enforced"}}};
    Relation out;
    QVR_CHECK(read_record(std::move(node), "Relation", kElements,
                          [&](size_t i, StructuredAccess& a) -> Status {
                              // Index 2 is "enforced"; 0 and 1 share the other branch, where the
                              // conditional picks the field to assign.
                              if (i == 2) {
                                  out.enforced = QVR_TRY(a.next_bool());
                              } else {
                                  (i == 0 ? out.from : out.to) = QVR_TRY(next_optional_kind(a));
                              }
                              return {};
                          }));
    return out;
}

// "Any" and "Normal" pass as a bare string or as a unit enum node, but a one-entry map keyed by
// either name is refused by unit_payload. "Relation" is the reverse: it needs a payload, so the
// bare string fails.
Result<TableType> read_table_type(SD node) {
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), "TableType", kTableTypeVariants));
    switch (p.index) {
        case 0:
            QVR_CHECK(unit_payload(p, "TableType"));
            return TableType{TableType::Any{}};
        case 1:
            QVR_CHECK(unit_payload(p, "TableType"));
            return TableType{TableType::Normal{}};
        default:
            return TableType{
                QVR_TRY(read_relation(QVR_TRY(newtype_payload(std::move(p), "TableType"))))};
    }
}

Result<AlterTableStatement> read_alter_table(SD node) {
    // A name's position is its case number in the switch below, with "kind", at 7, handled by
    // default. Inserting a name earlier shifts the cases after it, and a ninth name without a case
    // would be read as a table type.
    static constexpr std::array<RecordElement, 8> kElements{{{"name"},
                                                             {"if_exists"},
                                                             {"drop", false},
                                                             {"full", false},
                                                             {"permissions", false},
                                                             {"changefeed", false},
                                                             {"comment", false},
                                                             {"kind", false}}};
    AlterTableStatement out;
    QVR_CHECK(read_record(
        std::move(node), "AlterTableStatement", kElements,
        [&](size_t i, StructuredAccess& a) -> Status {
            switch (i) {
                case 0:
                    out.name = QVR_TRY(next_string(a));
                    break;
                case 1:
                    out.if_exists = QVR_TRY(a.next_bool());
                    break;
                case 2:
                case 3:
                    (i == 2 ? out.drop : out.full) = QVR_TRY(read_optional_bool(QVR_TRY(a.take())));
                    break;
                case 4:
                    // An empty option leaves the field at its initial value. take() has still
                    // consumed the element, so the next one starts in the right place.
                    if (std::optional<SD> p = present(QVR_TRY(a.take())))
                        out.permissions = QVR_TRY(read_permissions(std::move(*p)));
                    break;
                case 5:
                    out.changefeed = QVR_TRY(
                        read_double_optional<ChangeFeed>(QVR_TRY(a.take()), read_change_feed));
                    break;
                case 6:
                    // read_string removes one newtype wrapper if there is one and refuses text
                    // that holds a NUL byte, so a comment obeys the same rule as other strings.
                    out.comment =
                        QVR_TRY(read_double_optional<Strand>(QVR_TRY(a.take()), read_string));
                    break;
                default:
                    if (std::optional<SD> k = present(QVR_TRY(a.take())))
                        out.kind = QVR_TRY(read_table_type(std::move(*k)));
            }
            return {};
        }));
    return out;
}

// The payload is demanded right after the variant is picked, so the bare string "Table" is a
// mismatch; a one-entry map or a newtype enum node is needed.
Result<AlterStatement> read_alter(SD node) {
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), "AlterStatement", kAlterVariants));
    SD payload = QVR_TRY(newtype_payload(std::move(p), "AlterStatement"));
    return AlterStatement{QVR_TRY(read_alter_table(std::move(payload)))};
}

}  // namespace engine::sql::structured
