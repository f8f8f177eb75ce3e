// The operations between two values, and their object form.

#include "engine/sql/value/value_diff.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "engine/exe/drop_aside.hpp"
#include "engine/exe/stack.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/operation.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/text_patch.hpp"

namespace engine::sql {

namespace {

using Ops = std::vector<Operation>;

Idiom extended_idiom(const Idiom& base, Part p) {
    Idiom out = base;
    out.parts.push_back(std::move(p));
    return out;
}

Idiom with_field(const Idiom& base, const std::string& key) {
    return extended_idiom(base, Part{Part::Field{key}});
}

Idiom with_index(const Idiom& base, size_t n) {
    return extended_idiom(base, Part{Part::Index{Number(static_cast<int64_t>(n))}});
}

Status diff_into(const Value& a, const Value& b, const Idiom& path, Ops& out, Watch& w,
                 uint64_t* texts);

Status diff_objects(const Object& a, const Object& b, const Idiom& path, Ops& out, Watch& w,
                    uint64_t* texts) {
    for (const auto& [key, member] : a.entries) {
        QVR_CHECK(w.step());
        if (!b.contains(key)) out.push_back({Operation::Remove{with_field(path, key)}});
    }
    for (const auto& entry : b.entries) {
        QVR_CHECK(w.step());
        if (const Value* before = a.get(entry.first)) {
            QVR_CHECK(exe::grow([&] {
                return diff_into(*before, entry.second, with_field(path, entry.first), out, w,
                                 texts);
            }));
        } else {
            out.push_back({Operation::Add{with_field(path, entry.first),
                                          QVR_TRY(entry.second.copy_watched(w))}});
        }
    }
    return {};
}

Status diff_arrays(const Array& a, const Array& b, const Idiom& path, Ops& out, Watch& w,
                   uint64_t* texts) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t n = 0; n < common; ++n) {
        QVR_CHECK(w.step());
        QVR_CHECK(exe::grow(
            [&] { return diff_into(a.items[n], b.items[n], with_index(path, n), out, w, texts); }));
    }
    for (size_t n = common; n < b.size(); ++n) {
        QVR_CHECK(w.step());
        out.push_back({Operation::Add{with_index(path, n), QVR_TRY(b.items[n].copy_watched(w))}});
    }
    // From the end, so that applying them in order removes exactly these elements: each
    // removal would shift the later positions down.
    for (size_t n = a.size(); n > common; --n) {
        QVR_CHECK(w.step());
        out.push_back({Operation::Remove{with_index(path, n - 1)}});
    }
    return {};
}

Status diff_into(const Value& a, const Value& b, const Idiom& path, Ops& out, Watch& w,
                 uint64_t* texts) {
    const Object* oa = a.object();
    const Object* ob = b.object();
    // Equal members give no operations: two objects or arrays are walked under the watch
    // without a comparison of the whole first, which would read them unwatched.
    if (oa && ob) return diff_objects(*oa, *ob, path, out, w, texts);
    const Array* aa = a.array();
    const Array* ab = b.array();
    if (aa && ab) return diff_arrays(*aa, *ab, path, out, w, texts);
    const Strand* sa = a.strand();
    const Strand* sb = b.strand();
    if (sa && sb) {
        if (*sa == *sb) return {};
        if (texts == nullptr) {
            out.push_back({Operation::Change{path, Value(QVR_TRY(make_text_patch(*sa, *sb, w)))}});
            return {};
        }
        // Past the bound of the texts' work the text is replaced whole: still the way from
        // one value to the other, at the cost of its length alone.
        if (std::optional<std::string> patch = QVR_TRY(make_text_patch(*sa, *sb, w, *texts)))
            out.push_back({Operation::Change{path, Value(std::move(*patch))}});
        else
            out.push_back({Operation::Replace{path, QVR_TRY(b.copy_watched(w))}});
        return {};
    }
    // The new value is copied under the watch: it may be as large as the statement's input.
    if (!a.eq(b)) out.push_back({Operation::Replace{path, QVR_TRY(b.copy_watched(w))}});
    return {};
}

std::string_view op_name(const Operation& op) {
    static constexpr std::string_view kNames[] = {"add",  "remove", "replace", "change",
                                                  "copy", "move",   "test"};
    return kNames[op.v.index()];
}

}  // namespace

namespace {

Result<Ops> diff_with(const Value& old_value, const Value& new_value, Watch& watch,
                      const Idiom& path, uint64_t* texts) {
    Ops out;
    if (Status done = diff_into(old_value, new_value, path, out, watch, texts); !done) {
        // What a stopped diff built is freed aside: its answer does not wait for it.
        exe::drop_aside(std::move(out));
        return std::move(done).error();
    }
    return out;
}

}  // namespace

Result<Ops> diff(const Value& old_value, const Value& new_value, Watch& watch, const Idiom& path) {
    return diff_with(old_value, new_value, watch, path, nullptr);
}

Result<Ops> diff_bounded(const Value& old_value, const Value& new_value, Watch& watch,
                         uint64_t& text_steps) {
    return diff_with(old_value, new_value, watch, {}, &text_steps);
}

Ops diff(const Value& old_value, const Value& new_value, const Idiom& path) {
    Watch unbounded;
    return diff(old_value, new_value, unbounded, path).value();
}

std::string to_json_pointer(const Idiom& path) {
    std::string out;
    const auto add = [&](std::string_view text) {
        for (const char c : text)
            if (c != ']') out.push_back(c == '.' || c == '[' ? '/' : c);
    };
    // Step by step, so that a path opening with a position reads /0 like any other.
    for (const Part& p : path.parts) {
        if (const auto* f = std::get_if<Part::Field>(&p.v)) {
            out.push_back('/');
            add(fmt::escaped_ident(f->name));
        } else if (const auto* ix = std::get_if<Part::Index>(&p.v)) {
            out.push_back('/');
            add(to_text(Value(ix->index)));
        } else {
            // Any other step as it reads after a field: ".*", "[$]", ...
            add(std::string_view(to_text(Idiom({Part{Part::Field{"x"}}, p}))).substr(1));
        }
    }
    if (out.empty()) out.push_back('/');
    return out;
}

Value operations_into_value(Ops ops) {
    Watch unbounded;
    return operations_into_value(std::move(ops), unbounded).value();
}

Result<Value> operations_into_value(Ops ops, Watch& watch) {
    Array out;
    out.items.reserve(ops.size());
    for (Operation& op : ops) {
        // A path written out and an object built cost about what sixteen steps of a walk do.
        if (Status done = watch.step(16); !done) {
            exe::drop_aside(std::move(out));
            exe::drop_aside(std::move(ops));
            return std::move(done).error();
        }
        Object o;
        o.insert("op", Value(Strand(op_name(op))));
        std::visit(
            [&](auto& x) {
                using X = std::decay_t<decltype(x)>;
                o.insert("path", Value(to_json_pointer(x.path)));
                if constexpr (std::is_same_v<X, Operation::Copy> ||
                              std::is_same_v<X, Operation::Move>) {
                    o.insert("from", Value(to_json_pointer(x.from)));
                } else if constexpr (!std::is_same_v<X, Operation::Remove>) {
                    o.insert("value", std::move(x.value));
                }
            },
            op.v);
        out.items.push_back(Value(std::move(o)));
    }
    return Value(std::move(out));
}

}  // namespace engine::sql
