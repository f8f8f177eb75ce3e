#include "engine/sql/value/regex.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/core.h>

#include "engine/err/excerpt.hpp"
#include "engine/exe/alloc_account.hpp"
#include "engine/sql/ctx/on_cpu_pool.hpp"

namespace engine::sql {

struct Regex::Compiled {
    Compiled(std::string_view source, const RE2::Options& opts)
        : re(re2::StringPiece(source.data(), source.size()), opts) {}
    RE2 re;
};

namespace {

// An unsigned engine setting: an optional "+" and decimal digits that fit 64 bits; anything
// else, or no variable, gives the default. Read on first use only.
uint64_t env_u64(const char* name, uint64_t fallback) {
    const char* raw = std::getenv(name);
    if (!raw) return fallback;
    std::string_view t(raw);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return fallback;
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return fallback;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return fallback;
        v = v * 10 + d;
    }
    return v;
}

uint64_t size_limit() {
    static const uint64_t limit = env_u64("NIMBRAL_REGEX_SIZE_LIMIT", 10485760);
    return limit;
}

using CompiledPtr = std::shared_ptr<const Regex::Compiled>;

// Least recently used entries go first once the capacity is reached. Compiling happens
// outside the lock, so two threads may compile the same text at once; the later insert wins.
class RegexCache {
  public:
    explicit RegexCache(uint64_t capacity) : capacity_(capacity) {}

    CompiledPtr find(std::string_view source) {
        std::lock_guard lock(mu_);
        auto it = index_.find(source);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->compiled;
    }

    void insert(std::string_view source, CompiledPtr compiled) {
        if (capacity_ == 0) return;
        std::lock_guard lock(mu_);
        if (auto it = index_.find(source); it != index_.end()) {
            it->second->compiled = std::move(compiled);
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        if (index_.size() >= capacity_) {
            index_.erase(order_.back().source);
            order_.pop_back();
        }
        order_.push_front(Entry{std::string(source), std::move(compiled)});
        index_.emplace(order_.front().source, order_.begin());
    }

  private:
    struct Entry {
        std::string source;
        CompiledPtr compiled;
    };
    std::mutex mu_;
    uint64_t capacity_;
    // Keys view the text held by their list entry, whose address never changes.
    std::list<Entry> order_;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

RegexCache& cache() {
    static RegexCache c(env_u64("NIMBRAL_REGEX_CACHE_SIZE", 1000));
    return c;
}

Result<CompiledPtr> compile(std::string_view source) {
    RE2::Options opts;
    opts.set_log_errors(false);
    const uint64_t limit = size_limit();
    opts.set_max_mem(static_cast<int64_t>(
        std::min<uint64_t>(limit, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))));
    auto compiled = std::make_shared<const Regex::Compiled>(source, opts);
    if (compiled->re.ok()) return CompiledPtr(std::move(compiled));
    if (compiled->re.error_code() == RE2::ErrorPatternTooLarge)
        return Error::make(ErrorKind::InvalidRegex,
                           ::fmt::format("Compiled regex exceeds size limit of {} bytes.", limit));
    // RE2's text holds the whole pattern.
    return Error::make(ErrorKind::InvalidRegex, excerpt(compiled->re.error(), kMessageQuoteBytes));
}

// A long source compiled for a statement, on the pool. The text moves to the job, which hands
// it back with its result: the statement may leave before the compile ends, and a copy of a
// long text (fresh pages, tens of milliseconds for 32 MB) would be work it cannot stop. The
// pool's size bounds the compiles that run at once, so they are granted none of the hashes'
// memory.
Result<CompiledPtr> compile_on_pool(std::string& source, const Context& ctx) {
    auto done = QVR_TRY(on_cpu_pool(ctx, 0, [text = std::move(source)]() mutable {
        Result<CompiledPtr> compiled = compile(text);
        return std::pair{std::move(compiled), std::move(text)};
    }));
    source = std::move(done.second);
    return std::move(done.first);
}

}  // namespace

Result<Regex> make_regex_taking(std::string& source, const Context* ctx) {
    // The automaton and the cache outlive the call that makes them, bounded by their own
    // limits; and the library is not to unwind from a refused allocation.
    const exe::AccountPause uncharged;
    CompiledPtr compiled = cache().find(source);
    if (!compiled) {
        compiled =
            QVR_TRY(ctx && source.size() >= kPooledRegexSource ? compile_on_pool(source, *ctx)
                                                               : compile(source));
        cache().insert(source, compiled);
        // A short source can still compile for tens of milliseconds (a form near the size
        // limit), more than a stride of steps of the loop that may be making one after another.
        if (ctx) QVR_CHECK(ctx->check_done());
    }
    return Regex(std::move(source), std::move(compiled));
}

Result<Regex> make_regex(std::string_view source, const Context* ctx) {
    std::string text(source);
    return make_regex_taking(text, ctx);
}

bool regex_matches(const Regex& re, std::string_view text) {
    const Regex::Compiled* c = re.compiled();
    // A search grows the automaton's cache, within its bound (make_regex_taking).
    const exe::AccountPause uncharged;
    return c && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), c->re);
}

std::optional<RegexMatch> regex_find(const Regex& re, std::string_view text, size_t from) {
    const Regex::Compiled* c = re.compiled();
    if (!c || from > text.size()) return std::nullopt;
    const exe::AccountPause uncharged;
    re2::StringPiece m;
    // The whole text is handed over so that anchors and word boundaries see the context.
    if (!c->re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED,
                     &m, 1))
        return std::nullopt;
    const auto start = static_cast<size_t>(m.data() - text.data());
    return RegexMatch{start, start + m.size()};
}

}  // namespace engine::sql
