/*
 * Parses policy text into permit and forbid rules and decides a request against them.
 * PolicySet::parse drives one Parser over the whole text; the parser holds a single lookahead
 * token and builds each rule's head scopes and condition trees of Expr nodes.
 * PolicySet::is_authorized then matches the scopes of each rule first and runs its conditions
 * through a fresh Evaluator, which reads attributes and ancestry from Entities. Failures do not
 * throw in either half: a false or empty return travels up while a message waits in the err_ of
 * the parser or evaluator. Entities computes its ancestor sets once, in its constructor, so that
 * the `in` tests of scopes and conditions are plain lookups.
 */
#include "engine/iam/cedar.hpp"

#include <fmt/format.h>

#include <optional>

namespace engine::iam::cedar {

std::string render(const Uid& uid) {
    std::string out = uid.type;
    out += "::\"";
    // The unsigned type matters: with a signed char, the bytes of a multi-byte UTF-8 character
    // would be negative and fall under the control test. Here bytes from 0x80 up are copied
    // unchanged.
    for (unsigned char c : uid.id) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            // Controls in the one escape form that covers them all.
            out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

namespace {

// Linear search through Value::operator==, which itself calls back here for nested sets. Members
// of different types simply do not match.
bool contains(const Set& set, const Value& v) {
    for (const auto& e : set) {
        if (e == v) return true;
    }
    return false;
}

}  // namespace

// Structural equality with no conversion between types: the integer 1 and `true` hold different
// alternatives and are unequal, which is a result and not an error.
bool Value::operator==(const Value& o) const {
    if (v.index() != o.v.index()) return false;
    if (const auto* a = std::get_if<Set>(&v)) {
        // Sets compare as sets: order and repetition do not count.
        const auto& b = std::get<Set>(o.v);
        // Inclusion is tested both ways because lengths prove nothing when members may repeat: [1,
        // 1, 2] equals [2, 1], while [1, 2] against [1, 2, 3] passes the first loop and fails the
        // second.
        for (const auto& e : *a) {
            if (!contains(b, e)) return false;
        }
        for (const auto& e : b) {
            if (!contains(*a, e)) return false;
        }
        return true;
    }
    // Scalars, uids and records use the variant's own comparison; a record compares its keys and
    // then its values, which comes back to this operator for each value.
    return v == o.v;
}

// ---------------------------------------------------------------- entities

Entities::Entities(std::vector<Entity> list) {
    for (auto& e : list) {
        // The key is copied out before the entity is moved into the map, since moving it would
        // empty the uid it still holds.
        Uid uid = e.uid;
        by_uid_.insert_or_assign(std::move(uid), std::move(e));
    }
    // Depth-first closure; the parent graph of a request has no cycles, and a visited set keeps
    // a faulty one from looping.
    for (const auto& [uid, entity] : by_uid_) {
        // Indexing creates an entry even for an entity without parents. The work list below may
        // hold plain pointers because by_uid_ is complete by now and is not changed again while
        // they are in use.
        std::set<Uid>& anc = ancestors_[uid];
        std::vector<const Uid*> todo;
        for (const auto& p : entity.parents) todo.push_back(&p);
        while (!todo.empty()) {
            const Uid* p = todo.back();
            todo.pop_back();
            // A uid already in the set has had its parents queued, so it is skipped; this also
            // ends the walk on diamonds, where two parents share a grandparent.
            if (!anc.insert(*p).second) continue;
            // A parent that has no entity of its own still counts as an ancestor, but the climb
            // stops there because its parents are unknown.
            if (const Entity* pe = get(*p)) {
                for (const auto& pp : pe->parents) todo.push_back(&pp);
            }
        }
    }
}

// The pointer refers into by_uid_ and is valid only as long as this Entities object lives; null
// means that no entity has this uid.
const Entity* Entities::get(const Uid& uid) const {
    auto it = by_uid_.find(uid);
    return it == by_uid_.end() ? nullptr : &it->second;
}

bool Entities::in(const Uid& a, const Uid& b) const {
    // Tested before the lookup so that a uid with no entity is still `in` itself.
    if (a == b) return true;
    auto it = ancestors_.find(a);
    return it != ancestors_.end() && it->second.contains(b);
}

// ---------------------------------------------------------------- syntax

enum class Var : uint8_t { Principal, Action, Resource, Context };

// One node of a condition tree. And, Or, Eq, Ne and In have two kids, left then right; Not, Has
// and Attr have one; Call has its target first and the arguments after it; SetLit has its members.
// The evaluator indexes kids by this layout without checking, apart from the argument count of a
// call.
struct Expr {
    enum class Op : uint8_t { Lit, Var, And, Or, Not, Eq, Ne, In, Has, Attr, Call, SetLit };
    Op op = Op::Lit;
    Value lit;
    Var var = Var::Principal;
    std::string name;  // attribute, `has` attribute or method name
    std::vector<Expr> kids;
};

struct PolicySet::Scope {
    enum class Kind : uint8_t { Any, Eq, In };
    Kind kind = Kind::Any;
    std::vector<Uid> uids;  // one for Eq; one or more for In
};

// One parsed rule. It applies when all three scopes match and every condition is met; a rule
// without conditions rests on its scopes alone.
struct PolicySet::Policy {
    std::string id;
    bool permit = true;
    Scope principal, action, resource;
    // (when, condition): `when` conditions must hold, `unless` conditions must not.
    std::vector<std::pair<bool, Expr>> conditions;
};

namespace {

// For a String token, text holds the content with escapes already resolved. Keywords are ordinary
// Ident tokens, told apart by the grammar. End is also what remains after a lexing error, so it
// does not by itself mean that the text was read to its end.
struct Token {
    enum class Kind : uint8_t { End, Ident, String, Int, Punct };
    Kind kind = Kind::End;
    std::string text;
    int64_t number = 0;
};

class Parser {
  public:
    // Reads the first token at once, as every grammar method expects tok_ to hold the next
    // unconsumed token. An error may therefore be set before policy() is ever called.
    explicit Parser(std::string_view text) : s_(text) { advance(); }

    bool at_end() const { return tok_.kind == Token::Kind::End; }
    const std::string& error() const { return err_; }
    bool failed() const { return !err_.empty(); }

    // Parses one whole rule up to and including its semicolon. A false return means err_ is set,
    // and `p` may then be partly filled.
    bool policy(PolicySet::Policy& p) {
        if (is_ident("permit")) {
            p.permit = true;
        } else if (is_ident("forbid")) {
            p.permit = false;
        } else {
            return fail("expected `permit` or `forbid`");
        }
        advance();
        if (!expect("(")) return false;
        if (!scope("principal", p.principal, false)) return false;
        if (!expect(",")) return false;
        if (!scope("action", p.action, true)) return false;
        if (!expect(",")) return false;
        if (!scope("resource", p.resource, false)) return false;
        if (!expect(")")) return false;
        // Any number of `when` and `unless` blocks may follow in any mix; they are kept in text
        // order, which is the order they are evaluated in.
        while (is_ident("when") || is_ident("unless")) {
            const bool when = is_ident("when");
            advance();
            if (!expect("{")) return false;
            Expr e;
            if (!expr(e)) return false;
            if (!expect("}")) return false;
            p.conditions.emplace_back(when, std::move(e));
        }
        // Consuming the semicolon already lexes the first token of the next rule. That token may
        // be bad although this returns true, so the caller has to look at failed() as well.
        return expect(";");
    }

  private:
    bool fail(std::string msg) {
        // The first error wins. After a lexing error the token is End, and the grammar method
        // waiting for something else reports its own complaint, which must not hide the real
        // cause.
        if (err_.empty()) err_ = fmt::format("{} at offset {}", msg, tok_start_);
        return false;
    }
    bool is_punct(std::string_view p) const {
        return tok_.kind == Token::Kind::Punct && tok_.text == p;
    }
    bool is_ident(std::string_view id) const {
        return tok_.kind == Token::Kind::Ident && tok_.text == id;
    }
    bool expect(std::string_view p) {
        if (!is_punct(p)) return fail(fmt::format("expected `{}`", p));
        advance();
        return true;
    }

    void skip_space() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos_;
            } else if (s_.substr(pos_, 2) == "//") {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
    }

    // Replaces tok_ with the next token. The reset to End comes first, so the end of the text and
    // each error path need only return.
    void advance() {
        skip_space();
        tok_ = Token{};
        tok_start_ = pos_;
        if (pos_ >= s_.size()) return;
        const char c = s_[pos_];
        auto ident_char = [](char ch) {
            return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                   (ch >= '0' && ch <= '9') || ch == '_';
        };
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
            size_t end = pos_;
            while (end < s_.size() && ident_char(s_[end])) ++end;
            tok_ = {Token::Kind::Ident, std::string(s_.substr(pos_, end - pos_)), 0};
            pos_ = end;
            return;
        }
        if (c >= '0' && c <= '9') {
            int64_t n = 0;
            // Digits only, with no sign: a minus is an unexpected character. The number ends at
            // the first non-digit, so 12ab gives the integer 12 and then the identifier ab.
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                const int d = s_[pos_] - '0';
                // Tests before multiplying, since signed overflow would be undefined. For
                // 9223372036854775808 the last digit 8 gives a bound of 922337203685477579, which
                // the 922337203685477580 gathered so far exceeds, so it fails; a last digit of 7
                // gives a bound equal to it and passes.
                if (n > (INT64_MAX - d) / 10) {
                    fail("integer literal out of range");
                    return;
                }
                n = n * 10 + d;
                ++pos_;
            }
            tok_ = {Token::Kind::Int, {}, n};
            return;
        }
        if (c == '"') {
            string_literal();
            return;
        }
        // Two-character marks are tried before single ones, otherwise `!=` would be read as `!`
        // followed by a stray `=`. A lone `:`, `=`, `&` or `|` is in neither list and is rejected.
        for (std::string_view p : {"::", "==", "!=", "&&", "||"}) {
            if (s_.substr(pos_, 2) == p) {
                tok_ = {Token::Kind::Punct, std::string(p), 0};
                pos_ += 2;
                return;
            }
        }
        if (std::string_view("()[]{},;.!").find(c) != std::string_view::npos) {
            tok_ = {Token::Kind::Punct, std::string(1, c), 0};
            ++pos_;
            return;
        }
        fail(fmt::format("unexpected character `{}`", c));
        // Jumps to the end so that no later call to advance can lex the rest of a text that has
        // already failed.
        pos_ = s_.size();
    }

