/*
 * Finds what would change meaning in the next version by rendering stored definitions and record
 * values with the next-version writers and collecting the issues they raise. The walk goes from
 * the root through namespaces and databases to tables and their records, or starts lower when the
 * session has a namespace or database selected. All steps of one `Diagnosis` share the list of
 * findings and the path that says where the walk stands; `Path` objects extend that path for a
 * scope and cut it back. A failed read or permission check ends the walk, and its error is
 * returned instead of the findings.
 */
#include "engine/fnc/migration.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "engine/cnf/settings.hpp"
#include "engine/iam/check.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/key_transaction.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/kvs/version/key_schema.hpp"
#include "engine/kvs/version/migration_issue.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/render/next_version.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/api_definition.hpp"
#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/sql/syntax/statements/define_function.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace engine::fnc {

namespace {

// Records read from a table at a time.
constexpr uint64_t kRecordBatch = 1024;

// The path element pushed for the scope of one step, cut back when the step ends.
class Path {
  public:
    // Remembers the length on entry, so nested objects must end in reverse order of creation, as
    // scopes make them do.
    explicit Path(std::vector<sql::Value>& origin) : origin_(origin), size_(origin.size()) {}
    // Runs on early returns as well, so a step that fails leaves the shared path as it found it.
    ~Path() { origin_.resize(size_); }
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    Path& add(sql::Value v) {
        origin_.push_back(std::move(v));
        return *this;
    }
    // Back to the length at the step's start, for the next sibling.
    void reset() { origin_.resize(size_); }

  private:
    std::vector<sql::Value>& origin_;
    size_t size_;
};

sql::Value text(std::string_view s) {
    return sql::Value(sql::Strand(s));
}

class Diagnosis {
  public:
    // Dereferences the transaction at once, so the caller must have checked that there is one.
    // Both context and transaction are held by reference and must outlive the object.
    Diagnosis(const sql::Context& ctx, bool probe) : ctx_(ctx), tx_(*ctx.tx()), probe_(probe) {}

    Status root(const sql::Options& opt);
    Status namespace_step(sql::Options opt, const std::string& ns);
    Status database_step(sql::Options opt, const std::string& ns, const std::string& db);

    sql::Value result() const {
        sql::Array out;
        out.items.reserve(issues_.size());
        for (const kvs::MigrationIssue& i : issues_) out.items.push_back(i.to_value());
        return sql::Value(std::move(out));
    }

  private:
    // One check: a fresh text, a pass over the call's findings and origin, the flags of the
    // context the definition sits in.
    template <typename Write>
    void check(bool value_context, Write&& write) {
        // The buffer is shared by all checks and each starts it empty, so one check's text does
        // not run into the next.
        source_.clear();
        kvs::MigrationPass pass(issues_, origin_);
        // Both flags are on for params, events and the text of records, and off for the other
        // definitions.
        pass.future_stored = value_context;
        pass.closure_stored = value_context;
        sql::fmt::Formatter f(source_, pass);
        std::forward<Write>(write)(f);
    }

    Status accesses(const kvs::Transaction::List<sql::DefineAccessStatement>& list);
    Status table_step(const std::string& ns, const std::string& db,
                      const sql::DefineTableStatement& table);
    Status records(const std::string& ns, const std::string& db, const std::string& table);

