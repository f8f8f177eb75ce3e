#include "engine/dbs/slow_log.hpp"

#include <algorithm>
#include <cctype>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/visit.hpp"

namespace engine::dbs {

namespace {

std::string collapse_white(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool gap = false;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out += c;
    }
    return out;
}

}  // namespace

SlowLog::SlowLog(sql::Duration threshold, std::vector<std::string> allow,
                 std::vector<std::string> deny, Sink sink)
    : threshold_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::seconds(std::min<uint64_t>(threshold.secs, 1ull << 32)) +
          std::chrono::nanoseconds(threshold.nanos))),
      allow_(std::move(allow)),
      deny_(std::move(deny)),
      sink_(std::move(sink)) {}

std::string SlowLog::param_text(const sql::Statement& s, const sql::Context& ctx) const {
    const sql::SlowLogParams settings{deny_, allow_};
    sql::ParamCollector collector(settings, ctx);
    sql::visit(s, collector);
    std::string out;
    for (const std::string& t : collector.texts) {
        if (!out.empty()) out += ", ";
        out += t;
    }
    return out;
}

void SlowLog::check(const sql::Statement& s, const sql::Context& ctx,
                    Clock::time_point start) const {
    const Clock::duration took = Clock::now() - start;
    if (took < threshold_ || !sink_) return;
    const auto ns =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
    SlowQueryRecord record{
        collapse_white(sql::to_text(s)), param_text(s, ctx),
        sql::Duration{ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000)}};
    sink_(record);
}

}  // namespace engine::dbs
