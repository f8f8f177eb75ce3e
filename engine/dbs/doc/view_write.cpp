// A write made on a session's cut view, landed on the whole record through that view.

#include <string>
#include <utility>
#include <vector>

#include "engine/dbs/doc/hidden_parts.hpp"
#include "engine/exe/stack.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::doc {

namespace {

using Node = HiddenParts::Node;

class Through {
  public:
    explicit Through(const sql::Thing& rid) : rid_(rid) {}

    // `w`, the record's value at the place, made what `s`, the session's value there, says of
    // the parts it sees; `node` holds what is hidden under the place (none: nothing).
    Status land(Value& w, const Node* node, Value s) {
        if (!node || node->next.empty()) {
            w = std::move(s);
            return {};
        }
        if (sql::Object* o = w.object()) return object(*o, w, *node, std::move(s));
        if (sql::Array* a = w.array()) return array(*a, *node, std::move(s));
        w = std::move(s);
        return {};
    }

  private:
    // Members: a hidden one stays unless the session wrote it itself; one with hidden parts
    // inside keeps them, even when the session removed it.
    Status object(sql::Object& o, Value& w, const Node& node, Value s) {
        sql::Object* so = s.object();
        if (!so && !s.is_none()) return refused();
        sql::Object out;
        for (auto& [key, member] : o) {
            const auto it = node.next.find(HiddenParts::Step{key});
            Value* written = so ? so->get(key) : nullptr;
            if (it != node.next.end() && !it->second->hidden) {
                at_.push_back(sql::Part{sql::Part::Field{key}});
                QVR_CHECK(descend(member, *it->second, written ? std::move(*written) : Value()));
                at_.pop_back();
                out.insert(key, std::move(member));
            } else if (written) {
                out.insert(key, std::move(*written));
            } else if (it != node.next.end()) {
                out.insert(key, std::move(member));
            }
        }
        if (so)
            for (auto& [key, v] : *so)
                if (!o.contains(key)) out.insert(key, std::move(v));
        w = Value(std::move(out));
        return {};
    }

    // Elements: the hidden ones keep their positions, the session's i-th element lands on the
    // i-th position it saw, more are added at the end, and fewer remove the positions it saw
    // last, which must hold nothing hidden and come after every hidden element.
    Status array(sql::Array& a, const Node& node, Value s) {
        sql::Array* sa = s.array();
        if (!sa && !s.is_none()) return refused();
        std::vector<Value>& items = a.items;
        const size_t given = sa ? sa->items.size() : 0;
        size_t next = 0;
        size_t cut_from = items.size();
        for (size_t p = 0; p < items.size(); ++p) {
            const auto it = node.next.find(HiddenParts::Step{p});
            const Node* inner = it == node.next.end() ? nullptr : it->second.get();
            if (inner && inner->hidden) {
                if (cut_from < p) return refused();
                continue;
            }
            if (next < given) {
                // Named as the session addressed it: its own position, not the record's.
                at_.push_back(sql::Part{sql::Part::Index{sql::Number(static_cast<int64_t>(next))}});
                Value mine = std::move(sa->items[next++]);
                QVR_CHECK(inner ? descend(items[p], *inner, std::move(mine))
                                : (items[p] = std::move(mine), Status{}));
                at_.pop_back();
                continue;
            }
            if (inner) return refused();
            if (cut_from > p) cut_from = p;
        }
        items.resize(cut_from);
        for (; next < given; ++next) items.push_back(std::move(sa->items[next]));
        return {};
    }

    Status descend(Value& w, const Node& node, Value s) {
        return exe::grow([&] { return land(w, &node, std::move(s)); });
    }

    Error refused() const {
        return Error::make(ErrorKind::HiddenFieldChange, sql::message_text(rid_),
                           sql::idiom_detail(sql::Idiom(at_)));
    }

    const sql::Thing& rid_;
    std::vector<sql::Part> at_;
};

}  // namespace

Status write_through_view(Value& whole, const HiddenParts& hidden, Value seen,
                          const sql::Thing& rid) {
    Through through(rid);
    return through.land(whole, &hidden.root(), std::move(seen));
}

}  // namespace engine::doc
