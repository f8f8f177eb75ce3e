#pragma once
// The NimbralQL parser: one class whose member functions are spread over the files of this
// directory (basics, numbers, primary values, expressions, objects, record ids, idioms, kinds,
// calls) and of stmt/ (statements). Every parser reads tokens through the look-ahead of basic.cpp,
// never the lexer directly, and fails with a SyntaxError by value.
//
// Recursion is bounded three ways: the remaining query depth (statement lists, entries,
// subqueries, parenthesised operands, IF), the remaining object depth (array and object
// literals) and a nesting guard on every other recursive production (prefix chains, casts,
// call arguments, idiom brackets, kinds) that also watches the thread's remaining stack.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/error/parse_result.hpp"
#include "engine/syn/lexer/lexer.hpp"
#include "engine/syn/parser/token_buffer.hpp"

namespace engine::syn {

struct ParserSettings {
    uint64_t object_recursion_limit = 100;
    uint64_t query_recursion_limit = 20;
    // Plain strands that read as a record id, datetime or uuid become that value.
    bool legacy_strands = false;
    // Record keys may be digit-led words (123abc).
    bool loose_record_keys = false;
    bool record_references_enabled = false;
    bool bearer_access_enabled = false;
    bool define_api_enabled = false;
    // Strands may hold "\0" (Lexer::set_nul_escapes).
    bool nul_escapes = false;
};

// Binding power of operators; a larger value binds more strongly.
enum class BindingStrength : uint8_t {
    Lowest,
    Or,
    And,
    Equality,
    Relation,
    Additive,
    Multiplicative,
    Power,
    Cast,
    Range,
    Nullish,
    Prefix,
};

// Collects an object's entries in written order and orders them once at the end, a repeated
// key keeping its last value: large objects cost one sort instead of a sorted insert per key.
class ObjectBuilder {
  public:
    ObjectBuilder() { entries_.reserve(8); }
    // Entries already in key order, to be added to.
    explicit ObjectBuilder(sql::Object start) : entries_(std::move(start.entries)) {}
    void add(std::string key, sql::Value v);
    sql::Object finish() &&;

  private:
    std::vector<std::pair<std::string, sql::Value>> entries_;
    bool ordered_ = true;  // keys strictly increasing so far
};

// Levels of nesting the guard allows for productions that no depth setting counts.
inline constexpr uint32_t kMaxParseNesting = 512;

class Parser {
  public:
    // `source` must outlive the parser and be at most kMaxSourceLength bytes.
    explicit Parser(std::string_view source, ParserSettings settings = {});

    const ParserSettings& settings() const noexcept { return settings_; }
    bool table_as_field() const noexcept { return table_as_field_; }
    void set_table_as_field(bool on) noexcept { table_as_field_ = on; }
    uint64_t remaining_query_depth() const noexcept { return query_depth_; }
    uint64_t remaining_object_depth() const noexcept { return object_depth_; }
    Span last_span() const noexcept { return last_span_; }
    // The first buffered token's span, else the last consumed one.
    Span recent_span() const noexcept;
    Lexer& lexer() noexcept { return lexer_; }
    // Whether a FOR of the code being read stands around the reading point.
    bool in_loop() const noexcept { return in_loop_; }

    // ---- Token look-ahead and consumption ----

    Token peek();
    Token peek_whitespace();
    Token peek1();
    Token peek_whitespace1();
    Token next();
    // Like next, but whitespace tokens are returned too.
    Token next_whitespace();
    Token pop_peek();
    bool eat(TokenKind kind);
    bool eat_whitespace(TokenKind kind);
    ParseResult<void> expect_closing_delimiter(TokenKind close, Span open);
    // Consumes the next token, which must be `kind`; else the expected-token error naming
    // the kind's description.
    ParseResult<void> expect(TokenKind kind);
    // Reads a literal ahead into one Glued token; returns the token after it.
    ParseResult<Token> glue();
    bool peek_continues_idiom();
    std::string_view span_str(Span span) const;

    // ---- Readers of one token ----

    ParseResult<std::string> parse_ident();
    ParseResult<std::string> parse_param();
    ParseResult<std::string> parse_string();
    ParseResult<sql::Uuid> parse_uuid();
    ParseResult<sql::Regex> parse_regex();
    ParseResult<std::string> parse_key_ident();
    static bool is_record_key_start(TokenKind kind);

    // ---- Numbers, durations, datetimes ----