    // Entered with pos_ on the opening quote. tok_ is set only after the closing quote is found,
    // so each failure leaves it as End.
    void string_literal() {
        std::string out;
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the very last character leaves the loop and is reported below as an
            // unterminated string.
            if (pos_ >= s_.size()) break;
            c = s_[pos_++];
            switch (c) {
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case '0':
                    out += '\0';
                    break;
                case '"':
                case '\'':
                case '\\':
                    out += c;
                    break;
                case 'u': {
                    if (pos_ >= s_.size() || s_[pos_] != '{') {
                        fail("invalid escape");
                        return;
                    }
                    const size_t close = s_.find('}', pos_);
                    // pos_ is on the opening brace, so the distance to the closing one is the
                    // digit count plus one: 7 allows six digits and 1 means empty braces. Six hex
                    // digits also keep cp far within 32 bits.
                    if (close == std::string_view::npos || close - pos_ > 7 || close == pos_ + 1) {
                        fail("invalid escape");
                        return;
                    }
                    uint32_t cp = 0;
                    for (size_t i = pos_ + 1; i < close; ++i) {
                        const char h = s_[i];
                        const int d = (h >= '0' && h <= '9')   ? h - '0'
                                      : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                                      : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                               : -1;
                        if (d < 0) {
                            fail("invalid escape");
                            return;
                        }
                        cp = cp * 16 + static_cast<uint32_t>(d);
                    }
                    // Values beyond the last Unicode code point and the surrogate range have no
                    // valid UTF-8 encoding.
                    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                        fail("invalid escape");
                        return;
                    }
                    append_utf8(out, cp);
                    pos_ = close + 1;
                    break;
                }
                default:
                    fail("invalid escape");
                    return;
            }
        }
        if (pos_ >= s_.size()) {
            fail("unterminated string");
            return;
        }
        ++pos_;
        tok_ = {Token::Kind::String, std::move(out), 0};
    }

    // Expects a code point already checked for range. The lead byte carries the high bits and each
    // following byte six more: 0xE9 becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
    static void append_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Type::Path::"id", the current token being the first name.
    bool uid(Uid& out) {
        // Each round takes a name and the `::` after it; a string then ends the reference, and
        // anything else must be the next name. Config::API::"x" gives the type Config::API and the
        // id x.
        std::string type;
        while (true) {
            if (tok_.kind != Token::Kind::Ident) return fail("expected an entity type name");
            if (!type.empty()) type += "::";
            type += tok_.text;
            advance();
            if (!expect("::")) return false;
            if (tok_.kind == Token::Kind::String) {
                out = Uid{std::move(type), tok_.text};
                advance();
                return true;
            }
        }
    }

    // Parses one part of the rule head: the fixed variable name, then `== uid`, `in uid`, or
    // nothing, which leaves the kind at Any. A bracketed list after `in` is accepted only with
    // allow_list, which policy() sets for the action.
    bool scope(std::string_view var, PolicySet::Scope& out, bool allow_list) {
        if (!is_ident(var)) return fail(fmt::format("expected `{}`", var));
        advance();
        if (is_punct("==")) {
            advance();
            out.kind = PolicySet::Scope::Kind::Eq;
            out.uids.emplace_back();
            return uid(out.uids.back());
        }
        if (is_ident("in")) {
            advance();
            out.kind = PolicySet::Scope::Kind::In;
            if (allow_list && is_punct("[")) {
                advance();
                while (!is_punct("]")) {
                    out.uids.emplace_back();
                    if (!uid(out.uids.back())) return false;
                    if (!is_punct(",")) break;
                    advance();
                }
                return expect("]");
            }
            out.uids.emplace_back();
            return uid(out.uids.back());
        }
        return true;
    }

    bool expr(Expr& out) { return binary(out, 0); }

    // Level 0: `||`, level 1: `&&`, level 2: relations.
    bool binary(Expr& out, int level) {
        if (level == 2) return relation(out);
        if (!binary(out, level + 1)) return false;
        const std::string_view op = level == 0 ? "||" : "&&";
        while (is_punct(op)) {
            advance();
            Expr rhs;
            if (!binary(rhs, level + 1)) return false;
            Expr node;
            node.op = level == 0 ? Expr::Op::Or : Expr::Op::And;
            node.kids.push_back(std::move(out));
            node.kids.push_back(std::move(rhs));
            out = std::move(node);
        }
        return true;
    }

    // Takes at most one relation, so `a == b == c` stops before the second `==` and the caller
    // reports it. Chaining needs parentheses.
    bool relation(Expr& out) {
        if (!unary(out)) return false;
        Expr::Op op;
        if (is_punct("==")) {
            op = Expr::Op::Eq;
        } else if (is_punct("!=")) {
            op = Expr::Op::Ne;
        } else if (is_ident("in")) {
            op = Expr::Op::In;
        } else if (is_ident("has")) {
            advance();
            // The right side of `has` is a bare name or a string, not an expression; the string
            // form reaches attributes whose names are not identifiers.
            if (tok_.kind != Token::Kind::Ident && tok_.kind != Token::Kind::String) {
                return fail("expected an attribute name");
            }
            Expr node;
            node.op = Expr::Op::Has;
            node.name = tok_.text;
            node.kids.push_back(std::move(out));
            out = std::move(node);
            advance();
            return true;
        } else {
            return true;
        }
        advance();
        Expr rhs;
        if (!unary(rhs)) return false;
        Expr node;
        node.op = op;
        node.kids.push_back(std::move(out));
        node.kids.push_back(std::move(rhs));
        out = std::move(node);
        return true;
    }

    // Binds tighter than the relations but looser than the dot: `!a == b` is (!a) == b, while
    // `!a.b` negates the attribute.
    bool unary(Expr& out) {
        if (is_punct("!")) {
            advance();
            Expr inner;
            if (!unary(inner)) return false;
            out.op = Expr::Op::Not;
            out.kids.push_back(std::move(inner));
            return true;
        }
        return member(out);
    }

    // Each dot wraps what was parsed so far as the first kid of a new node, so `a.b.c` becomes
    // Attr(Attr(a, b), c). Method names and argument counts are not checked here; Evaluator::call
    // does that when the condition runs.
    bool member(Expr& out) {
        if (!primary(out)) return false;
        while (is_punct(".")) {
            advance();
            if (tok_.kind != Token::Kind::Ident)
                return fail("expected an attribute or method name");
            Expr node;
            node.name = tok_.text;
            node.kids.push_back(std::move(out));
            advance();
            if (is_punct("(")) {
                advance();
                node.op = Expr::Op::Call;
                if (!args(node.kids, ")")) return false;
            } else {
                node.op = Expr::Op::Attr;
            }
            out = std::move(node);
        }
        return true;
    }

    // Comma-separated expressions up to `close`, which is consumed.
    bool args(std::vector<Expr>& into, std::string_view close) {
        // The closing mark is tested again after each comma, so an empty list and a trailing comma
        // are both accepted.
        while (!is_punct(close)) {
            into.emplace_back();
            if (!expr(into.back())) return false;
            if (!is_punct(",")) break;
            advance();
        }
        return expect(close);
    }

    bool primary(Expr& out) {
        switch (tok_.kind) {
            case Token::Kind::String:
                out.op = Expr::Op::Lit;
                out.lit.v = tok_.text;
                advance();
                return true;
            case Token::Kind::Int:
                out.op = Expr::Op::Lit;
                out.lit.v = tok_.number;
                advance();
                return true;
            case Token::Kind::Punct:
                // Parentheses leave no node of their own; they only restart at the lowest
                // precedence.
                if (is_punct("(")) {
                    advance();
                    if (!expr(out)) return false;
                    return expect(")");
                }
                if (is_punct("[")) {
                    advance();
                    out.op = Expr::Op::SetLit;
                    return args(out.kids, "]");
                }
                return fail("expected an expression");
            case Token::Kind::Ident: {
                static constexpr std::pair<std::string_view, Var> kVars[] = {
                    {"principal", Var::Principal},
                    {"action", Var::Action},
                    {"resource", Var::Resource},
                    {"context", Var::Context}};
                for (const auto& [name, var] : kVars) {
                    // Names match by exact case, so `action` is the request's variable while
                    // Action::"View" falls through to the entity reference below.
                    if (tok_.text == name) {
                        out.op = Expr::Op::Var;
                        out.var = var;
                        advance();
                        return true;
                    }
                }
                if (tok_.text == "true" || tok_.text == "false") {
                    out.op = Expr::Op::Lit;
                    out.lit.v = tok_.text == "true";
                    advance();
                    return true;
                }
                // Any other identifier has to begin an entity reference; a bare unknown name is an
                // error while parsing.
                Uid u;
                if (!uid(u)) return false;
                out.op = Expr::Op::Lit;
                out.lit.v = std::move(u);
                return true;
            }
            case Token::Kind::End:
                break;
        }
        return fail("unexpected end of policy text");
    }

    // Only a view, so the text must outlive the parser. Tokens copy what they need, and the
    // finished rules keep nothing that points into it.
    std::string_view s_;
    size_t pos_ = 0;
    size_t tok_start_ = 0;
    Token tok_;
    std::string err_;
};

