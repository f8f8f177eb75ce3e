#include "engine/dbs/doc/paths.hpp"

#include <charconv>
#include <string>
#include <string_view>

#include "engine/exe/stack.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/syntax/syntax_eq.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/sql/value/value_path_detail.hpp"

namespace engine::doc {

namespace {

using sql::Array;
using sql::Object;
using sql::path_detail::index_key;

Idiom extended(const Idiom& base, Part p) {
    Idiom out = base;
    out.parts.push_back(std::move(p));
    return out;
}

Part index_part(size_t i) {
    return Part{Part::Index{sql::Number(static_cast<int64_t>(i))}};
}

Part field_part(std::string name) {
    return Part{Part::Field{std::move(name)}};
}

// The elements an array step reaches, each with the step that the concrete path records for
// it: `First`, `Last` and `Index` keep their own step, any other step stands for every element
// as its position and is used up by the array.
template <typename F>
void each_element(const Array& a, const Part& first, F&& f) {
    const auto& items = a.items;
    if (std::holds_alternative<Part::First>(first.v)) {
        if (!items.empty()) f(first, items.front());
    } else if (std::holds_alternative<Part::Last>(first.v)) {
        if (!items.empty()) f(first, items.back());
    } else if (const auto* ix = std::get_if<Part::Index>(&first.v)) {
        const uint64_t i = ix->index.as_usize();
        if (i < items.size()) f(first, items[i]);
    } else {
        for (size_t i = 0; i < items.size(); ++i) f(index_part(i), items[i]);
    }
}

void walk_into(const Value& v, std::span<const Part> path, const Idiom& walked,
               std::vector<std::pair<Idiom, Value>>& out) {
    if (path.empty()) {
        out.emplace_back(walked, v);
        return;
    }
    const Part& first = path.front();
    const std::span<const Part> rest = path.subspan(1);
    static const Value none;
    if (const Object* o = v.object()) {
        if (const auto* f = std::get_if<Part::Field>(&first.v)) {
            const Value* m = o->get(f->name);
            walk_into(m ? *m : none, rest, extended(walked, first), out);
        } else if (const auto* ix = std::get_if<Part::Index>(&first.v)) {
            const Value* m = o->get(index_key(ix->index));
            walk_into(m ? *m : none, rest, extended(walked, first), out);
        } else if (std::holds_alternative<Part::All>(first.v)) {
            for (const auto& [k, m] : *o) walk_into(m, rest, extended(walked, field_part(k)), out);
        }
        return;
    }
    if (const Array* a = v.array()) {
        each_element(*a, first, [&](const Part& step, const Value& e) {
            walk_into(e, rest, extended(walked, step), out);
        });
        return;
    }
    if (std::holds_alternative<Part::Field>(first.v) ||
        std::holds_alternative<Part::Index>(first.v))
        walk_into(none, rest, extended(walked, first), out);
}

void expand_into(const Value& v, std::span<const Part> path, const Idiom& prefix,
                 std::vector<Idiom>& out) {
    if (path.empty()) {
        out.push_back(prefix);
        return;
    }
    const Part& first = path.front();
    const std::span<const Part> rest = path.subspan(1);
    if (const Array* a = v.array()) {
        each_element(*a, first, [&](const Part& step, const Value& e) {
            expand_into(e, rest, extended(prefix, step), out);
        });
        return;
    }
    if (const Object* o = v.object()) {
        if (std::holds_alternative<Part::All>(first.v)) {
            for (const auto& [k, m] : *o)
                expand_into(m, rest, extended(prefix, field_part(k)), out);
        } else if (const auto* f = std::get_if<Part::Field>(&first.v)) {
            if (const Value* m = o->get(f->name))
                expand_into(*m, rest, extended(prefix, first), out);
        }
    }
}

void list_into(const Value& v, bool include_objects, ArrayPaths mode, Idiom prefix,
               std::vector<Idiom>& out) {
    const Array* a = v.array();
    const Object* o = v.object();
    const bool container = (a && !a->empty()) || (o && !o->empty());
    if (!container) {
        if (!prefix.empty()) out.push_back(std::move(prefix));
        return;
    }
    if (!prefix.empty() && std::holds_alternative<Part::All>(prefix.parts.back().v))
        prefix.parts.pop_back();
    if (a) {
        if (mode == ArrayPaths::AsLeaf) {
            if (!prefix.empty()) out.push_back(std::move(prefix));
            return;
        }
        if (!prefix.empty()) out.push_back(prefix);
        for (size_t i = a->items.size(); i-- > 0;) {
            Idiom at = extended(prefix, index_part(i));
            std::vector<Idiom> sub;
            exe::grow([&] { list_into(a->items[i], include_objects, mode, at, sub); });
            auto from = sub.begin();
            if (mode == ArrayPaths::InnerOnly && from != sub.end() && *from == at) ++from;
            for (; from != sub.end(); ++from) out.push_back(std::move(*from));
        }
        return;
    }
    if (include_objects && !prefix.empty()) out.push_back(prefix);
    for (const auto& entry : *o) {
        const Value& m = entry.second;
        Idiom at = extended(prefix, field_part(entry.first));
        exe::grow([&] { list_into(m, include_objects, mode, std::move(at), out); });
    }
}

// ---- JSON Patch ----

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
    const Part& last = path.parts.back();
    const std::span<const Part> parent(path.parts.data(), path.parts.size() - 1);
    const auto* f = std::get_if<Part::Field>(&last.v);
    const auto* ix = std::get_if<Part::Index>(&last.v);
    if ((f && f->name == "-") || ix) {
        Value target = doc.pick(parent);
        if (Array* a = target.array()) {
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
    Value target = doc.pick(path.parts);
    if (Array* a = target.array()) {
        append_to(*a, std::move(v));
        doc.put(path.parts, std::move(target));
    } else {
        doc.put(path.parts, std::move(v));
    }
}

Status apply_op(Value& doc, PatchOp& op) {
    using K = PatchOp::Kind;
    switch (op.kind) {
        case K::Add:
            patch_add(doc, op.path, std::move(op.value));
            break;
        case K::Remove:
            doc.cut(op.path.parts);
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
            if (!found.eq(op.value))
                return Error::make(ErrorKind::PatchTest, op.value.to_string(), found.to_string());
            break;
        }
        case K::Change:
            // Only a text patch on a string changes anything.
            if (op.value.strand() && doc.pick(op.path.parts).strand())
                return Error::make(ErrorKind::Unimplemented, "text patches in a JSON Patch");
            break;
    }
    return {};
}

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
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

}  // namespace

std::vector<std::pair<Idiom, Value>> walk(const Value& v, std::span<const Part> path,
                                          Idiom walked) {
    std::vector<std::pair<Idiom, Value>> out;
    walk_into(v, path, walked, out);
    return out;
}

std::vector<Idiom> expand_paths(const Value& v, std::span<const Part> path, Idiom prefix) {
    std::vector<Idiom> out;
    expand_into(v, path, prefix, out);
    return out;
}

std::vector<Idiom> list_paths(const Value& v, bool include_objects, ArrayPaths mode, Idiom prefix) {
    std::vector<Idiom> out;
    list_into(v, include_objects, mode, std::move(prefix), out);
    return out;
}

Status merge_paths(Value& target, Value obj) {
    if (!obj.object())
        return Error::make(ErrorKind::InvalidMerge,
                           std::make_shared<const sql::ValueDetail>(std::move(obj)));
    for (const Idiom& path : list_paths(obj, true, ArrayPaths::AsLeaf)) {
        Value now = obj.pick(path.parts);
        if (now.is_none()) {
            target.cut(path.parts);
        } else if (now.object() && target.pick(path.parts).object()) {
            // The paths inside carry the merge inward.
        } else {
            target.put(path.parts, std::move(now));
        }
    }
    return {};
}

Status patch(Value& target, Value ops) {
    std::vector<PatchOp> list = QVR_TRY(read_ops(std::move(ops)));
    Value work = target;
    for (PatchOp& op : list) QVR_CHECK(apply_op(work, op));
    target = std::move(work);
    return {};
}

Idiom patch_path(const Value& v) {
    const std::string text = v.strand() ? *v.strand() : v.as_string();
    std::string_view rest(text);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    std::vector<Part> parts;
    while (true) {
        const size_t cut = rest.find_first_of("/.");
        const std::string_view piece = rest.substr(0, cut);
        if (const auto n = whole_int(piece)) {
            parts.push_back(Part{Part::Index{sql::Number(*n)}});
        } else {
            parts.push_back(field_part(std::string(piece)));
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return Idiom(std::move(parts));
}

bool is_single_field(const Idiom& path, std::string_view name) {
    if (path.parts.size() != 1) return false;
    const auto* f = std::get_if<Part::Field>(&path.parts.front().v);
    return f && f->name == name;
}

}  // namespace engine::doc