    ParseResult<sql::Number> next_number();
    ParseResult<uint8_t> next_unsigned_u8();
    ParseResult<uint32_t> next_unsigned_u32();
    ParseResult<uint64_t> parse_unsigned_token();
    ParseResult<uint16_t> parse_u16();
    ParseResult<double> next_float();
    // The float reader at 32-bit width; a value beyond the 32-bit range is refused rather than
    // kept as an infinity that no text could give back.
    ParseResult<float> parse_f32();
    ParseResult<sql::VectorType> parse_vector_type();
    ParseResult<sql::Datetime> next_datetime();
    ParseResult<sql::Duration> parse_duration_token();
    ParseResult<sql::Value> parse_number_like_prime();

    // ---- Values and expressions ----

    ParseResult<sql::Value> parse_expression(BindingStrength min);
    ParseResult<sql::Value> parse_expression_tables();
    ParseResult<sql::Value> parse_expression_fields();
    ParseResult<sql::Value> parse_expression_inherited();
    ParseResult<sql::Value> parse_range_after(sql::Value start, bool excluded_start);
    bool starts_doc_path(Token at);
    ParseResult<sql::Operator> parse_nearest_neighbour_operator(Token open);
    ParseResult<sql::Distance> parse_distance_measure();
    ParseResult<sql::Value> parse_prime_value();
    // One JSON-like literal: no expressions, parameters or calls.
    ParseResult<sql::Value> parse_json_value();
    ParseResult<sql::Array> parse_array(Span open);
    ParseResult<sql::Value> parse_inner_subquery_or_field(Span open);
    ParseResult<sql::Subquery> parse_inner_subquery(std::optional<Span> open);
    ParseResult<sql::Value> parse_target_value();
    ParseResult<std::vector<sql::Value>> parse_target_list();

    // ---- Objects, blocks, geometries ----

    ParseResult<sql::Value> parse_object_like(Span open);
    ParseResult<sql::Object> parse_object(Span open);
    ParseResult<sql::Object> parse_object_entries(sql::Object map, Span open);
    ParseResult<sql::Object> parse_object_after_key(std::string key, sql::Object map, Span open);
    ParseResult<std::string> parse_object_key();
    ParseResult<sql::Block> parse_block(Span open);
    ParseResult<sql::Entry> parse_entry();

    // ---- Record ids ----

    ParseResult<sql::Thing> parse_record_id_or_range();
    ParseResult<sql::Thing> parse_record_id_tail(std::string table);
    ParseResult<sql::Id> parse_record_key();
    ParseResult<sql::Thing> parse_thing();
    ParseResult<sql::Thing> parse_thing_rest(std::string table);
    ParseResult<sql::Thing> parse_record_string(bool double_quoted);
    ParseResult<sql::GraphSubject> parse_graph_subject();

    // ---- Idioms ----

    ParseResult<sql::Idiom> parse_idiom();
    ParseResult<sql::Idiom> parse_idiom_rest(std::vector<sql::Part> parts);
    ParseResult<sql::Value> parse_remaining_value_idiom(std::vector<sql::Part> parts);
    ParseResult<sql::Part> parse_dot_part();
    ParseResult<sql::Part> parse_bracket_part(Span open);
    // One index inside brackets of a simple (`[$]` allowed) or local idiom.
    ParseResult<sql::Part> parse_index_part(bool simple);
    ParseResult<sql::Idiom> parse_simple_idiom();
    ParseResult<sql::Idiom> parse_local_idiom();
    ParseResult<std::vector<sql::Idiom>> parse_idioms();
    ParseResult<sql::Graph> parse_graph(sql::Dir dir);
    ParseResult<sql::Fields> parse_projection();

    // ---- Kinds ----

    ParseResult<sql::Kind> parse_cast_kind(Span open);
    ParseResult<sql::Kind> parse_kind_alternatives();
    ParseResult<sql::Kind> parse_kind_atom();
    ParseResult<sql::Kind> parse_kind_base();
    ParseResult<sql::Literal> parse_kind_literal();

    // ---- Calls, closures, mocks ----

    ParseResult<std::vector<sql::Value>> parse_call_arguments();
    ParseResult<sql::Function> parse_user_function_call();
    // `::a::b` after a consumed `fn`, giving "a::b".
    ParseResult<std::string> parse_function_path();
    ParseResult<sql::Model> parse_model_call();
    ParseResult<sql::Value> parse_builtin(Span first);
    ParseResult<sql::Function> parse_script();
    ParseResult<std::optional<sql::Value>> try_parse_inline(const sql::Value& subject);
    ParseResult<sql::Value> parse_closure_or_mock(Span bar);
    ParseResult<sql::Value> parse_closure_after_args(
        std::vector<std::pair<std::string, sql::Kind>> args);
    std::optional<sql::Value> reparse_legacy_strand(std::string_view text);

