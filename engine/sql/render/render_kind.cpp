// Query text of type descriptors (Kind) and literal types.

#include <string_view>
#include <variant>

#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/fmt.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/render/render_detail.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

using render_detail::Overloaded;

namespace {

// set, set<k>, set<k, n>: the bare word only for any kind without a maximum.
void write_collection(std::string_view word, const Kind& inner, const std::optional<uint64_t>& max,
                      fmt::Formatter& f) {
    f.write_str(word);
    // The maximum is the second argument, so the inner kind is written in front of it even when it
    // is any: any with a maximum of 5 gives `array<any, 5>`. Without a maximum, int gives
    // `array<int>` and any leaves `array`.
    if (max) {
        f.write('<', inner, ", ", *max, '>');
    } else if (!std::holds_alternative<Kind::Any>(inner.v)) {
        f.write('<', inner, '>');
    }
}

// The layout of Object::display with kinds for values.
void write_shape(const KindFields& fields, fmt::Formatter& f) {
    // In pretty mode the line break replaces the blank inside each brace. An empty shape therefore
    // gives `{}` in pretty mode and `{  }`, with both blanks, on one line.
    f.write_str(fmt::is_pretty() ? "{" : "{ ");
    if (!fields.empty()) {
        // The indent lasts to the end of this block, so the closing brace is written after it has
        // ended. It must stay a named variable: a temporary would end before the fields are
        // written.
        auto indent = fmt::pretty_indent();
        // Each field's kind goes back through display for kinds, which is how a shape can hold
        // further shapes, arrays or options.
        fmt::pretty_comma_separated(fields, f, [](const auto& e, fmt::Formatter& f) {
            fmt::escape_object_key(e.first, f);
            f.write(": ", e.second);
        });
    }
    f.write_str(fmt::is_pretty() ? "}" : " }");
}

}  // namespace

// Kinds nest through options, unions, collections and literals, and each level comes back here. A
// union is joined without brackets of its own, so inside an option it reads `option<int |
// string>`.
void display(const Kind& k, fmt::Formatter& f) {
    // A true result means the inner call has already written the kind, so this one must return or
    // the text would appear twice.
    if (fmt::on_fresh_stack([&] { display(k, f); })) return;
    // There is no catch-all case, so a new alternative of Kind does not compile until it is given
    // a text here.
    std::visit(Overloaded{
                   [&](const Kind::Any&) { f.write_str("any"); },
                   [&](const Kind::Null&) { f.write_str("null"); },
                   [&](const Kind::Bool&) { f.write_str("bool"); },
                   [&](const Kind::Bytes&) { f.write_str("bytes"); },
                   [&](const Kind::Datetime&) { f.write_str("datetime"); },
                   [&](const Kind::Decimal&) { f.write_str("decimal"); },
                   [&](const Kind::Duration&) { f.write_str("duration"); },
                   [&](const Kind::Float&) { f.write_str("float"); },
                   [&](const Kind::Int&) { f.write_str("int"); },
                   [&](const Kind::Number&) { f.write_str("number"); },
                   [&](const Kind::Object&) { f.write_str("object"); },
                   [&](const Kind::Point&) { f.write_str("point"); },
                   [&](const Kind::String&) { f.write_str("string"); },
                   [&](const Kind::Uuid&) { f.write_str("uuid"); },
                   [&](const Kind::Regex&) { f.write_str("regex"); },
                   [&](const Kind::Record& r) {
                       f.write_str("record");
                       // No tables means the bare word, never `record<>`. Two tables a and b give
                       // `record<a | b>`; the geometry case below follows the same pattern with
                       // its kinds.
                       if (r.tables.empty()) return;
                       f.write_char('<');
                       render_detail::join(r.tables, " | ", f);
                       f.write_char('>');
                   },
                   [&](const Kind::Geometry& g) {
                       f.write_str("geometry");
                       if (g.kinds.empty()) return;
                       f.write_char('<');
                       render_detail::join(g.kinds, " | ", f);
                       f.write_char('>');
                   },
                   [&](const Kind::Option& o) { f.write("option<", *o.kind, '>'); },
                   [&](const Kind::Either& e) { render_detail::join(e.kinds, " | ", f); },
                   [&](const Kind::Set& s) { write_collection("set", *s.kind, s.size, f); },
                   [&](const Kind::Array& a) { write_collection("array", *a.kind, a.size, f); },
                   // The signature is not part of the type's text.
                   [&](const Kind::Function&) { f.write_str("function"); },
                   [&](const Kind::Range&) { f.write_str("range"); },
                   [&](const Literal& l) { display(l, f); },
                   [&](const Kind::References& r) {
                       f.write_str("references");
                       // The path is the second argument and has no place without a table, so with
                       // no table set a path is not written either. Table a with path b gives
                       // `references<a, b>`.
                       if (!r.table) return;
                       f.write('<', *r.table);
                       if (r.path) f.write(", ", *r.path);
                       f.write_char('>');
                   },
               },
               k.v);
}

void display(const Literal& l, fmt::Formatter& f) {
    // Held until the whole literal is written, so that the lists and nested shapes below are laid
    // out while it is in force.
    fmt::Pretty pretty(f);
    std::visit(Overloaded{
                   [&](const Literal::String& s) { fmt::quote_text(s.value, f); },
                   [&](const Literal::Number& n) { display(n.value, f); },
                   [&](const Literal::Duration& d) { display(d.value, f); },
                   [&](const Literal::Bool& b) { f.write_str(b.value ? "true" : "false"); },
                   [&](const Literal::Array& a) {
                       f.write_char('[');
                       // An empty array opens no indent and stays `[]` in both modes; unlike a
                       // shape, it has no blanks inside its brackets.
                       if (!a.kinds.empty()) {
                           auto indent = fmt::pretty_indent();
                           fmt::pretty_comma_separated(a.kinds, f);
                       }
                       f.write_char(']');
                   },
                   [&](const Literal::Object& o) { write_shape(o.fields, f); },
                   // The discriminating key is one of the fields of every shape.
                   [&](const Literal::DiscriminatedObject& d) {
                       // The bar keeps its blanks in both modes, as join adds no line breaks; only
                       // the fields within each shape follow the pretty layout. On one line the
                       // text is the same as that of a union of object literals.
                       render_detail::join(
                           d.shapes, " | ", f,
                           [](const KindFields& s, fmt::Formatter& f) { write_shape(s, f); });
                   },
               },
               l.v);
}

}  // namespace engine::sql
