/*
 * Collects findings as a walk writes its text, and turns each into an object value. A located
 * finding goes through location_at, which maps byte offsets to line and column, and then into a
 * snippet. Both raise methods append to the caller's list, so findings keep the order in which
 * they were raised.
 */
#include "engine/kvs/version/migration_issue.hpp"

namespace engine::kvs {

syn::Location location_at(std::string_view text, size_t at) {
    at = std::min(at, text.size());
    const std::string_view before = text.substr(0, at);
    syn::Location loc;
    size_t line_start = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] != '\n') continue;
        ++loc.line;
        line_start = i + 1;
    }
    // Characters, not bytes: a continuation byte starts no character.
    size_t chars = 0;
    for (size_t i = line_start; i < before.size(); ++i)
        if ((static_cast<unsigned char>(before[i]) & 0xC0) != 0x80) ++chars;
    loc.column = chars + 1;
    return loc;
}

void MigrationPass::raise(sql::IssueKind kind, sql::IssueSeverity severity,
                          std::string_view message, std::optional<std::string_view> label,
                          std::string_view text, size_t from, size_t to) {
    MigrationIssue issue;
    issue.error = std::string(message);
    issue.origin = origin;
    // The snippet is always marked Error; how serious the finding is stands in issue.severity
    // alone.
    issue.location = syn::Snippet::from_source_location(
        text, location_at(text, from), location_at(text, to), label, syn::Severity::Error);
    issue.severity = severity;
    issue.kind = kind;
    issues_.push_back(std::move(issue));
}

void MigrationPass::raise_unlocated(sql::IssueKind kind, sql::IssueSeverity severity,
                                    std::string_view message) {
    MigrationIssue issue;
    issue.error = std::string(message);
    issue.origin = origin;
    issue.severity = severity;
    issue.kind = kind;
    issues_.push_back(std::move(issue));
}

sql::Value MigrationIssue::to_value() const {
    sql::Object o;
    o.insert("details", sql::Value(sql::Strand(details)));
    o.insert("error", sql::Value(sql::Strand(error)));
    o.insert("kind", sql::Value(sql::Strand(sql::issue_kind_name(kind))));
    // An absent location or resolution leaves its key out, whereas empty details are still written
    // as an empty string.
    if (location) o.insert("location", sql::Value(location->into_object()));
    o.insert("origin", sql::Value(sql::Array(origin)));
    if (resolution) o.insert("resolution", sql::Value(resolution->into_object()));
    o.insert("severity", sql::Value(sql::Strand(sql::issue_severity_name(severity))));
    return sql::Value(std::move(o));
}

}  // namespace engine::kvs