    // ---- Statements (stmt/) ----

    ParseResult<sql::CreateStatement> parse_create_stmt();
    ParseResult<sql::DefineStatement> parse_define_stmt();
    ParseResult<sql::DeleteStatement> parse_delete_stmt();
    ParseResult<sql::InsertStatement> parse_insert_stmt();
    ParseResult<sql::IfelseStatement> parse_if_stmt();
    ParseResult<sql::RelateStatement> parse_relate_stmt();
    ParseResult<sql::OutputStatement> parse_return_stmt();
    ParseResult<sql::SelectStatement> parse_select_stmt();
    ParseResult<sql::UpdateStatement> parse_update_stmt();
    ParseResult<sql::UpsertStatement> parse_upsert_stmt();
    ParseResult<sql::RemoveStatement> parse_remove_statement();
    ParseResult<sql::RebuildStatement> parse_rebuild_statement();
    ParseResult<sql::SetStatement> parse_let_stmt();
    ParseResult<sql::ThrowStatement> parse_throw_stmt();
    ParseResult<sql::ForeachStatement> parse_for_stmt();
    ParseResult<sql::AlterStatement> parse_alter_stmt();
    ParseResult<sql::InfoStatement> parse_info_stmt();
    ParseResult<sql::LiveStatement> parse_live_stmt();
    ParseResult<sql::AccessStatement> parse_access_stmt();

    // ---- Shared readers of definitions (stmt/levels.cpp) ----

    // ROOT (KV), NAMESPACE (NS), DATABASE (DB), and SCOPE (SC) with its name when
    // `scope_allowed`.
    ParseResult<sql::Base> parse_base(bool scope_allowed);
    // `fn::a::b`, giving "a::b".
    ParseResult<std::string> parse_function_name();
    // One or more table names separated by commas.
    ParseResult<std::vector<sql::TableConfig>> parse_table_configs();

    // ---- Definitions (stmt/define.cpp, stmt/define_access.cpp); each is called with its kind
    // keyword consumed and stops before the first word that is none of its clauses ----

    ParseResult<sql::DefineNamespaceStatement> parse_define_namespace();
    ParseResult<sql::DefineDatabaseStatement> parse_define_database();
    ParseResult<sql::DefineFunctionStatement> parse_define_function();
    ParseResult<sql::DefineParamStatement> parse_define_param();
    ParseResult<sql::DefineTableStatement> parse_define_table();
    ParseResult<sql::DefineUserStatement> parse_define_user();
    ParseResult<sql::DefineAccessStatement> parse_define_access();
    ParseResult<sql::DefineAnalyzerStatement> parse_define_analyzer();
    ParseResult<sql::DefineEventStatement> parse_define_event();
    ParseResult<sql::DefineFieldStatement> parse_define_field();
    ParseResult<sql::DefineIndexStatement> parse_define_index();
    ParseResult<sql::DefineConfigStatement> parse_define_config();
    // Refused unless the define-api setting is on.
    ParseResult<sql::DefineApiStatement> parse_define_api();
    // MIDDLEWARE and PERMISSIONS clauses in any order; may read none.
    ParseResult<sql::ApiConfig> parse_api_config();
    // After MIDDLEWARE: `api::name(args)` entries separated by commas (a trailing one allowed).
    ParseResult<sql::RequestMiddleware> parse_middleware_list();
    // AUTO, NONE, TABLES … and FUNCTIONS … clauses in any order; may read none.
    ParseResult<sql::GraphQLConfig> parse_graphql_config();
    // After REFERENCE: ON DELETE and its strategy, or IGNORE when ON does not follow.
    ParseResult<sql::Reference> parse_reference();
    // The legacy SCOPE and TOKEN forms, read as the access methods they stand for.
    ParseResult<sql::DefineAccessStatement> parse_define_scope();
    ParseResult<sql::DefineAccessStatement> parse_define_token();
    // JWT settings after the word JWT; keys the text leaves open are drawn at random.
    ParseResult<sql::JwtAccess> parse_jwt();

    // ---- Clauses of definitions (stmt/define_clauses.cpp) ----

