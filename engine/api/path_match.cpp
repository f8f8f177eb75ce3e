/*
 * Matches a request path against API definitions and picks the most specific one that serves the
 * method. find_api hands segments, as split_path cuts them, to fit for each definition, which also
 * collects the parameters, and ranks the matches by specificity. The result points into defs, so
 * defs must outlive it.
 */
#include "engine/api/path_match.hpp"

#include <algorithm>

namespace engine::api {

std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = std::min(path.find('/', at), path.size());
        // Empty pieces are dropped, so "/a//b/" gives a and b.
        if (slash > at) out.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

std::optional<sql::Object> fit(const sql::Path& path, std::span<const std::string> segments) {
    sql::Object params;
    size_t at = 0;
    for (const sql::Segment& s : path.segments) {
        // This holds for Rest too, which therefore needs at least one segment. Rest takes all that
        // remain, so nothing can match after it.
        if (at == segments.size()) return std::nullopt;
        if (const auto* f = std::get_if<sql::Segment::Fixed>(&s.v)) {
            if (segments[at] != f->text) return std::nullopt;
            ++at;
        } else if (const auto* d = std::get_if<sql::Segment::Dynamic>(&s.v)) {
            sql::Value v(segments[at]);
            if (d->kind) {
                Result<sql::Value> converted = std::move(v).convert_to(*d->kind);
                // A failed conversion means no match, not an error, so find_api goes on to the
                // next definition.
                if (!converted) return std::nullopt;
                v = std::move(converted).value();
            }
            params.insert(d->name, std::move(v));
            ++at;
        } else {
            const auto& r = std::get<sql::Segment::Rest>(s.v);
            std::vector<sql::Value> rest;
            for (; at < segments.size(); ++at) rest.emplace_back(segments[at]);
            params.insert(r.name, sql::Value(sql::Array(std::move(rest))));
        }
    }
    if (at == segments.size()) return params;
    return std::nullopt;
}

uint8_t specificity(const sql::Path& path) {
    unsigned score = 0;
    // Index 0 scores 3, index 1 scores 2 and index 2 scores 1, so one each of the first two makes
    // 5. The cap keeps long paths from wrapping.
    for (const sql::Segment& s : path.segments) score += 3 - static_cast<unsigned>(s.v.index());
    return static_cast<uint8_t>(std::min(score, 255u));
}

std::optional<Found> find_api(std::span<const sql::ApiDefinition> defs,
                              std::span<const std::string> segments, sql::Method method) {
    std::optional<Found> best;
    uint8_t best_score = 0;
    for (const sql::ApiDefinition& d : defs) {
        std::optional<sql::Object> params = fit(d.path, segments);
        if (!params) continue;
        const bool serves =
            d.fallback || std::any_of(d.actions.begin(), d.actions.end(), [&](const auto& a) {
                return std::find(a.methods.begin(), a.methods.end(), method) != a.methods.end();
            });
        // Skipped before scoring, so a specific path without the method does not hide a more
        // general one that has it.
        if (!serves) continue;
        const uint8_t score = specificity(d.path);
        // Strictly greater, so on a tie the earlier definition stays.
        if (score > best_score) {
            best_score = score;
            best = Found{&d, std::move(*params)};
        }
    }
    return best;
}

}  // namespace engine::api
