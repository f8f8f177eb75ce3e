#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/exe/drop_aside.hpp"
#include "engine/fnc/api_invoke.hpp"
#include "engine/fnc/args.hpp"
#include "engine/fnc/call_builtins.hpp"
#include "engine/fnc/dispatch.hpp"
#include "engine/fnc/function.hpp"
#include "engine/fnc/migration.hpp"
#include "engine/fnc/password_hash.hpp"
#include "engine/kvs/refs.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/on_cpu_pool.hpp"
#include "engine/sql/ctx/services.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/eval/compute.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/value/value_diff.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::fnc {

namespace {

using namespace fnc::detail;
using namespace args;

// Outgoing HTTP is never made by this engine: the arguments are checked, then refused.
template <auto Take>
Result<sql::Value> http_refused(Call& c) {
    if (auto t = Take(c.name, std::move(c.args)); !t) return std::move(t).error();
    return Error(ErrorKind::HttpDisabled);
}

// Hashing runs on the CPU pool under the statement's deadline and cancel, once the memory
// `Memory` gives from the first argument is granted (sql::on_cpu_pool).
template <auto Take, auto Body, auto Memory>
Result<sql::Value> on_cpu_pool(Call& c) {
    auto t = Take(c.name, std::move(c.args));
    if (!t) return std::move(t).error();
    const uint64_t memory = Memory(std::get<0>(*t));
    Result<Result<sql::Value>> r = sql::on_cpu_pool(
        c.ctx, memory,
        [in = std::move(t).value()]() mutable { return std::apply(Body, std::move(in)); });
    if (!r) return std::move(r).error();
    return std::move(*r);
}

// Waits for the duration, or until the statement's deadline when that comes first; a
// cancelled statement stops waiting. Never fails of its own.
Result<sql::Value> sleep(Call& c) {
    auto [d] = QVR_TRY(take_duration(c.name, std::move(c.args)));
    using Clock = sql::Context::Clock;
    const Clock::time_point start = Clock::now();
    // Past about 292 years the clock's count would overflow: such a wait is as good as forever.
    constexpr uint64_t kMaxSecs = 9'000'000'000;
    Clock::time_point until =
        d.secs >= kMaxSecs
            ? Clock::time_point::max()
            : start + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::seconds(d.secs) + std::chrono::nanoseconds(d.nanos));
    if (std::optional<Clock::time_point> deadline = c.ctx.deadline())
        until = std::min(until, *deadline);
    // Short slices, so that a cancellation is noticed while waiting.
    constexpr auto kSlice = std::chrono::milliseconds(50);
    for (Clock::time_point now = start; now < until && !c.ctx.is_cancelled(); now = Clock::now())
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kSlice));
    return sql::Value();
}

Result<sql::Value> field_at(const Call& c, std::string_view path) {
    const sql::Idiom idiom = QVR_TRY(syn::idiom(path));
    return sql::compute(idiom, c.ctx, *c.opt, c.doc);
}

Result<sql::Value> type_field(Call& c) {
    auto [path] = QVR_TRY(take_string(c.name, std::move(c.args)));
    return field_at(c, path);
}

Result<sql::Value> type_fields(Call& c) {
    auto [paths] = QVR_TRY(take_strings(c.name, std::move(c.args)));
    sql::Array out;
    out.items.reserve(paths.size());
    for (const std::string& p : paths) out.items.push_back(QVR_TRY(field_at(c, p)));
    return sql::Value(std::move(out));
}

// The operations that turn the first value into the second, in their object form.
Result<sql::Value> value_diff(Call& c) {
    auto [a, b] = QVR_TRY(take_value_value(c.name, std::move(c.args)));
    if (!c.opt) return sql::Value();
    sql::Value first = QVR_TRY(a.compute(c.ctx, *c.opt, c.doc));
    sql::Value second = QVR_TRY(b.compute(c.ctx, *c.opt, c.doc));
    sql::Watch watch(c.ctx);
    Result<std::vector<sql::Operation>> ops = sql::diff(first, second, watch);
    Result<sql::Value> out = ops ? sql::operations_into_value(std::move(*ops), watch)
                                 : Result<sql::Value>(ops.error());
    if (!out) {
        // Stopped, the values compared are freed aside: the answer does not wait for them.
        exe::drop_aside(std::move(first));
        exe::drop_aside(std::move(second));
    }
    return out;
}

