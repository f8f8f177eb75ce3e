/*
 * Measures a statement against a threshold and, when it took at least that long, hands a sink one
 * record with its text, its parameters and the time taken. Faster statements cost only a clock
 * reading and a comparison, as nothing is rendered for them. Statement and parameter values share
 * one rendering step, which redacts secrets and folds white space.
 */
#include "engine/dbs/slow_log.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string_view>

#include "engine/sql/ctx/context.hpp"
#include "engine/sql/render/redact.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/visit.hpp"

namespace engine::dbs {

namespace {

// Each run of White_Space characters becomes one space; leading and trailing runs go.
std::string collapse_white(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool gap = false;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // A malformed byte sequence decodes to a negative `c`; it counts as text and its bytes are
        // copied unchanged.
        if (c >= 0 && u_isUWhiteSpace(c)) {
            gap = true;
            continue;
        }
        // A gap is written only once more text follows, which drops trailing white space, and the
        // check on `out` drops leading white space: "  a \n b " becomes "a b".
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    return out;
}

// The text of a statement or value as a record shows it: secrets redacted, white space
// collapsed.
template <typename T>
std::string record_text(const T& item) {
    // Must stay a named local, so that redaction is in force while `to_text` runs.
    const sql::fmt::Redacting redacting;
    return collapse_white(sql::to_text(item));
}

// Every parameter reference of a statement, each occurrence, in walking order.
class ParamNames final : public sql::SyntaxVisitor {
  public:
    void on_param(const sql::Ident& name) override { names.push_back(name); }
    std::vector<sql::Ident> names;
};

bool names_hold(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Seconds are capped at 2^32 so that a huge threshold cannot overflow the clock's duration: in
// nanoseconds that is about 4.3e18, below the signed 64-bit limit of about 9.2e18.
SlowLog::SlowLog(sql::Duration threshold, std::vector<std::string> allow,
                 std::vector<std::string> deny, Sink sink)
    : threshold_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::seconds(std::min<uint64_t>(threshold.secs, 1ull << 32)) +
          std::chrono::nanoseconds(threshold.nanos))),
      allow_(std::move(allow)),
      deny_(std::move(deny)),
      sink_(std::move(sink)) {}

std::string SlowLog::param_text(const sql::Statement& s, const sql::Context& ctx) const {
    ParamNames walk;
    sql::visit(s, walk);
    std::string out;
    for (const sql::Ident& name : walk.names) {
        // The deny list wins over the allow list, and an empty allow list admits every name not
        // denied.
        if (names_hold(deny_, name) || (!allow_.empty() && !names_hold(allow_, name))) continue;
        const sql::Value* v = ctx.value(name);
        // Parameters that are unset or hold a null-like value are left out, not shown as empty.
        if (v == nullptr || v->is_nullish()) continue;
        if (!out.empty()) out += ", ";
        out += '$';
        out += name;
        out += '=';
        // A secret's value is never written in the clear, whatever the lists allow.
        if (sql::secret_name(name))
            out += sql::fmt::kRedactedValue;
        else
            out += record_text(*v);
    }
    return out;
}

void SlowLog::check(const sql::Statement& s, const sql::Context& ctx,
                    Clock::time_point start) const {
    const Clock::duration took = Clock::now() - start;
    // A statement that takes exactly the threshold is recorded.
    if (took < threshold_ || !sink_) return;
    const auto ns =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
    // The time is split into whole seconds and a remainder: 1,500,000,000 ns becomes 1 s and
    // 500,000,000 ns.
    SlowQueryRecord record{
        record_text(s), param_text(s, ctx),
        sql::Duration{ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000)}};
    sink_(record);
}

}  // namespace engine::dbs
