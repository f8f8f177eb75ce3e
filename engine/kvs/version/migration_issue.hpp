#pragma once
// The findings of the next storage version's pass: constructs whose meaning changes or breaks in
// that version, found while definitions and values are written in its syntax. The export keeps
// the text and drops the findings; `migration::diagnose` keeps the findings and drops the text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/render/fmt.hpp"
#include "engine/sql/render/next_version.hpp"
#include "engine/sql/value/value.hpp"
#include "engine/syn/error/snippet.hpp"

namespace engine::kvs {

struct MigrationIssue {
    std::string error;
    std::string details;
    std::vector<sql::Value> origin;
    std::optional<syn::Snippet> location;
    std::optional<syn::Snippet> resolution;
    sql::IssueSeverity severity = sql::IssueSeverity::UnlikelyBreak;
    sql::IssueKind kind = sql::IssueKind::IncompatibleFuture;

    // The finding as `migration::diagnose` reports it: "details", "error", "kind", "origin",
    // "severity", and "location" and "resolution" when present.
    sql::Value to_value() const;
};

// One walk of the pass: findings go to the caller's list, each with a copy of the caller's
// origin path and a snippet of the text the walk has written so far.
class MigrationPass final : public sql::fmt::NextVersion {
  public:
    MigrationPass(std::vector<MigrationIssue>& issues, std::vector<sql::Value>& origin) noexcept
        : NextVersion(origin), issues_(issues) {}

    void raise(sql::IssueKind kind, sql::IssueSeverity severity, std::string_view message,
               std::optional<std::string_view> label, std::string_view text, size_t from,
               size_t to) override;

    // A finding that no written text locates.
    void raise_unlocated(sql::IssueKind kind, sql::IssueSeverity severity,
                         std::string_view message);

  private:
    std::vector<MigrationIssue>& issues_;
};

// Line and column (both from 1, the column in characters) of byte `at` of `text`.
syn::Location location_at(std::string_view text, size_t at);

}  // namespace engine::kvs