// ---------------------------------------------------------------- evaluation

class Evaluator {
  public:
    // Both arguments are held by reference and must outlive the evaluator.
    Evaluator(const Request& r, const Entities& e) : req_(r), ents_(e) {}

    // The value of `e`, or none with `err` set.
    std::optional<Value> eval(const Expr& e) {
        switch (e.op) {
            case Expr::Op::Lit:
                return e.lit;
            case Expr::Op::Var:
                switch (e.var) {
                    case Var::Principal:
                        return Value{req_.principal};
                    case Var::Action:
                        return Value{req_.action};
                    case Var::Resource:
                        return Value{req_.resource};
                    case Var::Context:
                        return Value{req_.context};
                }
                break;
            case Expr::Op::And:
            case Expr::Op::Or: {
                const bool is_and = e.op == Expr::Op::And;
                auto lhs = boolean(e.kids[0]);
                if (!lhs) return std::nullopt;
                // Short circuit for both operators: `&&` stops on false and `||` on true. The
                // right side is then not evaluated and cannot raise an error, which lets
                // `principal has x && principal.x == 1` guard an attribute that may be absent.
                if (*lhs != is_and) return Value{*lhs};
                auto rhs = boolean(e.kids[1]);
                if (!rhs) return std::nullopt;
                return Value{*rhs};
            }
            case Expr::Op::Not: {
                auto b = boolean(e.kids[0]);
                if (!b) return std::nullopt;
                return Value{!*b};
            }
            case Expr::Op::Eq:
            case Expr::Op::Ne: {
                auto lhs = eval(e.kids[0]);
                if (!lhs) return std::nullopt;
                auto rhs = eval(e.kids[1]);
                if (!rhs) return std::nullopt;
                // The comparison result is kept for Eq and flipped for Ne: equal values under `!=`
                // give true == false, hence false.
                return Value{(*lhs == *rhs) == (e.op == Expr::Op::Eq)};
            }
            case Expr::Op::In:
                return in(e);
            case Expr::Op::Has: {
                auto target = eval(e.kids[0]);
                if (!target) return std::nullopt;
                if (const auto* u = std::get_if<Uid>(&target->v)) {
                    const Entity* ent = ents_.get(*u);
                    // An entity that is not in the store has no attributes and yields false here,
                    // whereas reading an attribute from it in attr() is an error.
                    return Value{ent != nullptr && ent->attrs.contains(e.name)};
                }
                if (const auto* r = std::get_if<Record>(&target->v)) {
                    return Value{r->contains(e.name)};
                }
                return type_error("`has` needs an entity or a record");
            }
            case Expr::Op::Attr:
                return attr(e);
            case Expr::Op::Call:
                return call(e);
            case Expr::Op::SetLit: {
                Set s;
                s.reserve(e.kids.size());
                for (const auto& k : e.kids) {
                    auto v = eval(k);
                    if (!v) return std::nullopt;
                    s.push_back(std::move(*v));
                }
                return Value{std::move(s)};
            }
        }
        // Reached only if an enum value matched no case above.
        return type_error("unknown expression");
    }

