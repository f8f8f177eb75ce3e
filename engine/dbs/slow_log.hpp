#pragma once
// The slow-query log: after each statement the executor asks it whether the statement took at
// least the threshold; a slow statement's text and the parameters it used go to the sink as one
// record. Nothing is rendered for statements below the threshold, and logging never changes a
// statement's outcome.
//
// Which parameters a record shows: none named in `deny`; with a non-empty `allow`, only those it
// names; never one without a value or bound to NONE or NULL. No log may hold a secret in the
// clear: a parameter whose name says it holds one (a password, a token, a key...) is shown with
// its value redacted, whatever the lists say, and the statement and the values shown are
// rendered with their secrets redacted (engine/sql/render/redact.hpp).

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/sql/value/value.hpp"

namespace engine::sql {
class Context;
struct Statement;
}  // namespace engine::sql

namespace engine::dbs {

struct SlowQueryRecord {
    std::string statement;  // rendered, white space collapsed
    std::string params;     // "$name=value" entries joined by ", "
    sql::Duration elapsed;
};

class SlowLog {
  public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(const SlowQueryRecord&)>;

    SlowLog(sql::Duration threshold, std::vector<std::string> allow, std::vector<std::string> deny,
            Sink sink);

    // Logs the statement when it ran for at least the threshold since `start`.
    void check(const sql::Statement& s, const sql::Context& ctx, Clock::time_point start) const;
    std::string param_text(const sql::Statement& s, const sql::Context& ctx) const;

  private:
    Clock::duration threshold_;
    std::vector<std::string> allow_;
    std::vector<std::string> deny_;
    Sink sink_;
};

}  // namespace engine::dbs
