/*
 * Flattens a snippet into a query-language object: text fields become strings, and position and
 * length become signed 64-bit integers.
 */
#include "engine/syn/error/snippet.hpp"

#include "engine/sql/value/value.hpp"

namespace engine::syn {
namespace {

std::string_view lower_name(LineCut c) {
    switch (c) {
        case LineCut::None:
            return "none";
        case LineCut::Start:
            return "start";
        case LineCut::End:
            return "end";
        case LineCut::Both:
            return "both";
    }
    // Reached only for a value outside the four enumerators, which then reads as no truncation.
    return "none";
}

}  // namespace

sql::Object Snippet::into_object() const {
    sql::Object o;
    o.insert("source", sql::Value(sql::Strand(source)));
    o.insert("truncation", sql::Value(sql::Strand(lower_name(truncation))));
    o.insert("line", sql::Value(static_cast<int64_t>(location.line)));
    o.insert("column", sql::Value(static_cast<int64_t>(location.column)));
    o.insert("length", sql::Value(static_cast<int64_t>(length)));
    // Without a label the key is absent altogether, so a reader has to test for its presence.
    if (label) o.insert("label", sql::Value(sql::Strand(*label)));
    o.insert("kind", sql::Value(sql::Strand(kind == Severity::Error ? "error" : "suggestion")));
    return o;
}

}  // namespace engine::syn