    // Evaluates and insists on a boolean; no other type is converted. It returns none both for an
    // error inside the expression and for a value of the wrong type, with err_ set in either case.
    std::optional<bool> boolean(const Expr& e) {
        auto v = eval(e);
        if (!v) return std::nullopt;
        if (const bool* b = std::get_if<bool>(&v->v)) return *b;
        type_error("expected a boolean");
        return std::nullopt;
    }

    const std::string& error() const { return err_; }

  private:
    std::optional<Value> type_error(std::string msg) {
        err_ = std::move(msg);
        return std::nullopt;
    }

    std::optional<Value> in(const Expr& e) {
        auto lhs = eval(e.kids[0]);
        if (!lhs) return std::nullopt;
        auto rhs = eval(e.kids[1]);
        if (!rhs) return std::nullopt;
        const auto* a = std::get_if<Uid>(&lhs->v);
        if (!a) return type_error("`in` needs an entity on its left");
        if (const auto* b = std::get_if<Uid>(&rhs->v)) return Value{ents_.in(*a, *b)};
        if (const auto* set = std::get_if<Set>(&rhs->v)) {
            bool found = false;
            for (const auto& m : *set) {
                const auto* b = std::get_if<Uid>(&m.v);
                if (!b) return type_error("`in` needs entities on its right");
                // The loop goes on after a hit so that a member that is no entity is reported
                // wherever it stands in the set, not only when it precedes the match.
                found = found || ents_.in(*a, *b);
            }
            return Value{found};
        }
        return type_error("`in` needs an entity or a set of entities on its right");
    }