// The value with the operations applied; the operations are taken as given.
Result<sql::Value> value_patch(Call& c) {
    auto [v, ops] = QVR_TRY(take_value_value(c.name, std::move(c.args)));
    if (!c.opt) return sql::Value();
    sql::Value target = QVR_TRY(v.compute(c.ctx, *c.opt, c.doc));
    sql::Watch watch(c.ctx);
    QVR_CHECK(sql::patch(target, std::move(ops), watch));
    return target;
}

// Whether the record can be read: its `id` read as a SELECT of it would, NONE when not.
Result<sql::Value> exists_at(const Call& c, sql::Thing rid) {
    if (!c.opt) return sql::Value();
    static const sql::Idiom id_path({sql::Part{sql::Part::Field{"id"}}});
    sql::ContextPathEvaluator ev(c.ctx, *c.opt, c.doc);
    const sql::Value id =
        QVR_TRY(sql::Value(std::move(rid)).get(ev, id_path.parts, sql::PathDoc::caller()));
    return sql::Value(!id.is_none());
}

Result<sql::Value> record_exists(Call& c) {
    auto [rid] = QVR_TRY(take_thing(c.name, std::move(c.args)));
    return exists_at(c, std::move(rid));
}

// The records that refer to a record, one per reference kept, in key order.
Result<sql::Value> record_refs(Call& c) {
    auto [rid, table, path] = QVR_TRY(take_thing_opt_string2(c.name, std::move(c.args)));
    if (!c.ctx.capabilities().allows_experimental(sql::kExperimentalRecordReferences))
        return Error::make(ErrorKind::InvalidFunction, "record::refs",
                           "Experimental feature is disabled");
    std::optional<sql::Idiom> field;
    if (path) field = QVR_TRY(syn::idiom(*path));
    // Without options there is no namespace or database to read references in.
    if (!c.opt) return sql::Value();
    const sql::Value exists = QVR_TRY(exists_at(c, rid));
    if (!exists.is_truthy()) return sql::Value(sql::Array());
    std::optional<sql::Table> tb;
    if (table) tb = sql::Table{*table};
    if (tb && field)
        field = QVR_TRY(kvs::reference_path(c.ctx, *c.opt, tb->name, std::move(*field)));
    std::vector<sql::Value> found = QVR_TRY(kvs::thing_refs(rid, c.ctx, *c.opt, tb, field));
    return sql::Value(sql::Array(std::move(found)));
}

Result<sql::Value> invoke_api(Call& c) {
    auto t = take_string_opt_object(c.name, std::move(c.args));
    if (!t) return std::move(t).error();
    auto [path, options] = std::move(t).value();
    return api_invoke(c.ctx, c.opt, std::move(path), std::move(options));
}

Result<sql::Value> diagnose(Call& c) {
    auto [probe] = QVR_TRY(take_opt_bool(c.name, std::move(c.args)));
    if (!c.opt) return sql::Value();
    return migration_diagnose(c.ctx, *c.opt, probe.value_or(true));
}

// Converts with `Take`, then hands the call to the layer that holds the full-text indexes. Every
// position of these takes any value, so the count alone is checked, on placeholders: a copy of
// large arguments would cost more than the call.
template <auto Take>
Result<sql::Value> search(Call& c) {
    if (auto t = Take(c.name, std::vector<sql::Value>(c.args.size())); !t)
        return std::move(t).error();
    return c.ctx.services().search_function(c.name, std::move(c.args), c.ctx, *c.opt, c.doc);
}

