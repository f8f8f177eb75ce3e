// Value::cut: removes what a path of plain steps names, in place.

#include "engine/exe/stack.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value.hpp"
#include "engine/sql/value/value_path_detail.hpp"

namespace engine::sql {

namespace {

using path_detail::Step;
using path_detail::step_of;

void cut_member(Object& o, std::string_view key, std::span<const Part> rest) {
    if (rest.empty()) {
        (void)o.remove(key);
    } else if (Value* m = o.get(key)) {
        m->cut(rest);
    }
}

}  // namespace

void Value::cut(std::span<const Part> path) {
    // The path is walked as deep as it is long; paths come from parsed or stored idioms, whose
    // length their readers bound.
    if (path.empty()) return;
    const Part& first = path.front();
    const std::span<const Part> rest = path.subspan(1);
    if (Object* o = object()) {
        switch (step_of(first)) {
            case Step::Field:
                cut_member(*o, std::get<Part::Field>(first.v).name, rest);
                break;
            case Step::Index:
                cut_member(*o, path_detail::index_key(std::get<Part::Index>(first.v).index), rest);
                break;
            case Step::All:
                if (rest.empty()) {
                    o->entries.clear();
                } else {
                    for (auto& e : o->entries) e.second.cut(rest);
                }
                break;
            default:
                break;
        }
        return;
    }
    if (Array* a = array()) {
        auto& items = a->items;
        switch (step_of(first)) {
            case Step::All:
                if (rest.empty()) {
                    items.clear();
                } else {
                    for (Value& e : items) e.cut(rest);
                }
                break;
            case Step::First:
                if (items.empty()) break;
                if (rest.empty())
                    items.erase(items.begin());
                else
                    items.front().cut(rest);
                break;
            case Step::Last:
                if (items.empty()) break;
                if (rest.empty())
                    items.pop_back();
                else
                    items.back().cut(rest);
                break;
            case Step::Index: {
                const uint64_t i = std::get<Part::Index>(first.v).index.as_usize();
                if (i >= items.size()) break;
                if (rest.empty())
                    items.erase(items.begin() + static_cast<ptrdiff_t>(i));
                else
                    items[static_cast<size_t>(i)].cut(rest);
                break;
            }
            default:
                // Any other step reaches into every element with the whole path, so nested
                // arrays are descended without the path shortening, as deep as they go.
                exe::grow([&] {
                    for (Value& e : items) e.cut(path);
                });
                break;
        }
    }
}

}  // namespace engine::sql