    std::optional<Value> attr(const Expr& e) {
        auto target = eval(e.kids[0]);
        if (!target) return std::nullopt;
        // Points either into the entity store or into the local `target`, so the value found must
        // be copied out before this method returns.
        const Record* attrs = nullptr;
        if (const auto* u = std::get_if<Uid>(&target->v)) {
            const Entity* ent = ents_.get(*u);
            if (!ent) return type_error(fmt::format("entity `{}` does not exist", render(*u)));
            attrs = &ent->attrs;
        } else if (const auto* r = std::get_if<Record>(&target->v)) {
            attrs = r;
        } else {
            return type_error("attribute access needs an entity or a record");
        }
        auto it = attrs->find(e.name);
        if (it == attrs->end()) {
            return type_error(fmt::format("no attribute `{}`", e.name));
        }
        return it->second;
    }

    std::optional<Value> call(const Expr& e) {
        // The kids are the target plus the arguments, so two kids mean exactly one argument.
        if (e.kids.size() != 2) return type_error(fmt::format("`{}` takes one argument", e.name));
        auto target = eval(e.kids[0]);
        if (!target) return std::nullopt;
        const auto* set = std::get_if<Set>(&target->v);
        if (!set) return type_error(fmt::format("`{}` needs a set", e.name));
        auto arg = eval(e.kids[1]);
        if (!arg) return std::nullopt;
        if (e.name == "contains") return Value{contains(*set, *arg)};
        const auto* other = std::get_if<Set>(&arg->v);
        if (e.name == "containsAny" || e.name == "containsAll") {
            if (!other) return type_error(fmt::format("`{}` needs a set argument", e.name));
            const bool any = e.name == "containsAny";
            for (const auto& m : *other) {
                // One loop serves both methods. containsAny returns true at the first member
                // found, containsAll returns false at the first one missing: [1,
                // 2].containsAll([1, 3]) passes 1 and stops at 3 with false. With an empty
                // argument set, containsAny is false and containsAll is true.
                if (contains(*set, m) == any) return Value{any};
            }
            return Value{!any};
        }
        return type_error(fmt::format("unknown method `{}`", e.name));
    }

