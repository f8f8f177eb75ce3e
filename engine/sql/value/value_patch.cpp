// Applying JSON Patch operations to a value, all or nothing.

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/text_patch.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/sql/value/value_diff.hpp"

namespace engine::sql {

namespace {

// Reads a list of operations into typed records, then runs them in order on a working copy of the
// target, so that an operation sees what the ones before it wrote. The copy replaces the target
// after the last one succeeds; an error on the way drops it and leaves the target as it was. Paths
// are split into fields and positions while the list is read, so a malformed entry anywhere in it
// fails before an operation runs. An `add` grows arrays, where `replace` overwrites what its path
// names.
Part field_part(std::string name) {
    return Part{Part::Field{std::move(name)}};
}

// Owns its operand: `apply_op` moves `value` out for an add or a replace, so a record is good for
// one run. `from` stays empty when the operation has none, which `read_ops` refuses for a copy or
// a move.
struct PatchOp {
    enum class Kind : uint8_t { Add, Remove, Replace, Change, Copy, Move, Test };
    Kind kind;
    Idiom path;
    Idiom from;
    Value value;
};

Error invalid_patch(std::string reason) {
    return Error::make(ErrorKind::InvalidPatch, std::move(reason));
}

// Names match exactly, case included: "Add" gives nothing, and `read_ops` then fails with the
// unknown name in its message.
std::optional<PatchOp::Kind> op_kind(std::string_view name) {
    using K = PatchOp::Kind;
    static constexpr std::pair<std::string_view, K> names[] = {
        {"add", K::Add},   {"remove", K::Remove}, {"replace", K::Replace}, {"change", K::Change},
        {"copy", K::Copy}, {"move", K::Move},     {"test", K::Test},
    };
    for (const auto& [n, k] : names)
        if (n == name) return k;
    return std::nullopt;
}

// Takes the list by value because the operands are moved out of it rather than copied. The first
// bad entry ends the reading, and the records gathered so far are dropped.
Result<std::vector<PatchOp>> read_ops(Value ops) {
    Array* list = ops.array();
    if (!list) return invalid_patch("Operations must be an array");
    std::vector<PatchOp> out;
    out.reserve(list->size());
    for (Value& item : list->items) {
        Object* o = item.object();
        if (!o) return invalid_patch("Operation must be an object");
        const Value* op = o->get("op");
        if (!op) return invalid_patch("'op' key missing");
        const Value* path = o->get("path");
        if (!path) return invalid_patch("'path' key missing");
        PatchOp p{PatchOp::Kind::Add, patch_path(*path), {}, {}};
        const Value* from = o->get("from");
        if (from) p.from = patch_path(*from);
        Value* value = o->get("value");
        const std::string name = op->strand() ? *op->strand() : Value(*op).to_raw_string();
        const auto kind = op_kind(name);
        if (!kind) return invalid_patch("unknown op '" + name + "'");
        p.kind = *kind;
        using K = PatchOp::Kind;
        if ((p.kind == K::Copy || p.kind == K::Move) && !from)
            return invalid_patch("'from' key missing");
        if ((p.kind == K::Add || p.kind == K::Replace || p.kind == K::Change ||
             p.kind == K::Test) &&
            !value)
            return invalid_patch("'value' key missing");
        if (value) p.value = std::move(*value);
        out.push_back(std::move(p));
    }
    return out;
}

// The operand added to an array: an array operand gives its elements.
void append_to(Array& a, Value v) {
    // One level only is opened: adding [[2, 3]] to [1] gives [1, [2, 3]].
    if (Array* more = v.array()) {
        for (Value& e : more->items) a.items.push_back(std::move(e));
    } else {
        a.items.push_back(std::move(v));
    }
}

void patch_add(Value& doc, const Idiom& path, Value v) {
    if (path.empty()) {
        if (Array* a = doc.array()) {
            append_to(*a, std::move(v));
        } else {
            doc = std::move(v);
        }
        return;
    }
    // The path has at least one part here, so `back()` and the length less one are valid. For "/-"
    // the parent is empty and stands for the whole document.
    const Part& last = path.parts.back();
    const std::span<const Part> parent(path.parts.data(), path.parts.size() - 1);
    const auto* f = std::get_if<Part::Field>(&last.v);
    const auto* ix = std::get_if<Part::Index>(&last.v);
    if ((f && f->name == "-") || ix) {
        Value target = doc.pick(parent);
        if (Array* a = target.array()) {
            // Into a list of three, position 1 inserts before the second element, while 3, -1 or
            // "-" puts the value at the end. The sign is tested before `as_usize` is asked. An
            // array operand goes in whole, as one element, unlike in `append_to`.
            if (ix && !(ix->index.is_int() && ix->index.int_value() < 0) &&
                ix->index.as_usize() < a->size()) {
                a->items.insert(a->items.begin() + static_cast<ptrdiff_t>(ix->index.as_usize()),
                                std::move(v));
            } else {
                a->items.push_back(std::move(v));
            }
            doc.put(parent, std::move(target));
        } else {
            doc.put(parent, std::move(v));
        }
        return;
    }
    // A field that holds an array is extended, not overwritten: adding [3] at "/tags" over [1, 2]
    // leaves [1, 2, 3]. Any other value found there is replaced.
    Value target = doc.pick(path.parts);
    if (Array* a = target.array()) {
        append_to(*a, std::move(v));
        doc.put(path.parts, std::move(target));
    } else {
        doc.put(path.parts, std::move(v));
    }
}

// Changes `doc` in place and undoes nothing on an error, so the caller must pass a copy it can
// drop. Errors come from a failed `test` or from a text patch.
Status apply_op(Value& doc, PatchOp& op, Watch& watch, NamedMembers* named) {
    using K = PatchOp::Kind;
    switch (op.kind) {
        case K::Add:
            patch_add(doc, op.path, std::move(op.value));
            break;
        case K::Remove:
            doc.cut(op.path.parts, named);
            break;
        case K::Replace:
            doc.put(op.path.parts, std::move(op.value));
            break;
        case K::Copy:
            doc.put(op.path.parts, doc.pick(op.from.parts));
            break;
        case K::Move: {
            Value moved = doc.pick(op.from.parts);
            doc.put(op.path.parts, std::move(moved));
            doc.cut(op.from.parts);
            break;
        }
        case K::Test: {
            Value found = doc.pick(op.path.parts);
            // Structural equality, not the loose `equal`, so a regex operand is not matched
            // against the text found. A mismatch fails the whole patch.
            if (!found.eq(op.value))
                return Error::make(ErrorKind::PatchTest, message_text(op.value),
                                   message_text(found));
            break;
        }
        case K::Change: {
            // Only a text patch on a string changes anything.
            const Strand* text_patch = op.value.strand();
            if (!text_patch) break;
            const Value found = doc.pick(op.path.parts);
            // If the path holds something other than a string, the operation succeeds and changes
            // nothing.
            if (const Strand* text = found.strand())
                doc.put(op.path.parts, Value(QVR_TRY(apply_text_patch(*text_patch, *text, watch))));
            break;
        }
    }
    return {};
}

// Accepts one optional sign and then digits to the end: "+7" gives 7, while "", "-" and "1a" give
// none.
std::optional<int64_t> whole_int(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes a leading minus but no plus.
    if (s.front() == '+') s.remove_prefix(1);
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // A number outside the 64-bit range gives none too, so `patch_path` takes such a piece as a
    // field name.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// A piece in backticks, as the path text of a diff writes a name that query text quotes
// (a reserved word, a name with a space): the name inside, its escapes undone. None for any
// other piece, which then names what it spells.
std::optional<std::string> quoted_name(std::string_view piece) {
    // The length test keeps a lone backtick from counting as both its opening and its closing
    // quote.
    if (piece.size() < 2 || piece.front() != '`' || piece.back() != '`') return std::nullopt;
    std::string out;
    for (size_t i = 1; i + 1 < piece.size(); ++i) {
        const char c = piece[i];
        if (c == '`') return std::nullopt;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // The backslash is the last character before the closing backtick, so it has nothing left
        // to escape.
        if (i + 2 >= piece.size()) return std::nullopt;
        static constexpr std::pair<char, char> kEscapes[] = {
            {'0', '\0'}, {'b', '\b'}, {'t', '\t'},  {'n', '\n'},
            {'f', '\f'}, {'r', '\r'}, {'\\', '\\'}, {'`', '`'},
        };
        const char e = piece[++i];
        const auto* hit = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                       [&](const auto& k) { return k.first == e; });
        if (hit == std::end(kEscapes)) return std::nullopt;
        out.push_back(hit->second);
    }
    return out;
}

}  // namespace

Status patch(Value& target, Value ops, Watch& watch, NamedMembers* named) {
    std::vector<PatchOp> list = QVR_TRY(read_ops(std::move(ops)));
    Value work = target;
    for (PatchOp& op : list) {
        // Counted before each operation, so a stopped statement ends between two of them with
        // `target` untouched.
        QVR_CHECK(watch.step());
        QVR_CHECK(apply_op(work, op, watch, named));
    }
    target = std::move(work);
    return {};
}

Status patch(Value& target, Value ops) {
    Watch unbounded;
    return patch(target, std::move(ops), unbounded);
}

// "/items/2/name" gives the field `items`, position 2 and the field `name`; slashes and dots
// separate alike, and leading slashes are dropped.
Idiom patch_path(const Value& v) {
    const std::string text = v.strand() ? *v.strand() : v.as_string();
    std::string_view rest(text);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // "/" is the whole value, as the operations of a diff at the top write it.
    if (rest.empty()) return Idiom();
    std::vector<Part> parts;
    while (true) {
        const size_t cut = rest.find_first_of("/.");
        const std::string_view piece = rest.substr(0, cut);
        // Quotes are tried before numbers, so that a 2 in backticks names a field where a bare 2
        // is a position.
        if (std::optional<std::string> name = quoted_name(piece)) {
            parts.push_back(field_part(std::move(*name)));
        } else if (const auto n = whole_int(piece)) {
            parts.push_back(Part{Part::Index{Number(*n)}});
        } else {
            parts.push_back(field_part(std::string(piece)));
        }
        // Tested after the piece is stored, so a trailing separator still yields a last field with
        // an empty name.
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return Idiom(std::move(parts));
}

}  // namespace engine::sql