    const sql::Context& ctx_;
    kvs::Transaction& tx_;
    bool probe_;
    std::vector<kvs::MigrationIssue> issues_;
    // Alternates a kind word and a name, for example "ns", "a", "db", "b", "table", "t", "index",
    // "i".
    std::vector<sql::Value> origin_;
    std::string source_;
};

Status allowed(const sql::Options& opt, sql::ResourceKind kind, sql::Base base) {
    return iam::is_allowed(opt, iam::Action::View, kind, base);
}

Status Diagnosis::accesses(const kvs::Transaction::List<sql::DefineAccessStatement>& list) {
    Path path(origin_);
    path.add(text("access"));
    for (const sql::DefineAccessStatement& a : *list) {
        // Created anew for each element: its end removes the name before the next sibling adds its
        // own.
        Path named(origin_);
        named.add(text(a.name));
        check(false, [&](sql::fmt::Formatter& f) { sql::next_version::write_define_access(a, f); });
    }
    return {};
}

Status Diagnosis::root(const sql::Options& opt) {
    // With a namespace selected, neither the right to view the root nor the root's accesses come
    // into play.
    if (const std::string* ns = opt.ns()) return namespace_step(opt, *ns);
    QVR_CHECK(allowed(opt, sql::ResourceKind{sql::ResourceKind::Namespace{}},
                      sql::Base{sql::Base::Root{}}));
    const auto namespaces = QVR_TRY(tx_.all_ns());
    for (const sql::DefineNamespaceStatement& n : *namespaces)
        QVR_CHECK(namespace_step(opt, n.name));
    // Users have no construct that changes meaning: they are not examined.
    return accesses(QVR_TRY(tx_.all_root_accesses()));
}

// Takes the options by value, so that setting the namespace here does not show in the caller's
// loop over its siblings.
Status Diagnosis::namespace_step(sql::Options opt, const std::string& ns) {
    const std::string* selected_db = opt.db();
    // A copy, because `opt.db()` may point into the options, which are changed by `set_ns` and
    // moved from below.
    const std::optional<std::string> db =
        selected_db ? std::optional<std::string>(*selected_db) : std::nullopt;
    opt.set_ns(ns);
    Path path(origin_);
    path.add(text("ns")).add(text(ns));
    // A selected database narrows the walk to it: the namespace-level check and the namespace's
    // own accesses are passed over.
    if (db) return database_step(std::move(opt), ns, *db);
    QVR_CHECK(
        allowed(opt, sql::ResourceKind{sql::ResourceKind::Database{}}, sql::Base{sql::Base::Ns{}}));
    const auto databases = QVR_TRY(tx_.all_db(ns));
    // Every call gets its own copy of the options, so the database set for one does not carry over
    // to the next.
    for (const sql::DefineDatabaseStatement& d : *databases)
        QVR_CHECK(database_step(opt, ns, d.name));
    return accesses(QVR_TRY(tx_.all_ns_accesses(ns)));
}

Status Diagnosis::database_step(sql::Options opt, const std::string& ns, const std::string& db) {
    opt.set_db(db);
    QVR_CHECK(
        allowed(opt, sql::ResourceKind{sql::ResourceKind::Database{}}, sql::Base{sql::Base::Db{}}));
    Path path(origin_);
    path.add(text("db")).add(text(db));
    QVR_CHECK(accesses(QVR_TRY(tx_.all_db_accesses(ns, db))));
    {
        // The block ends this path element before the next group starts; otherwise params would be
        // filed under "api".
        Path apis(origin_);
        apis.add(text("api"));
        const auto apis_list = QVR_TRY(tx_.all_db_apis(ns, db));
        for (const sql::ApiDefinition& api : *apis_list) {
            Path named(origin_);
            named.add(text(api.path.to_string()));
            // Actions, fallback and config are separate texts but share one origin, which names
            // the API and not the part of it.
            for (const sql::ApiAction& a : api.actions)
                check(false,
                      [&](sql::fmt::Formatter& f) { sql::next_version::write_api_action(a, f); });
            if (api.fallback)
                check(false, [&](sql::fmt::Formatter& f) {
                    sql::next_version::write_value(*api.fallback, f);
                });
            if (api.config)
                check(false, [&](sql::fmt::Formatter& f) {
                    sql::next_version::write_api_config(*api.config, f);
                });
        }
    }
    {
        Path params(origin_);
        params.add(text("param"));
        const auto param_list = QVR_TRY(tx_.all_db_params(ns, db));
        for (const sql::DefineParamStatement& p : *param_list) {
            Path named(origin_);
            named.add(text(p.name));
            check(true,
                  [&](sql::fmt::Formatter& f) { sql::next_version::write_stored_param(p, f); });
        }
    }
    {
        Path functions(origin_);
        functions.add(text("function"));
        const auto function_list = QVR_TRY(tx_.all_db_functions(ns, db));
        for (const sql::DefineFunctionStatement& fn : *function_list) {
            Path named(origin_);
            named.add(text(fn.name));
            check(false,
                  [&](sql::fmt::Formatter& f) { sql::next_version::write_stored_function(fn, f); });
        }
    }
    // The lists are held while the loops read them.
    const auto tables = QVR_TRY(tx_.all_tb(ns, db));
    for (const sql::DefineTableStatement& table : *tables) QVR_CHECK(table_step(ns, db, table));
    return {};
}

Status Diagnosis::table_step(const std::string& ns, const std::string& db,
                             const sql::DefineTableStatement& table) {
    // Read before the text is written, because the writer passed to `check` has no way to hand on
    // a failed read.
    const auto fields = QVR_TRY(tx_.all_tb_fields(ns, db, table.name));
    // The table and its fields share one text, so that their findings point into it.
    check(false, [&](sql::fmt::Formatter& f) {
        sql::next_version::write_stored_table(table, f);
        for (const sql::DefineFieldStatement& field : *fields) {
            f.write_str(";\n");
            sql::next_version::write_stored_field(field, f);
        }
    });
    Path path(origin_);
    path.add(text("table")).add(text(table.name));
    {
        Path events(origin_);
        events.add(text("event"));
        const auto event_list = QVR_TRY(tx_.all_tb_events(ns, db, table.name));
        for (const sql::DefineEventStatement& e : *event_list) {
            Path named(origin_);
            named.add(text(e.name));
            check(true,
                  [&](sql::fmt::Formatter& f) { sql::next_version::write_stored_event(e, f); });
        }
    }
    {
        Path indexes(origin_);
        indexes.add(text("index"));
        const auto index_list = QVR_TRY(tx_.all_tb_indexes(ns, db, table.name));
        for (const sql::DefineIndexStatement& i : *index_list) {
            Path named(origin_);
            named.add(text(i.name));
            check(false,
                  [&](sql::fmt::Formatter& f) { sql::next_version::write_stored_index(i, f); });
        }
    }
    return records(ns, db, table.name);
}

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

sql::Value key_value(const sql::Id& id) {
    return std::visit(
        [](const auto& k) -> sql::Value {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, int64_t>)
                return sql::Value(k);
            else if constexpr (std::is_same_v<K, std::string>)
                return sql::Value(sql::Strand(k));
            else if constexpr (std::is_same_v<K, sql::Uuid> || std::is_same_v<K, sql::Array> ||
                               std::is_same_v<K, sql::Object>)
                return sql::Value(k);
            else
                // A stored record's key is never a generator or a range.
                return sql::Value();
        },
        id.v);
}