    ParseResult<sql::ChangeFeed> parse_changefeed();
    // The view query from its SELECT; parentheses around it are the caller's.
    ParseResult<sql::View> parse_view();
    // After TYPE RELATION.
    ParseResult<sql::Relation> parse_relation_type();
    ParseResult<sql::Kind> parse_table_union();
    // After PERMISSIONS of a table (`field` false) or a field definition.
    ParseResult<sql::Permissions> parse_permissions_clause(bool field);
    // One FOR group after its FOR: overwrites the actions it names.
    ParseResult<void> parse_action_permission(sql::Permissions& into, bool field);
    // NONE, FULL or WHERE and a condition.
    ParseResult<sql::Permission> parse_single_permission();
    // After TYPE of DEFINE TABLE and ALTER TABLE.
    ParseResult<sql::TableType> parse_table_type();

    // ---- Whole queries and statement dispatch (stmt/query.cpp) ----

    // Statements separated by `;` up to the end of the input.
    ParseResult<std::vector<sql::Statement>> parse_query();
    // One statement under the query depth guard.
    ParseResult<sql::Statement> parse_statement();
    // The short statements read in place (stmt/short.cpp).
    ParseResult<sql::AnalyzeStatement> parse_analyze_stmt();
    ParseResult<sql::KillStatement> parse_kill_stmt();
    ParseResult<sql::OptionStatement> parse_option_stmt();
    ParseResult<sql::UseStatement> parse_use_stmt();
    ParseResult<sql::ShowStatement> parse_show_stmt();

    // ---- Clauses of the data statements (stmt/clauses.cpp); each consumes nothing and gives
    // none when its keyword is not next ----

    ParseResult<std::optional<sql::With>> try_parse_with();
    ParseResult<std::optional<sql::Data>> try_parse_data();
    ParseResult<std::optional<sql::Cond>> try_parse_condition();
    ParseResult<std::optional<sql::Output>> try_parse_output();
    ParseResult<std::optional<sql::Timeout>> try_parse_timeout();
    ParseResult<std::optional<sql::Version>> try_parse_version();
    std::optional<sql::Explain> parse_explain_clause();
    ParseResult<sql::Operator> parse_assignment_operator();

    // ---- Selection clauses (stmt/selection.cpp); SPLIT, GROUP and ORDER check their idioms
    // against the projection and its span ----

    ParseResult<std::optional<sql::Splits>> try_parse_split(const sql::Fields& fields,
                                                            Span fields_span);
    ParseResult<std::optional<sql::Groups>> try_parse_group(const sql::Fields& fields,
                                                            Span fields_span);
    ParseResult<std::optional<sql::Ordering>> try_parse_orders(const sql::Fields& fields,
                                                               Span fields_span);
    ParseResult<sql::Order> parse_order();
    ParseResult<std::optional<sql::Limit>> try_parse_limit();
    ParseResult<std::optional<sql::Start>> try_parse_start();
    ParseResult<std::optional<sql::Fetchs>> try_parse_fetch();
    ParseResult<void> parse_fetch(std::vector<sql::Fetch>& out);
    enum class ClauseKind : uint8_t { Split, Order, Group };
    static ParseResult<void> check_idiom(ClauseKind kind, const sql::Fields& fields,
                                         const sql::Idiom& idiom, Span fields_span,
                                         Span idiom_span);

    // ---- Errors ----

    // The expectation rule: the error for `found` where `what` was expected.
    SyntaxError unexpected(Token found, std::string_view what);
    // "Exceeded query recursion depth limit" at the last consumed token.
    SyntaxError depth_error() const;

  private:
    friend class NestingGuard;
    friend class QueryDepthGuard;
    friend class ObjectDepthGuard;
    friend class LoopScope;