    const Request& req_;
    const Entities& ents_;
    std::string err_;
};

bool scope_matches(const PolicySet::Scope& s, const Uid& uid, const Entities& ents) {
    switch (s.kind) {
        case PolicySet::Scope::Kind::Any:
            return true;
        case PolicySet::Scope::Kind::Eq:
            // Plain identity: parents play no part here, unlike in the In case, where belonging to
            // any one of the listed uids, directly or through ancestors, is enough.
            return s.uids.front() == uid;
        case PolicySet::Scope::Kind::In:
            for (const auto& u : s.uids) {
                if (ents.in(uid, u)) return true;
            }
            return false;
    }
    return false;
}

}  // namespace

// All or nothing: an error in any rule discards the rules parsed before it. Text holding only
// whitespace and comments gives an empty set, which denies every request.
Result<PolicySet> PolicySet::parse(std::string_view text) {
    PolicySet set;
    Parser p(text);
    while (!p.failed() && !p.at_end()) {
        auto policy = std::make_shared<Policy>();
        // The number is the count of rules stored so far, so ids follow text order without gaps.
        policy->id = fmt::format("policy{}", set.policies_.size());
        if (!p.policy(*policy)) break;
        set.policies_.push_back(std::move(policy));
    }
    if (p.failed()) return fail(Error::make(ErrorKind::InvalidQuery, p.error()));
    return set;
}