// Built-ins that read the store or its indexes run uncharged: the store's reads and the indexes'
// caches keep memory past the call, bounded by their own settings, and that code is not written
// to unwind from a refused allocation at any point.
template <Handler H>
Result<sql::Value> on_store(Call& c) {
    const sql::CallAccountPause store_work;
    return H(c);
}

const Entry kEntries[] = {
    Entry{"api::invoke", &on_store<&invoke_api>},
    Entry{"array::all", &closures::all},
    Entry{"array::any", &closures::any},
    Entry{"array::every", &closures::all},
    Entry{"array::filter", &closures::filter},
    Entry{"array::filter_index", &closures::filter_index},
    Entry{"array::find", &closures::find},
    Entry{"array::find_index", &closures::find_index},
    Entry{"array::fold", &closures::fold},
    Entry{"array::includes", &closures::any},
    Entry{"array::index_of", &closures::find_index},
    Entry{"array::map", &closures::map},
    Entry{"array::reduce", &closures::reduce},
    Entry{"array::some", &closures::any},
    Entry{"crypto::argon2::compare",
          &on_cpu_pool<take_string_string, &crypto::argon2_compare, &crypto::argon2_compare_memory>},
    Entry{"crypto::argon2::generate",
          &on_cpu_pool<take_string, &crypto::argon2_generate, &crypto::argon2_generate_memory>},
    Entry{"crypto::bcrypt::compare",
          &on_cpu_pool<take_string_string, &crypto::bcrypt_compare, &crypto::small_hash_memory>},
    Entry{"crypto::bcrypt::generate",
          &on_cpu_pool<take_string, &crypto::bcrypt_generate, &crypto::small_hash_memory>},
    Entry{"crypto::pbkdf2::compare",
          &on_cpu_pool<take_string_string, &crypto::pbkdf2_compare, &crypto::small_hash_memory>},
    Entry{"crypto::pbkdf2::generate",
          &on_cpu_pool<take_string, &crypto::pbkdf2_generate, &crypto::small_hash_memory>},
    Entry{"crypto::scrypt::compare",
          &on_cpu_pool<take_string_string, &crypto::scrypt_compare, &crypto::scrypt_compare_memory>},
    Entry{"crypto::scrypt::generate",
          &on_cpu_pool<take_string, &crypto::scrypt_generate, &crypto::scrypt_generate_memory>},
    Entry{"http::head", &http_refused<take_value_opt_value>},
    Entry{"http::get", &http_refused<take_value_opt_value>},
    Entry{"http::put", &http_refused<take_value_opt_value2>},
    Entry{"http::post", &http_refused<take_value_opt_value2>},
    Entry{"http::patch", &http_refused<take_value_opt_value2>},
    Entry{"http::delete", &http_refused<take_value_opt_value>},
    Entry{"migration::diagnose", &on_store<&diagnose>},
    Entry{"record::exists", &on_store<&record_exists>},
    Entry{"record::refs", &on_store<&record_refs>},
    Entry{"search::analyze", &on_store<&search<take_value_value>>},
    Entry{"search::score", &on_store<&search<take_value>>},
    Entry{"search::highlight", &on_store<&search<take_value3_opt_value>>},
    Entry{"search::offsets", &on_store<&search<take_value_opt_value>>},
    Entry{"sleep", &sleep},
    Entry{"type::field", &type_field},
    Entry{"type::fields", &type_fields},
    Entry{"value::diff", &value_diff},
    Entry{"value::patch", &value_patch},
};

}  // namespace

const fnc::detail::Table& fnc::detail::asynchronous_table() {
    static const Table t(kEntries);
    return t;
}

Result<sql::Value> asynchronous(const sql::Context& ctx, const sql::Options& opt,
                                const sql::CursorDoc* doc, std::string_view name,
                                std::vector<sql::Value> args) {
    const Handler h = fnc::detail::asynchronous_table().find(name);
    if (!h) return fnc::detail::no_such_builtin(name);
    Call c{ctx, &opt, doc, name, std::move(args)};
    return h(c);
}

}  // namespace engine::fnc