    // Consumes `opening` for a compound reader: the lexer must stand right after it, so
    // tokens looked at beyond it are dropped and the lexer rewinds to its end.
    void begin_compound_read(Token opening);
    // Makes the literal read from `opening` to where the lexer stands the last consumed span.
    void end_compound_read(Token opening) noexcept;
    // Number or duration from a Digits or sign token just consumed.
    ParseResult<std::variant<sql::Number, sql::Duration>> read_numeric(Token start);
    ParseResult<NumberKind> read_number_kind(Token start);
    ParseResult<sql::Number> read_number(Token start);
    ParseResult<sql::Number> convert_number(Span span, NumberKind kind);
    ParseResult<sql::Duration> read_duration_at(Token start);
    ParseResult<sql::Datetime> read_datetime_at(Token opening);
    ParseResult<uint64_t> read_unsigned(uint64_t max);
    // Reads a float's text (sign, digits, fraction, exponent, an `f` suffix) after its first
    // token; gives the span to convert, which leaves the suffix out.
    ParseResult<Span> read_float_text();
    ParseResult<sql::Value> parse_prefix_or_prime(BindingStrength min);
    ParseResult<sql::Value> parse_infix_op(BindingStrength s, Token token, sql::Value lhs);
    ParseResult<sql::Value> parse_identifier_prime();
    ParseResult<sql::Value> parse_less_than_prime(Token lt);
    ParseResult<sql::Value> continue_path(sql::Value v);
    ParseResult<sql::Value> parse_subquery_statement(Token keyword);
    ParseResult<sql::Value> parse_point_or_value(Span open);
    ParseResult<sql::Value> parse_geometry_type_first(Span open);
    ParseResult<sql::Value> parse_geometry_coordinates_first(Span open);
    ParseResult<sql::Value> parse_collection_geometries_first(Span open);
    ParseResult<std::optional<sql::Value>> parse_graph_or_edges(std::vector<sql::Part>& parts,
                                                                sql::Dir dir);
    ParseResult<std::vector<sql::Part>> parse_part_loop(std::vector<sql::Part> parts,
                                                        bool value_idiom,
                                                        std::optional<sql::Value>* edges);
    ParseResult<sql::Part> parse_part_in_braces(Span open);
    ParseResult<sql::Part> parse_recursion_part(Span open);
    ParseResult<std::vector<sql::DestructurePart>> parse_destructuring(Span open);
    ParseResult<std::optional<sql::RecurseInstruction>> parse_recursion_instruction();
    ParseResult<std::string> parse_geometry_name();
    ParseResult<sql::Value> parse_mock(Span bar);
    ParseResult<std::vector<std::pair<std::string, sql::Kind>>> parse_closure_parameters(Span bar);
    ParseResult<std::vector<sql::Value>> parse_builtin_args();
    ParseResult<std::string> parse_model_version_number(bool adjacent);
    struct DefinePrefix {
        bool if_not_exists = false;
        bool overwrite = false;
    };
    // IF NOT EXISTS or OVERWRITE, or neither; never both.
    ParseResult<DefinePrefix> parse_define_prefix();
    bool stack_exhausted() const noexcept;

    Lexer lexer_;
    GluedValue glued_;
    uint64_t object_depth_;
    uint64_t query_depth_;
    ParserSettings settings_;
    Span last_span_{};
    TokenBuffer buffer_;
    bool table_as_field_ = true;
    uint32_t nesting_ = 0;
    // Whether a FOR of the code being read stands around the reading point: a BREAK or
    // CONTINUE outside one can steer no loop, whatever loop its code is later run in.
    bool in_loop_ = false;
};

// Sets for its lifetime whether the code read next stands in a loop of its own: a FOR's body
// opens one; a definition, a closure or a future is code of its own, with no loop around it.
class LoopScope {
  public:
    LoopScope(Parser& p, bool open) : p_(p), was_(p.in_loop_) { p.in_loop_ = open; }
    ~LoopScope() { p_.in_loop_ = was_; }
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;

  private:
    Parser& p_;
    bool was_;
};

// RAII guards for the depth counters. Each checks on entry (`ok()` false: the counter was
// exhausted and nothing was taken) and gives its unit back on exit, whatever the outcome.
class NestingGuard {
  public:
    explicit NestingGuard(Parser& p) : p_(p) {
        ok_ = p.nesting_ < kMaxParseNesting && !p.stack_exhausted();
        if (ok_) ++p.nesting_;
    }
    ~NestingGuard() {
        if (ok_) --p_.nesting_;
    }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool ok() const noexcept { return ok_; }

  private:
    Parser& p_;
    bool ok_;
};

class QueryDepthGuard {
  public:
    explicit QueryDepthGuard(Parser& p) : p_(p), ok_(p.query_depth_ > 0) {
        if (ok_) --p.query_depth_;
    }
    ~QueryDepthGuard() {
        if (ok_) ++p_.query_depth_;
    }
    QueryDepthGuard(const QueryDepthGuard&) = delete;
    QueryDepthGuard& operator=(const QueryDepthGuard&) = delete;
    bool ok() const noexcept { return ok_; }

  private:
    Parser& p_;
    bool ok_;
};

class ObjectDepthGuard {
  public:
    explicit ObjectDepthGuard(Parser& p) : p_(p), ok_(p.object_depth_ > 0) {
        if (ok_) --p.object_depth_;
    }
    ~ObjectDepthGuard() {
        if (ok_) ++p_.object_depth_;
    }
    ObjectDepthGuard(const ObjectDepthGuard&) = delete;
    ObjectDepthGuard& operator=(const ObjectDepthGuard&) = delete;
    bool ok() const noexcept { return ok_; }

  private:
    Parser& p_;
    bool ok_;
};

}  // namespace engine::syn
