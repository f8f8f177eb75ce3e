/*
 * Measures geometries and converts points to and from geohash text. Points hold longitude in x and
 * latitude in y, both in degrees. Bearing, distance and encoding work on points and give NONE for
 * other geometries; the hash functions mirror each other, halving a longitude and a latitude
 * interval in turn.
 */
#include "engine/fnc/geo.hpp"

#include <cmath>
#include <string>
#include <string_view>

#include "engine/err/error.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/geometry/geometry_measures.hpp"

namespace engine::fnc::geo {

namespace {

constexpr double kToRadians = 0.017453292519943295;
constexpr double kToDegrees = 57.29577951308232;
constexpr double kMeanRadius = 6371008.8;
constexpr std::string_view kAlphabet = "0123456789bcdefghjkmnpqrstuvwxyz";

struct Interval {
    double lo, hi;
    double mid() const { return (lo + hi) / 2.0; }
};

// The next code point of UTF-8 text, advancing `i`; a stray byte stands for itself.
uint32_t next_code_point(std::string_view s, size_t& i) {
    // Needs i < s.size(). The lead byte tells how many bytes follow, and the mask keeps its
    // payload: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9. A sequence cut off by the end of the text
    // yields what was read so far.
    const auto b = static_cast<unsigned char>(s[i++]);
    size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (; extra > 0 && i < s.size(); --extra)
        cp = cp << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

}  // namespace

Result<sql::Value> area(sql::Geometry g) {
    return sql::Value(sql::area(g));
}

// The initial great-circle bearing in degrees, from -180 to 180, clockwise from north. From (0, 0)
// to (1, 0), x is 0 and y positive, which gives 90, due east.
Result<sql::Value> bearing(sql::Geometry from, sql::Geometry to) {
    const sql::Point* a = from.get_if<sql::Point>();
    const sql::Point* b = to.get_if<sql::Point>();
    if (a == nullptr || b == nullptr) return sql::Value();
    const double phi1 = a->y * kToRadians, phi2 = b->y * kToRadians;
    const double dl = (b->x - a->x) * kToRadians;
    const double y = std::sin(dl) * std::cos(phi2);
    const double x =
        std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dl);
    return sql::Value(std::atan2(y, x) * kToDegrees);
}

Result<sql::Value> centroid(sql::Geometry g) {
    if (const std::optional<sql::Point> c = sql::centroid(g)) return sql::Value(sql::Geometry(*c));
    return sql::Value();
}

// Haversine formula, which stays accurate for close points. One degree along the equator gives
// about 111195 metres.
Result<sql::Value> distance(sql::Geometry from, sql::Geometry to) {
    const sql::Point* a = from.get_if<sql::Point>();
    const sql::Point* b = to.get_if<sql::Point>();
    if (a == nullptr || b == nullptr) return sql::Value();
    const double phi1 = a->y * kToRadians, phi2 = b->y * kToRadians;
    const double half_dphi = (phi2 - phi1) * 0.5;
    const double half_dl = (b->x * kToRadians - a->x * kToRadians) * 0.5;
    const double s1 = std::sin(half_dphi), s2 = std::sin(half_dl);
    const double h = s1 * s1 + std::cos(phi1) * std::cos(phi2) * (s2 * s2);
    return sql::Value(2.0 * std::asin(std::sqrt(h)) * kMeanRadius);
}

// Gives the centre of the final cell. "s" is index 24, bits 11000, leaving 0 to 45 on both axes
// and so the point (22.5, 22.5); an empty text gives (0, 0).
Result<sql::Value> hash_decode(sql::Value hash) {
    const sql::Strand* s = hash.strand();
    if (s == nullptr) return sql::Value();
    Interval lon{-180.0, 180.0}, lat{-90.0, 90.0};
    bool on_lon = true;
    // Every character halves the intervals again, however long the text: a step each.
    sql::Watch watch = sql::call_watch();
    for (size_t i = 0; i < s->size();) {
        QVR_CHECK(watch.step());
        const uint32_t cp = next_code_point(*s, i);
        // Without the 0x80 test the cast could cut a larger code point down to a letter of the
        // alphabet. Upper case is not folded: "S" is 0x53, so it gives 19, the value of "m".
        const size_t at =
            cp < 0x80 ? kAlphabet.find(static_cast<char>(cp)) : std::string_view::npos;
        // Outside the alphabet, a character gives the low five bits of its code point.
        const uint32_t bits = at != std::string_view::npos ? static_cast<uint32_t>(at) : cp & 0x1F;
        for (int bit = 4; bit >= 0; --bit) {
            Interval& iv = on_lon ? lon : lat;
            if ((bits >> bit) & 1)
                iv.lo = iv.mid();
            else
                iv.hi = iv.mid();
            // Carries over between characters: with five bits each, every second character starts
            // on latitude.
            on_lon = !on_lon;
        }
    }
    return sql::Value(sql::Geometry(sql::Point{lon.mid(), lat.mid()}));
}

Result<sql::Value> hash_encode(sql::Geometry g, std::optional<uint64_t> precision) {
    // Checked before the geometry, so a bad precision is an error even when g is not a point.
    const uint64_t len = precision.value_or(12);
    if (len < 1 || len > 12)
        return Error::make(
            ErrorKind::InvalidArguments, "geo::encode",
            "The second argument must be an integer greater than 0 and less than or equal to 12.");
    const sql::Point* p = g.get_if<sql::Point>();
    if (p == nullptr) return sql::Value();
    Interval lon{-180.0, 180.0}, lat{-90.0, 90.0};
    bool on_lon = true;
    std::string out;
    out.reserve(len);
    while (out.size() < len) {
        uint32_t bits = 0;
        for (int k = 0; k < 5; ++k) {
            Interval& iv = on_lon ? lon : lat;
            const double c = on_lon ? p->x : p->y;
            const double m = iv.mid();
            bits <<= 1;
            // A coordinate exactly on the midpoint goes to the lower half, so (0, 0) starts with
            // bits 00111, the character "7".
            if (c > m) {
                bits |= 1;
                iv.lo = m;
            } else {
                iv.hi = m;
            }
            on_lon = !on_lon;
        }
        out.push_back(kAlphabet[bits]);
    }
    return sql::Value(std::move(out));
}

Result<sql::Value> is_valid(sql::Geometry g) {
    return sql::Value(sql::is_valid(g));
}

}  // namespace engine::fnc::geo