Response PolicySet::is_authorized(const Request& request, const Entities& entities) const {
    Response permits;
    Response forbids;
    for (const auto& p : policies_) {
        // Scopes come first, so the conditions of a rule whose head does not match are never
        // evaluated and add no errors.
        if (!scope_matches(p->principal, request.principal, entities) ||
            !scope_matches(p->action, request.action, entities) ||
            !scope_matches(p->resource, request.resource, entities)) {
            continue;
        }
        Evaluator ev(request, entities);
        bool holds = true;
        for (const auto& [when, cond] : p->conditions) {
            auto b = ev.boolean(cond);
            if (!b) {
                // Condition errors of permit and forbid rules alike are gathered in this one list,
                // each prefixed with the rule's id, and are returned whatever the decision is.
                permits.errors.push_back(fmt::format("{}: {}", p->id, ev.error()));
                holds = false;
                break;
            }
            // `when` carries true and `unless` false, so a single comparison serves both: an
            // `unless` whose expression is true gives true != false and drops the rule.
            if (*b != when) {
                holds = false;
                break;
            }
        }
        if (holds) (p->permit ? permits : forbids).reasons.push_back(p->id);
    }
    Response out;
    out.errors = std::move(permits.errors);
    // All rules have been evaluated before this point, so the reasons list every satisfied forbid,
    // or every satisfied permit if there is none. If neither list has an entry, the response keeps
    // its default Deny with no reasons.
    if (!forbids.reasons.empty()) {
        out.decision = Decision::Deny;
        out.reasons = std::move(forbids.reasons);
    } else if (!permits.reasons.empty()) {
        out.decision = Decision::Allow;
        out.reasons = std::move(permits.reasons);
    }
    return out;
}

}  // namespace engine::iam::cedar
