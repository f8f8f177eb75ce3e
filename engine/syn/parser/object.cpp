// Braces in value position: object literals and their keys, blocks, and geometries written
// as GeoJSON-like objects.

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "engine/sql/geometry/geometry_shape.hpp"
#include "engine/syn/parser/parser.hpp"

namespace engine::syn {

using sql::Value;

namespace {

// Decides what an opening brace in value position starts, and builds it. parse_object_like looks
// at up to two tokens: `}` gives an empty object, a colon in second place an object, anything else
// a block. A first key of `type`, `coordinates` or `geometries` leads to the geometry readers,
// which try to build a geometry and otherwise keep the same entries as a plain object. Other keys
// go through parse_object_after_key and then parse_object_entries, which collects entries in an
// ObjectBuilder. The span of the opening brace travels along so that a missing close can be
// reported against it.
const TokenKind kCloseBrace = TokenKind::close(Delim::Brace);

// Covers plain strings in either quote style and those already glued by look-ahead. Other quote
// kinds, such as datetimes, do not count.
bool is_strand_start(Token t) {
    return t.is(QouteKind::Plain) || t.is(QouteKind::PlainDouble) || t.is(GluedKind::Strand);
}

}  // namespace

// ---- Object literals ----

void ObjectBuilder::add(std::string key, Value v) {
    // An equal key also clears the flag, because only the unordered path in finish drops repeats.
    // Comparing with the last entry is enough while all earlier keys are strictly increasing.
    if (!entries_.empty() && !(entries_.back().first < key)) ordered_ = false;
    entries_.emplace_back(std::move(key), std::move(v));
}

// Empties the builder, hence the rvalue qualifier. Keys that came in strictly increasing order
// skip both the sort and the pass over repeats.
sql::Object ObjectBuilder::finish() && {
    sql::Object out;
    if (!ordered_) {
        // Stability matters: a plain sort could reorder equal keys and lose track of which was
        // written last.
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // Of equal keys, written order is kept: the last one wins.
        size_t w = 0;
        // Compacts in place, skipping an entry whose successor has the same key. Written as b=1,
        // a=2, b=3, the entries sort to a=2, b=1, b=3; b=1 is skipped, b=3 moves to index 1, and
        // `w` ends at 2.
        for (size_t r = 0; r < entries_.size(); ++r) {
            if (r + 1 < entries_.size() && entries_[r + 1].first == entries_[r].first) continue;
            // The test avoids moving an entry onto itself while nothing has been skipped yet.
            if (w != r) entries_[w] = std::move(entries_[r]);
            ++w;
        }
        entries_.resize(w);
    }
    out.entries = std::move(entries_);
    return out;
}

ParseResult<std::string> Parser::parse_object_key() {
    const Token t = peek();
    // Tested before the tag switch so that keywords can serve as keys. The key is the source text,
    // with its case as written.
    if (t.kind.is_keyword_like()) {
        pop_peek();
        return std::string(span_str(t.span));
    }
    switch (t.kind.tag) {
        case TokenTag::Identifier:
            pop_peek();
            return lexer_.ident_name(t);
        case TokenTag::Digits: {
            pop_peek();
            // Run only to check the literal and find its end; the kind is dropped and no value is
            // converted. The key is the text itself, so `1.50` stays "1.50" and differs from
            // `1.5`.
            QVR_CHECK(read_number_kind(t));
            return std::string(span_str(lexer_.span_from(t.span.offset)));
        }
        case TokenTag::Glued:
            if (t.is(GluedKind::Number)) {
                pop_peek();
                // The glued kind is not needed for a key, but it must be cleared along with the
                // token it belongs to.
                glued_ = std::monostate{};
                return std::string(span_str(t.span));
            }
            if (t.is(GluedKind::Strand)) return parse_string();
            return unexpected(t, "an object key");
        case TokenTag::Qoute:
            if (t.is(QouteKind::Plain) || t.is(QouteKind::PlainDouble)) return parse_string();
            return unexpected(t, "an object key");
        default:
            return unexpected(t, "an object key");
    }
}

ParseResult<sql::Object> Parser::parse_object(Span open) {
    return parse_object_entries(sql::Object{}, open);
}

ParseResult<sql::Object> Parser::parse_object_entries(sql::Object map, Span open) {
    // Entries passed in must already be in key order, since the builder compares a new key only
    // with the last one.
    ObjectBuilder entries(std::move(map));
    while (true) {
        // Tested at the top of each round, so it accepts both an empty rest and a trailing comma,
        // as in `{ a: 1, }`.
        if (eat(kCloseBrace)) break;
        std::string key = QVR_TRY(parse_object_key());
        const Token colon = next();
        if (!colon.is(TokenTag::Colon)) return unexpected(colon, ":");
        entries.add(std::move(key), QVR_TRY(parse_expression(BindingStrength::Lowest)));
        if (eat(TokenTag::Comma)) continue;
        QVR_CHECK(expect_closing_delimiter(kCloseBrace, open));
        break;
    }
    return std::move(entries).finish();
}

// Called with the key and its colon already consumed. `map` may hold entries read earlier, and
// without a comma the object has to close here.
ParseResult<sql::Object> Parser::parse_object_after_key(std::string key, sql::Object map,
                                                        Span open) {
    Value v = QVR_TRY(parse_expression(BindingStrength::Lowest));
    map.insert(std::move(key), std::move(v));
    if (eat(TokenTag::Comma)) return parse_object_entries(std::move(map), open);
    QVR_CHECK(expect_closing_delimiter(kCloseBrace, open));
    return map;
}

ParseResult<Value> Parser::parse_object_like(Span open) {
    const Token first = peek();
    if (first.is(kCloseBrace)) {
        pop_peek();
        // The empty object returns before the depth guard below, so the limit is checked by hand
        // and `{}` counts as a level like any other object.
        if (object_depth_ == 0) return depth_error();
        return Value(sql::Object{});
    }
    // Joins a literal of several tokens first, so that a key such as `1.5` or `'a'` counts as one
    // token and the token returned is the one behind it.
    const Token second = QVR_TRY(glue());
    if (!second.is(TokenTag::Colon)) return Value(sql::Box<sql::Block>(QVR_TRY(parse_block(open))));

    // Held until the function returns, so nested values see the reduced depth and every exit gives
    // the unit back. Blocks have left above and take no object depth.
    const ObjectDepthGuard guard(*this);
    if (!guard.ok()) return depth_error();
    std::string key = QVR_TRY(parse_object_key());
    // The colon has not been consumed yet; the geometry readers expect it themselves, unlike
    // parse_object_after_key.
    if (key == "type" || key == "coordinates" || key == "geometries") {
        Value v = QVR_TRY(key == "type"          ? parse_geometry_type_first(open)
                          : key == "coordinates" ? parse_geometry_coordinates_first(open)
                                                 : parse_collection_geometries_first(open));
        // A later entry can replace an earlier one (`{ type: 'Point', type: 'Point', coordinates:
        // [1, 2] }`): an object left with a geometry's two entries is that geometry, as the same
        // object written without the repeat would be.
        if (const sql::Object* o = v.object())
            if (auto g = sql::object_geometry(*o)) return Value(std::move(*g));
        return v;
    }
    const Token colon = next();
    if (!colon.is(TokenTag::Colon)) return unexpected(colon, ":");
    return Value(QVR_TRY(parse_object_after_key(std::move(key), sql::Object{}, open)));
}

// ---- Geometry objects ----

// Whether "type" holds a string literal. Such a literal is the entry's whole value: whatever
// follows it must end the entry, so `'Poi' + 'nt'` fails at the `+` instead of building a
// geometry-like object around an expression.
static bool type_is_literal(Parser& p) {
    return is_strand_start(p.peek());
}

ParseResult<Value> Parser::parse_geometry_type_first(Span open) {
    QVR_CHECK(expect(TokenTag::Colon));
    if (!type_is_literal(*this))
        return Value(QVR_TRY(parse_object_after_key("type", sql::Object{}, open)));
    std::string type = QVR_TRY(parse_string());
    sql::Object map;
    map.insert("type", Value(type));
    // Turns the rest into a plain object once the second key rules a geometry out. It moves `map`
    // away, so it can run only once, and its callers return its result directly.
    const auto after_key = [&](std::string key) -> ParseResult<Value> {
        QVR_CHECK(expect(TokenTag::Colon));
        return Value(QVR_TRY(parse_object_after_key(std::move(key), std::move(map), open)));
    };
    if (sql::is_coordinate_type(type)) {
        if (!eat(TokenTag::Comma)) {
            QVR_CHECK(expect_closing_delimiter(kCloseBrace, open));
            return Value(std::move(map));
        }
        std::string key = QVR_TRY(parse_object_key());
        if (key != "coordinates") return after_key(std::move(key));
        QVR_CHECK(expect(TokenTag::Colon));
        Value coords = QVR_TRY(parse_expression(BindingStrength::Lowest));
        // Remembered because three outcomes depend on it: a brace, with or without the comma, ends
        // a possible geometry; a comma alone means more entries and so a plain object; neither is
        // an error.
        const bool comma = eat(TokenTag::Comma);
        if (eat(kCloseBrace)) {
            // Coordinates that do not fit the type are no syntax error: the value is kept and the
            // result is an object with both entries.
            if (auto g = sql::geometry_from_coordinates(type, coords)) return Value(std::move(*g));
            map.insert("coordinates", std::move(coords));
            return Value(std::move(map));
        }
        if (comma) {
            map.insert("coordinates", std::move(coords));
            return Value(QVR_TRY(parse_object_entries(std::move(map), open)));
        }
        return SyntaxError("Unexpected token, expected delimiter `}`")
            .with_span(peek().span, Severity::Error)
            .with_labeled_span(open, Severity::Error, "expected this delimiter to close");
    }
    if (type == "GeometryCollection") {
        if (!eat(TokenTag::Comma)) {
            QVR_CHECK(expect_closing_delimiter(kCloseBrace, open));
            return Value(std::move(map));
        }
        std::string key = QVR_TRY(parse_object_key());
        if (key != "geometries") return after_key(std::move(key));
        QVR_CHECK(expect(TokenTag::Colon));
        Value geoms = QVR_TRY(parse_expression(BindingStrength::Lowest));
        if (eat(TokenTag::Comma)) {
            // A comma directly before the brace is only a trailing one and still allows a
            // geometry. Another entry rules it out, and the loop reads the rest.
            if (!peek().is(kCloseBrace)) {
                map.insert("geometries", std::move(geoms));
                return Value(QVR_TRY(parse_object_entries(std::move(map), open)));
            }
            pop_peek();
        } else {
            QVR_CHECK(expect_closing_delimiter(kCloseBrace, open));
        }
        if (auto g = sql::collection_from_geometries(geoms)) return Value(std::move(*g));
        map.insert("geometries", std::move(geoms));
        return Value(std::move(map));
    }
    // Any other type string, such as 'Foo', is ordinary data and gives a plain object.
    if (eat(TokenTag::Comma)) return Value(QVR_TRY(parse_object_entries(std::move(map), open)));
    QVR_CHECK(expect_closing_delimiter(kCloseBrace, open));
    return Value(std::move(map));
}

// Shared by the coordinates-first and geometries-first readers: `field` holds the shape,
// `collection` tells which rule applies.
static ParseResult<Value> parse_shape_first(
    Parser& p, Span open, const char* field, bool collection,
    const std::function<std::optional<sql::Geometry>(std::string_view, const Value&)>& rule) {
    QVR_CHECK(p.expect(TokenTag::Colon));
    Value v = QVR_TRY(p.parse_expression(BindingStrength::Lowest));
    sql::Object map;
    // Without a `type` entry there is no geometry, so a shape standing alone stays an object with
    // one entry.
    if (!p.eat(TokenTag::Comma)) {
        QVR_CHECK(p.expect_closing_delimiter(kCloseBrace, open));
        map.insert(field, std::move(v));
        return Value(std::move(map));
    }
    if (p.eat(kCloseBrace)) {
        map.insert(field, std::move(v));
        return Value(std::move(map));
    }
    std::string key = QVR_TRY(p.parse_object_key());
    // Only a `type` directly after the shape can make a geometry here. With another key, the shape
    // read so far moves into the map and the normal object path goes on.
    if (key != "type") {
        map.insert(field, std::move(v));
        QVR_CHECK(p.expect(TokenTag::Colon));
        return Value(QVR_TRY(p.parse_object_after_key(std::move(key), std::move(map), open)));
    }
    QVR_CHECK(p.expect(TokenTag::Colon));
    if (!type_is_literal(p)) {
        map.insert(field, std::move(v));
        return Value(QVR_TRY(p.parse_object_after_key("type", std::move(map), open)));
    }
    std::string type = QVR_TRY(p.parse_string());
    const bool comma = p.eat(TokenTag::Comma);
    // The type has to match the field that came first: `coordinates` with 'GeometryCollection', or
    // `geometries` with 'Point', ends as a plain object.
    const bool known = collection ? type == "GeometryCollection" : sql::is_coordinate_type(type);
    // Only peeked, so that for an unknown type the brace is left to the closing code below, which
    // needs to see it.
    if (known && p.peek().is(kCloseBrace)) {
        p.pop_peek();
        // The rule takes the value by const reference, so `v` is still whole for the fallback when
        // no geometry results.
        if (auto g = rule(type, v)) return Value(std::move(*g));
        map.insert(field, std::move(v));
        map.insert("type", Value(std::move(type)));
        return Value(std::move(map));
    }
    map.insert(field, std::move(v));
    map.insert("type", Value(std::move(type)));
    if (comma) return Value(QVR_TRY(p.parse_object_entries(std::move(map), open)));
    QVR_CHECK(p.expect_closing_delimiter(kCloseBrace, open));
    return Value(std::move(map));
}

ParseResult<Value> Parser::parse_geometry_coordinates_first(Span open) {
    return parse_shape_first(*this, open, "coordinates", false, sql::geometry_from_coordinates);
}

ParseResult<Value> Parser::parse_collection_geometries_first(Span open) {
    // The type name is ignored because parse_shape_first calls the rule only after matching
    // 'GeometryCollection'.
    return parse_shape_first(*this, open, "geometries", true, [](std::string_view, const Value& v) {
        return sql::collection_from_geometries(v);
    });
}

// ---- Blocks ----

ParseResult<sql::Block> Parser::parse_block(Span open) {
    std::vector<sql::Entry> entries;
    while (true) {
        // Skips runs of separators, so `{ ;; }` is an empty block, whereas parse_object_like reads
        // `{}` as an empty object.
        while (eat(TokenTag::SemiColon)) {
        }
        if (eat(kCloseBrace)) break;
        entries.push_back(QVR_TRY(parse_entry()));
        // A separator is needed between entries but not after the last: an entry without one must
        // be followed by the closing brace.
        if (eat(TokenTag::SemiColon)) continue;
        QVR_CHECK(expect_closing_delimiter(kCloseBrace, open));
        break;
    }
    return sql::Block(std::move(entries));
}

}  // namespace engine::syn