Status Diagnosis::records(const std::string& ns, const std::string& db, const std::string& table) {
    // With a probe the count limits the records per table, as each call starts a new budget.
    // Without one the limit is the largest 64-bit number, and the loop ends when a scan finds
    // nothing.
    uint64_t budget =
        probe_ ? cnf::MIGRATION_TABLE_PROBE_COUNT() : std::numeric_limits<uint64_t>::max();
    kvs::KeyRange range{kvs::to_key(QVR_TRY(key::thing::prefix(ns, db, table))),
                        kvs::to_key(QVR_TRY(key::thing::suffix(ns, db, table)))};
    // Lives across batches, so that keys are compared with those of the whole table read so far
    // and not just their own batch.
    kvs::KeySchema schema;
    bool found = false;
    while (budget > 0) {
        // Asked once per batch, so a long table can be interrupted between scans.
        QVR_CHECK(ctx_.check_done());
        // A probe of 1500, for example, reads 1024 records and then 476. As `n` is at most the
        // budget, the subtraction at the end of the loop can't wrap.
        const uint64_t n = std::min(budget, kRecordBatch);
        const std::vector<kvs::KeyVal> batch = QVR_TRY(tx_.scan(range, static_cast<uint32_t>(n)));
        if (batch.empty()) break;
        for (const kvs::KeyVal& kv : batch) {
            const key::thing::Thing key = QVR_TRY(key::thing::decode(bytes_of(kv.first)));
            Path path(origin_);
            path.add(text("record")).add(key_value(key.id));
            // One finding on key order is enough for a table: after it the keys are no longer
            // merged, while the values are still checked.
            if (!found) {
                const kvs::KeySchema::Outcome o = schema.merge(key.id);
                if (o != kvs::KeySchema::Outcome::Fine) {
                    found = true;
                    // Raised outside `check`, as it concerns the key and no rendered text; it
                    // carries the path of the record at which it showed.
                    kvs::MigrationPass pass(issues_, origin_);
                    pass.raise_unlocated(
                        sql::IssueKind::NumberKeyOrdering, sql::IssueSeverity::CanBreak,
                        o == kvs::KeySchema::Outcome::TooVaried
                            ? "Found table key schema with a very poly-morphic type, table could "
                              "contain keys which might have a different ordering in 3.0"
                            : "Found number keys with different types in the same position "
                              "within a record-id key which will have a different order in 3.0");
                }
            }
            // The stored bytes are decoded first; a record that can't be decoded ends the
            // diagnosis with its error.
            const sql::Value value = QVR_TRY(revision::from_bytes<sql::Value>(bytes_of(kv.second)));
            const auto fields = QVR_TRY(tx_.all_tb_fields(ns, db, table));
            check(true, [&](sql::fmt::Formatter& f) {
                sql::next_version::write_value(value, f);
                for (const sql::DefineFieldStatement& field : *fields) {
                    f.write_str(";\n");
                    sql::next_version::write_stored_field(field, f);
                }
            });
        }
        range.begin = batch.back().first;
        range.begin.push_back('\xFF');
        budget -= n;
    }
    return {};
}

}  // namespace

Result<sql::Value> migration_diagnose(const sql::Context& ctx, const sql::Options& opt,
                                      bool probe) {
    // Has to come first: the constructor below dereferences the transaction.
    if (!ctx.tx())
        return Error::make(ErrorKind::Unreachable,
                           std::string_view("migration::diagnose outside a transaction"));
    Diagnosis d(ctx, probe);
    QVR_CHECK(d.root(opt));
    return d.result();
}

}  // namespace engine::fnc
