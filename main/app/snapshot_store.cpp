#include "main/app/snapshot_store.hpp"

#include "main/send_budget.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <latch>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/exe/cores.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/fmt.hpp"
#include "main/app/app_state.hpp"
#include "main/app/shares.hpp"
#include "main/memory_return.hpp"
#include "main/quote_bound.hpp"
#include "main/records.hpp"

namespace tracker {
// Named, not anonymous: `SnapshotStore::Impl` and the frames of its coroutines hold these types,
// and a type with linkage must not hold one without where this file is compiled in a batch of
// sources, as an included file.
namespace snapshot_parts {

namespace asio = boost::asio;
using engine::sql::Value;

constexpr size_t kTables = 3;
constexpr size_t kExecutions = 0, kSuites = 1, kTests = 2;
constexpr std::array<const char*, kTables> kTableNames{"execution", "suite", "test"};

constexpr std::string_view kPushHead = R"({"type":"push","action":"status.update","payload":)";
constexpr std::string_view kDetailed = R"(,"detailed_suites":)";
constexpr std::string_view kRunning = "running";

template <typename R>
constexpr size_t table_index() {
    if constexpr (std::is_same_v<R, Execution>)
        return kExecutions;
    else if constexpr (std::is_same_v<R, Suite>)
        return kSuites;
    else
        return kTests;
}

std::optional<size_t> table_of(std::string_view tb) {
    for (size_t t = 0; t < kTables; ++t)
        if (tb == kTableNames[t]) return t;
    return std::nullopt;
}

// The records of one table marked since the last build, by the text of their id: to be read
// again, or taken as the write that stored them gave them back. A record is in one of the two,
// as the latest mark of it says.
struct Marks {
    bool all = false;
    std::unordered_map<std::string, Value> ids;
    std::unordered_map<std::string, Value> rows;

    bool empty() const { return !all && ids.empty() && rows.empty(); }
    void add(std::string key, Value id) {
        if (all) return;
        rows.erase(key);
        ids.try_emplace(std::move(key), std::move(id));
    }
    void put(std::string key, Value row) {
        if (all) return;
        ids.erase(key);
        rows.insert_or_assign(std::move(key), std::move(row));
    }
    void set_all() {
        all = true;
        ids.clear();
        rows.clear();
    }
    void merge(Marks&& o) {
        if (o.all) set_all();
        for (auto& [key, id] : o.ids) add(key, std::move(id));
        for (auto& [key, row] : o.rows) put(key, std::move(row));
    }
};
using TableMarks = std::array<Marks, kTables>;

bool any(const TableMarks& marks) {
    return std::any_of(marks.begin(), marks.end(), [](const Marks& m) { return !m.empty(); });
}

// The records a statement's value names, by table, into `ids`, and the rows themselves into
// `rows` when given; false when it holds anything but rows with a record id, which leaves the
// write unaccounted for.
bool collect_row(const Value& row, TableMarks& ids, TableMarks* rows) {
    const engine::sql::Object* obj = row.object();
    const Value* id = obj ? obj->get("id") : nullptr;
    const engine::sql::Thing* thing = id ? id->thing() : nullptr;
    if (!thing) return false;
    if (auto t = table_of(thing->tb)) {
        std::string key = id->to_string();
        if (rows) (*rows)[*t].put(key, row);
        ids[*t].add(std::move(key), *id);
    }
    return true;
}

bool collect(const Value& value, TableMarks& ids, TableMarks* rows) {
    if (const engine::sql::Array* items = value.array()) {
        for (const Value& row : items->items)
            if (!collect_row(row, ids, rows)) return false;
        return true;
    }
    return collect_row(value, ids, rows);
}

// What a row keeps of its record beside its text: what places it in the snapshot. Its other
// fields are in the text alone, so that a stored byte is kept once here, not once more in a
// record. `started` as stored: the snapshot orders by the value, not by its text (RFC 3339
// texts with fractions of different lengths do not sort as the times do).
template <typename R>
struct Kept;

template <>
struct Kept<Execution> {
    Value started;
    // Its suites are those whose exec_uid this is.
    std::string uid;

    explicit Kept(Execution e) : uid(std::move(e.uid)) {}
    Kept() = default;
};

template <>
struct Kept<Suite> {
    Value started;
    // The execution it is shown under, and the uid its tests name.
    std::string uid, exec_uid;

    explicit Kept(Suite s) : uid(std::move(s.uid)), exec_uid(std::move(s.exec_uid)) {}
    Kept() = default;
};

template <>
struct Kept<Test> {
    // Tests are ordered by id alone and grouped by the suite they name.
    std::string suite_uid;
    // What the start-up cancel looks for.
    bool running = false;

    explicit Kept(Test t) : suite_uid(std::move(t.suite_uid)), running(t.status == kRunning) {}
    Kept() = default;
};

// A test's record key kept without the boxed record id a `Value` makes of it: a number, or a
// text that lies in the row's own key or in the room of a full read's rows. `None` for every
// other row, whose id is its `Value`.
struct ShortId {
    enum class Kind : uint8_t { None, Number, Text };
    const char* chars = nullptr;
    int64_t number = 0;
    uint32_t size = 0;
    Kind kind = Kind::None;

    std::string_view text() const { return {chars, size}; }
};

template <typename R>
struct Row {
    // The record id as text: the row's identity here.
    std::string key;
    // NONE where `short_id` holds the id: a test of a full read keeps only its key (a million
    // boxed ids were an eighth of a restart's memory). Read through `id_of` and `id_order`.
    Value id;
    ShortId short_id;
    Kept<R> kept;
    // The record's JSON; for executions and suites without the closing brace, since the
    // snapshot adds a key to them. Its own text, or, for a test read with its whole table, a
    // piece of the text that the tests of that read share.
    std::string text;
    std::string_view shared_text;
    // Made in the room of a full read's rows (`TextChunks::make_row`), which is freed as a
    // whole: the row is then only destroyed in place.
    bool pooled = false;

    std::string_view json() const { return shared_text.empty() ? text : shared_text; }
};

// The JSON value of a row's text; an execution's or a suite's is kept open for the key the
// snapshot adds.
template <typename R>
Json row_json(const Row<R>& row) {
    if constexpr (std::is_same_v<R, Test>) return Json::parse(row.json());
    std::string text(row.json());
    text += '}';
    return Json::parse(text);
}

struct RowDelete {
    template <typename R>
    void operator()(Row<R>* row) const {
        if (row->pooled)
            row->~Row();
        else
            delete row;
    }
};
template <typename R>
using RowPtr = std::unique_ptr<Row<R>, RowDelete>;

template <typename R>
std::string record_text(const R& record) {
    // Sized for the record as it stands, so that a long field does not leave the text with
    // room for twice its length: the text is kept as long as the row.
    constexpr size_t kFramingRoom = 512;
    std::string out;
    out.reserve(record.text_size() + kFramingRoom);
    record.append_json(out);
    if constexpr (!std::is_same_v<R, Test>) out.pop_back();
    if (out.capacity() > out.size() + out.size() / 4 + kFramingRoom) out.shrink_to_fit();
    return out;
}

// A row read, ready to be taken in; not `converted` when it does not convert (it is then left
// out).
template <typename R>
struct Taken {
    // Made where the row is read, beside the other reads, rather than where the rows are taken
    // in one after another.
    RowPtr<R> row;
    bool converted = false;
    // Where the row's text lies in the shared text it was written into, if it was.
    const std::string* shared_in = nullptr;
    size_t shared_at = 0, shared_size = 0;
};

// The texts of a full read's tests, or the rows themselves, written one after another into a
// few large buffers where they stay: a million separate texts or rows would each be an
// allocation of fresh memory. Each buffer is twice the size of the one before, up to a limit, so
// that a small table takes little.
class TextChunks {
  public:
    // The buffer to write the next row's text into: the last one while it has room for a row of
    // some length, a new one otherwise. A longer row grows the buffer, which moves its bytes:
    // rows are found by their place in it until the read is done.
    std::string& for_next_row() { return with_room(kRowRoom); }

    // A row made in the room of the last buffer, which then never grows: the row stays where
    // it is until the buffers are freed, after it.
    template <typename R>
    RowPtr<R> make_row() {
        static_assert(alignof(Row<R>) <= alignof(std::max_align_t));
        constexpr size_t kAlign = alignof(Row<R>);
        constexpr size_t kSize = (sizeof(Row<R>) + kAlign - 1) / kAlign * kAlign;
        std::string& chunk = with_room(kSize + kAlign);
        const size_t at = (chunk.size() + kAlign - 1) / kAlign * kAlign;
        chunk.resize(at + kSize);
        RowPtr<R> row(new (chunk.data() + at) Row<R>());
        row->pooled = true;
        return row;
    }

    // `bytes` copied into the room of the last buffer, which then never grows: the copy stays
    // where it is until the buffers are freed.
    std::string_view keep(std::string_view bytes) {
        std::string& chunk = with_room(bytes.size());
        const size_t at = chunk.size();
        chunk.append(bytes);
        return {chunk.data() + at, bytes.size()};
    }

  private:
    std::string& with_room(size_t room) {
        if (chunks_.empty() || chunks_.back()->capacity() - chunks_.back()->size() < room) {
            const size_t size = std::max(
                room,
                chunks_.empty() ? kFirst : std::min(kLargest, chunks_.back()->capacity() * 2));
            auto& chunk = chunks_.emplace_back(std::make_unique<std::string>());
            chunk->reserve(size);
        }
        return *chunks_.back();
    }

  public:
    std::vector<std::unique_ptr<std::string>>& chunks() { return chunks_; }

  private:
    static constexpr size_t kFirst = size_t{1} << 20, kLargest = size_t{32} << 20;
    static constexpr size_t kRowRoom = size_t{64} << 10;
    std::vector<std::unique_ptr<std::string>> chunks_;
};

// A test's suite uid, from a row `Test::append_json_of` wrote: a string or a datetime.
std::string suite_uid_of(engine::sql::Object& row) {
    Value* v = row.get("suite_uid");
    if (auto* text = v->get_if<engine::sql::Strand>()) return std::move(*text);
    return v->get_if<engine::sql::Datetime>()->to_rfc3339();
}

// The text of a record id, as `Value::to_string` writes it, for ids of one table after
// another: the table's part is written once while the table stays the same.
class IdTexts {
  public:
    std::string of(std::string_view tb, const engine::revision::PlainMember& id) {
        if (prefix_.empty() || tb != tb_) {
            tb_ = tb;
            prefix_ = engine::sql::fmt::escaped_ident(tb);
            prefix_ += ':';
        }
        std::string out;
        out.reserve(prefix_.size() + id.text.size() + 2);
        out = prefix_;
        engine::sql::fmt::Formatter f(out);
        if (id.text_key)
            engine::sql::fmt::escape_record_key(id.text, f);
        else
            f.write_int(id.i);
        return out;
    }

  private:
    std::string tb_, prefix_;
};

// A test row given as its record's stored members into `taken`, as the common row is taken
// below: false, `taken` to be dropped, for a row whose id or fields are of other kinds.
bool prepare_stored(std::vector<engine::revision::PlainMember>& members, Taken<Test>& taken,
                    TextChunks* shared, TextChunks* pool, IdTexts& ids) {
    using engine::sql::ValueKind;
    // The members this needs, found in one pass (a record's keys are each there once).
    engine::revision::PlainMember *id = nullptr, *status = nullptr, *suite = nullptr;
    for (auto& m : members) {
        if (m.key == "id")
            id = &m;
        else if (m.key == "status")
            status = &m;
        else if (m.key == "suite_uid")
            suite = &m;
    }
    if (!id || id->kind != ValueKind::Thing) return false;
    // Written without the id, as a NONE in its place, the way the common row is.
    id->kind = ValueKind::None;
    std::string& into = shared ? shared->for_next_row() : taken.row->text;
    const size_t at = into.size();
    const bool written = Test::append_json_of(members, into);
    id->kind = ValueKind::Thing;
    if (!written) return false;
    if (shared) {
        taken.shared_in = &into;
        taken.shared_at = at;
        taken.shared_size = into.size() - at;
    }
    taken.row->kept.running =
        status && status->kind == ValueKind::Strand && status->text == kRunning;
    // A string or a datetime, as the record was written.
    if (suite->kind == ValueKind::Strand)
        taken.row->kept.suite_uid = suite->text;
    else
        taken.row->kept.suite_uid =
            engine::sql::Datetime::from_timestamp(suite->secs, suite->nanos)->to_rfc3339();
    taken.row->key = ids.of(id->table, *id);
    ShortId& short_id = taken.row->short_id;
    if (pool && id->table == kTableNames[kTests] && id->text.size() <= UINT32_MAX) {
        // Kept short: a key written as it stands ends the row's key, which stays where it is as
        // long as the row (the maps view it too); an escaped one is copied into the room the
        // row lives in.
        if (id->text_key) {
            const std::string_view key = taken.row->key;
            const std::string_view text = key.ends_with(id->text)
                                              ? key.substr(key.size() - id->text.size())
                                              : pool->keep(id->text);
            short_id.kind = ShortId::Kind::Text;
            short_id.chars = text.data();
            short_id.size = static_cast<uint32_t>(text.size());
        } else {
            short_id.kind = ShortId::Kind::Number;
            short_id.number = id->i;
        }
    } else {
        engine::sql::Thing thing{std::string(id->table),
                                 id->text_key ? engine::sql::Id::string(std::string(id->text))
                                              : engine::sql::Id::number(id->i)};
        taken.row->id = Value(std::move(thing));
    }
    taken.converted = true;
    return true;
}

// The rows of one statement converted, touching nothing of the kept rows: this runs beside
// other reads. With `shared`, the common test rows' texts are written into its buffers, and
// viewed once the read is done (`view_shared_texts`); with `pool`, the rows are made in its
// room, which must outlive them.
template <typename R>
std::vector<Taken<R>> prepare(std::vector<Value> rows, TextChunks* shared = nullptr,
                              TextChunks* pool = nullptr) {
    std::vector<Taken<R>> out;
    out.reserve(rows.size());
    std::vector<engine::revision::PlainMember> members;
    IdTexts ids;
    for (Value& row : rows) {
        if constexpr (std::is_same_v<R, Test>) {
            if (const auto* stored = row.get_if<engine::sql::Bytes>()) {
                const std::span<const uint8_t> bytes(stored->data);
                if (engine::revision::read_plain_members(bytes, members)) {
                    Taken<R>& taken = out.emplace_back();
                    taken.row = pool ? pool->template make_row<R>() : RowPtr<R>(new Row<R>());
                    if (prepare_stored(members, taken, shared, pool, ids)) continue;
                    out.pop_back();
                }
                // Any other row as the record it decodes to, the row the engine would give.
                Value decoded;
                bool plain = false;
                if (!engine::revision::read_value_into(bytes, decoded, plain)) decoded = Value();
                row = std::move(decoded);
            }
        }
        // The records never read the id; it identifies the row here. Taken out and left as
        // NONE, a key of no field, rather than removed, which would move every entry after it.
        engine::sql::Object* obj = row.object();
        Value* id_entry = obj ? obj->get("id") : nullptr;
        std::optional<Value> id;
        if (id_entry) id = std::exchange(*id_entry, Value());
        Taken<R>& taken = out.emplace_back();
        taken.row = pool ? pool->template make_row<R>() : RowPtr<R>(new Row<R>());
        if (!id || !id->thing()) {
            // Left out as a row that does not convert, under no key.
            std::fprintf(stderr, "Snapshot: row (no id) of table %s left out\n",
                         kTableNames[table_index<R>()]);
            continue;
        }
        taken.row->key = id->to_string();
        if constexpr (std::is_same_v<R, Test>) {
            // The common row, written as it stands; any other is read into its record first.
            std::string& into = shared ? shared->for_next_row() : taken.row->text;
            const size_t at = into.size();
            if (Test::append_json_of(row, into)) {
                if (shared) {
                    taken.shared_in = &into;
                    taken.shared_at = at;
                    taken.shared_size = into.size() - at;
                }
                const Value* status = obj->get("status");
                const std::string* text = status ? status->strand() : nullptr;
                taken.row->kept.running = text && *text == kRunning;
                taken.row->kept.suite_uid = suite_uid_of(*obj);
                taken.row->id = std::move(*id);
                taken.converted = true;
                continue;
            }
        }
        Value started;
        if constexpr (!std::is_same_v<R, Test>)
            if (const Value* s = obj->get("started")) started = *s;
        auto record = R::from_value(std::move(row));
        if (!record) {
            const std::string why = record.error().message();
            const auto [key, reason] =
                line_excerpt(std::array<std::string_view, 2>{taken.row->key, why});
            std::fprintf(stderr, "Snapshot: row %s of table %s left out: %s\n", key.c_str(),
                         kTableNames[table_index<R>()], reason.c_str());
            continue;
        }
        taken.row->id = std::move(*id);
        taken.row->text = record_text(*record);
        taken.row->kept = Kept<R>(std::move(record).value());
        if constexpr (!std::is_same_v<R, Test>) taken.row->kept.started = std::move(started);
        taken.converted = true;
    }
    return out;
}

// The rows' views of the shared texts they were written into, once these have stopped growing.
template <typename R>
void view_shared_texts(std::vector<Taken<R>>& rows) {
    for (Taken<R>& taken : rows)
        if (taken.shared_in)
            taken.row->shared_text = {taken.shared_in->data() + taken.shared_at, taken.shared_size};
}

// The parts the test table is read in: ranges of record ids that together cover every id,
// split where the generated keys (digits and lower-case letters, evenly drawn) split evenly, at
// their first two characters. Many more parts than threads read at once: only the parts under
// way hold their rows as engine values, and the memory of one is taken again by the next. The
// smaller the parts, the less of that memory is fresh: at 64 parts of a million tests, the
// values of the parts under way were a sixth of the read's page faults.
constexpr size_t kTestParts = 256;

std::vector<Value> test_id_parts() {
    using engine::sql::Bound;
    using engine::sql::Id;
    static constexpr std::string_view kKeyChars = "0123456789abcdefghijklmnopqrstuvwxyz";
    constexpr size_t kPairs = kKeyChars.size() * kKeyChars.size();
    std::vector<Value> parts;
    for (size_t i = 0; i < kTestParts; ++i) {
        auto at = [&](size_t n) {
            const size_t pair = n * kPairs / kTestParts;
            return Id::string(std::string{kKeyChars[pair / kKeyChars.size()],
                                          kKeyChars[pair % kKeyChars.size()]});
        };
        Bound<Id> beg = i == 0 ? Bound<Id>::unbounded() : Bound<Id>::included(at(i));
        Bound<Id> end =
            i + 1 == kTestParts ? Bound<Id>::unbounded() : Bound<Id>::excluded(at(i + 1));
        parts.emplace_back(engine::sql::Thing{
            kTableNames[kTests], Id{engine::sql::Box<engine::sql::IdRange>(
                                     engine::sql::IdRange{std::move(beg), std::move(end)})}});
    }
    return parts;
}

// A row's record id as a value.
template <typename R>
Value id_of(const Row<R>& row) {
    using engine::sql::Id;
    switch (row.short_id.kind) {
        case ShortId::Kind::None:
            return row.id;
        case ShortId::Kind::Number:
            return Value(engine::sql::Thing{kTableNames[kTests], Id::number(row.short_id.number)});
        case ShortId::Kind::Text:
            return Value(engine::sql::Thing{kTableNames[kTests],
                                            Id::string(std::string(row.short_id.text()))});
    }
    return row.id;
}

// What record ids order by, as values order them: the table, then the kind of key (numbers,
// then texts, then the other kinds), then the key. `kind` is the key's alternative in `Id`.
struct IdOrder {
    std::string_view tb;
    size_t kind = 0;
    int64_t number = 0;
    std::string_view text;
};

// Of a row whose id is a record id of a number or a text, short or not.
template <typename R>
std::optional<IdOrder> id_order_of(const Row<R>& row) {
    using Kind = engine::sql::Id::Kind;
    switch (row.short_id.kind) {
        case ShortId::Kind::Number:
            return IdOrder{
                kTableNames[kTests], static_cast<size_t>(Kind::Number), row.short_id.number, {}};
        case ShortId::Kind::Text:
            return IdOrder{kTableNames[kTests], static_cast<size_t>(Kind::String), 0,
                           row.short_id.text()};
        case ShortId::Kind::None:
            break;
    }
    const engine::sql::Thing* t = row.id.thing();
    if (!t) return std::nullopt;
    IdOrder o{t->tb, t->id.v.index(), 0, {}};
    if (const auto* n = std::get_if<int64_t>(&t->id.v)) o.number = *n;
    if (const auto* text = std::get_if<std::string>(&t->id.v)) o.text = *text;
    return o;
}

// The order of two rows' record ids, as `Value::partial_cmp` of the ids gives it.
template <typename R>
std::partial_ordering id_order(const Row<R>& a, const Row<R>& b) {
    using Kind = engine::sql::Id::Kind;
    if (a.short_id.kind == ShortId::Kind::None && b.short_id.kind == ShortId::Kind::None)
        return a.id.partial_cmp(b.id);
    const std::optional<IdOrder> x = id_order_of(a), y = id_order_of(b);
    if (!x || !y) return id_of(a).partial_cmp(id_of(b));
    if (const auto c = x->tb.compare(y->tb) <=> 0; c != 0) return c;
    if (x->kind != y->kind) return x->kind <=> y->kind;
    // One of the two is short: a number or a text, and so both are.
    if (x->kind == static_cast<size_t>(Kind::Number)) return x->number <=> y->number;
    return x->text.compare(y->text) <=> 0;
}

// The order of the engine's scan, by record id; ids that the value ordering does not tell apart
// fall back to their text, so that the order is total.
template <typename R>
bool id_before(const Row<R>* a, const Row<R>* b) {
    const std::partial_ordering c = id_order(*a, *b);
    if (c < 0) return true;
    if (c > 0) return false;
    return a->key < b->key;
}

// ORDER BY started DESC: the newest first; the engine's stable sort keeps ties in scan order.
bool execution_before(const Row<Execution>* a, const Row<Execution>* b) {
    const std::partial_ordering c = a->kept.started.partial_cmp(b->kept.started);
    if (c > 0) return true;
    if (c < 0) return false;
    return id_before(a, b);
}

// ORDER BY started ASC.
bool suite_before(const Row<Suite>* a, const Row<Suite>* b) {
    const std::partial_ordering c = a->kept.started.partial_cmp(b->kept.started);
    if (c < 0) return true;
    if (c > 0) return false;
    return id_before(a, b);
}

// ORDER BY id ASC.
bool test_before(const Row<Test>* a, const Row<Test>* b) {
    return id_before(a, b);
}

template <typename T, typename Before>
void insert_sorted(std::vector<T*>& rows, T* row, Before before) {
    // Rows read in full come in their order: most go at the end.
    if (rows.empty() || before(rows.back(), row))
        rows.push_back(row);
    else
        rows.insert(std::lower_bound(rows.begin(), rows.end(), row, before), row);
}

template <typename T>
void erase_row(std::vector<T*>& rows, const T* row) {
    if (auto it = std::find(rows.begin(), rows.end(), row); it != rows.end()) rows.erase(it);
}

// The suites of one execution uid, or the tests of one suite uid, in the snapshot's order; for
// tests also the JSON text of their array.
template <typename R>
struct Group {
    std::vector<Row<R>*> rows;
    // Empty until written: a full read's groups are shown from their rows' texts, where they
    // lie, rather than copied into texts of their own; a group is written once it changes.
    std::string text;
    // Named among the stale groups (tests only).
    bool stale = false;
    // The size of the array the rows show while `text` is empty, when known: worked out where
    // a full read makes the group, so that sizing a push does not visit every row again.
    static constexpr size_t kUnknown = size_t(-1);
    size_t shown_size = kUnknown;
};

template <typename R>
size_t shown_size(const std::vector<Row<R>*>& rows) {
    size_t size = rows.empty() ? 2 : 1 + rows.size();
    for (const Row<R>* row : rows) size += row->json().size();
    return size;
}

// A row's key, viewing the row's own text, with its hash: a full read hashes each key once,
// where its part is read, and the map never reads a key's text again to place it.
struct RowKey {
    std::string_view text;
    size_t hash;

    static size_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }
    explicit RowKey(std::string_view t) : text(t), hash(hash_of(t)) {}
    RowKey(std::string_view t, size_t h) : text(t), hash(h) {}
    bool operator==(const RowKey& o) const { return hash == o.hash && text == o.text; }
};
struct RowKeyHash {
    size_t operator()(const RowKey& k) const { return k.hash; }
};

// By the row's own key. Open addressing: a million tests are a million entries, which as nodes
// of their own would each be an allocation.
template <typename R>
using RowMap = boost::unordered_flat_map<RowKey, RowPtr<R>, RowKeyHash>;

// A map of a million entries by a text key, split by the key's hash into a few maps: a full
// read fills each on a thread of its own, where one map would take every key on one thread.
template <typename Map>
struct Shards {
    static constexpr size_t kCount = 8;
    std::array<Map, kCount> maps;

    static size_t index(size_t hash) { return hash % kCount; }
    static size_t index(std::string_view key) { return index(RowKey::hash_of(key)); }
    Map& of(std::string_view key) { return maps[index(key)]; }
    const Map& of(std::string_view key) const { return maps[index(key)]; }
    size_t size() const {
        size_t n = 0;
        for (const Map& m : maps) n += m.size();
        return n;
    }
    void clear() {
        for (Map& m : maps) m.clear();
    }
};

// One part of a full read of the tests: its rows, and where each falls among the shards of the
// kept rows (by key) and of the groups (by suite uid), sorted out where the part is read.
struct TestPart {
    std::optional<client::ClientError> client_failure;
    std::optional<std::string> failure;
    std::vector<Taken<Test>> rows;
    // The converted rows in their order, by the shard of their key and of their suite uid,
    // with what placing them takes: written here, where the rows were just made, so that the
    // rows' own memory is not visited again for it.
    struct Keyed {
        Row<Test>* row;
        RowKey key;
    };
    struct Grouped {
        Row<Test>* row;
        // The row's suite_uid, which stays where it is with the row.
        RowKey suite_uid;
        // The size of the row's text.
        size_t size;
    };
    std::array<std::vector<Keyed>, Shards<RowMap<Test>>::kCount> by_key;
    std::array<std::vector<Grouped>, Shards<RowMap<Test>>::kCount> by_suite;
    // The first and last converted rows, and whether the converted rows come in the snapshot's
    // order: checked here, where the rows lie together, so that the groups need no check.
    const Row<Test>* first = nullptr;
    const Row<Test>* last = nullptr;
    bool in_order = true;
    // The converted rows whose test is running, in their order: the start-up cancel looks for
    // these few among a million.
    std::vector<Row<Test>*> running;

    void sort_out() {
        for (const Taken<Test>& taken : rows)
            if (taken.converted) {
                Row<Test>* row = taken.row.get();
                const RowKey key(row->key);
                by_key[Shards<RowMap<Test>>::index(key.hash)].push_back({row, key});
                const RowKey suite_uid(row->kept.suite_uid);
                by_suite[Shards<RowMap<Test>>::index(suite_uid.hash)].push_back(
                    {row, suite_uid, taken.shared_in ? taken.shared_size : row->text.size()});
                if (last && in_order && !test_before(last, row)) in_order = false;
                if (row->kept.running) running.push_back(row);
                if (!first) first = row;
                last = row;
            }
    }
};

std::string runners_text(const std::vector<ClientInfo>& runners) {
    std::string out = "[";
    for (const ClientInfo& c : runners) {
        if (out.size() > 1) out += ',';
        out += R"({"host":)";
        append_json_string(out, c.host);
        out += R"(,"exec_name":)";
        if (c.exec_name)
            append_json_string(out, *c.exec_name);
        else
            out += "null";
        out += '}';
    }
    out += ']';
    return out;
}

Json runners_json(const std::vector<ClientInfo>& runners) {
    Json clients = Json::array();
    for (const ClientInfo& c : runners) {
        Json entry = Json::object();
        entry["host"] = c.host;
        entry["exec_name"] = c.exec_name ? Json(*c.exec_name) : Json(nullptr);
        clients.push_back(std::move(entry));
    }
    return clients;
}

// About the size of a test's text, for the threads a build's sizing is spread over.
constexpr size_t kRowSizeGuess = 160;

// Push texts run to a megabyte and more, and a build writes a new one for every change: the
// buffers of pushes that nobody holds any more are written into again, so that a build does
// not fault in fresh pages each time.
class TextPool : public std::enable_shared_from_this<TextPool> {
  public:
    std::shared_ptr<std::string> take() {
        std::unique_ptr<std::string> text;
        {
            std::lock_guard lock(m_);
            if (!free_.empty()) {
                text = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (text)
            text->clear();
        else
            text = std::make_unique<std::string>();
        return std::shared_ptr<std::string>(
            text.release(), [pool = shared_from_this()](std::string* t) { pool->give(t); });
    }

    // A buffer made ready ahead, for the next push to be written into.
    void keep(std::unique_ptr<std::string> text) {
        std::lock_guard lock(m_);
        if (free_.size() < kKept) free_.push_back(std::move(text));
    }
    bool empty() const {
        std::lock_guard lock(m_);
        return free_.empty();
    }

  private:
    // One, for the next push: builds run one at a time, and each gives back the one it
    // replaces. Those that readers let go of together are freed, not kept for builds to come.
    static constexpr size_t kKept = 1;

    void give(std::string* t) {
        std::unique_ptr<std::string> text(t);
        std::lock_guard lock(m_);
        if (free_.size() < kKept) free_.push_back(std::move(text));
    }

    mutable std::mutex m_;
    std::vector<std::unique_ptr<std::string>> free_;
};

}  // namespace snapshot_parts

using namespace snapshot_parts;

struct SnapshotStore::Impl {
    // ---- Shared with the writers and readers: under `m`. ----
    mutable std::mutex m;
    // Everything is read at the first build.
    TableMarks marks = [] {
        TableMarks all;
        for (Marks& t : all) t.set_all();
        return all;
    }();
    std::shared_ptr<const Built> kept;
    // The connected_clients text of `kept`.
    std::string kept_runners;
    // A build has taken marks and not yet replaced `kept`, which is then no longer current.
    bool reading = false;
    uint64_t reads = 0;
    // The failure of the last read of a table, until a read is complete again; under the gate.
    std::optional<std::string> read_failure;
    // Writes begun and whole-table marks, counted; and the writes under way.
    uint64_t events = 0;
    size_t writing = 0;

    // ---- The rows: touched by builds only, one at a time. ----
    // The room the tests of the last full read were made in, kept until the next one: before
    // the maps that hold them, so that it goes after them.
    std::vector<std::unique_ptr<std::string>> test_rooms;
    RowMap<Execution> executions;
    RowMap<Suite> suites;
    Shards<RowMap<Test>> tests;
    std::vector<Row<Execution>*> execution_order;
    // Suites by `exec_uid`, tests by `suite_uid`, and suites by their own `uid`, whose
    // groups show the tests of that uid.
    std::unordered_map<std::string, Group<Suite>> suites_of;
    Shards<std::unordered_map<std::string, Group<Test>>> tests_of;
    // The group the last test joined since the stale groups were written; groups leave
    // `tests_of` only then.
    std::pair<const std::string, Group<Test>>* joined_tests = nullptr;
    // Every stored test was read and kept at the last full read of the table, and none has
    // been left out since.
    bool tests_whole = false;
    // The running tests of the last full read, while no test has joined or left the rows since.
    std::optional<std::vector<Row<Test>*>> running_read;
    // The texts the tests of the last full read share, kept until the next one.
    std::vector<std::unique_ptr<std::string>> test_texts;
    // Groups of tests whose text is to be written again, and of suites that may be empty.
    std::unordered_set<std::string> stale_suites, stale_tests;
    // Where each execution's part of the executions array ends, while a push is written.
    std::vector<size_t> execution_ends;
    // The test groups were all made by a full read and are not written yet.
    bool tests_unwritten = false;
    const std::shared_ptr<TextPool> texts = std::make_shared<TextPool>();
    // Faulting in the room `make_push_room` made, until a build has written into it.
    std::vector<std::thread> populating;

    ~Impl() { done_populating(); }
    void done_populating() {
        for (std::thread& t : populating) t.join();
        populating.clear();
    }

    // Room for the push of the rows as they are, made ready on threads of its own while the
    // start-up cancel runs: the first build after a full read writes hundreds of megabytes into
    // fresh memory, whose every page would otherwise be faulted in and cleared by the build
    // itself, ahead of the first answer. The build takes the room from the pool and may write
    // into it while it is still being faulted in, which leaves what it wrote alone.
    void make_push_room() {
        if (!populating.empty() || !texts->empty()) return;
        const size_t executions = executions_size();
        // Room to spare for what the cancel changes.
        const size_t size = kPushHead.size() + executions + executions / 64 + (size_t{1} << 20);
        auto room = std::make_unique<std::string>();
        room->reserve(size);
        char* data = room->data();
        const size_t capacity = room->capacity();
        texts->keep(std::move(room));
        const size_t threads = copy_threads(capacity);
        const size_t share = (capacity / threads + kPopulatePiece - 1) & ~(kPopulatePiece - 1);
        // Every thread is started before any faults a page in: starting one maps its stack,
        // which waits for the faulting under way. They go once the starting ends, however it
        // ends.
        auto go = std::make_shared<std::latch>(1);
        struct Release {
            std::latch& go;
            ~Release() { go.count_down(); }
        } release{*go};
        // Without a thread the rest is faulted in by the build that writes it.
        try {
            for (size_t at = 0; at < capacity; at += share)
                populating.emplace_back([go, from = data + at, n = std::min(share, capacity - at)] {
                    go->wait();
                    populate_for_writing(from, n);
                });
        } catch (const std::system_error&) {
        }
    }

    // Under `m`.
    void mark_all_locked() {
        ++events;
        for (Marks& t : marks) t.set_all();
    }
    void mark_all() {
        std::lock_guard lock(m);
        mark_all_locked();
    }

    // The kept snapshot, when it is current for these runners.
    std::shared_ptr<const Built> current(const std::string& runners) const {
        std::lock_guard lock(m);
        if (!kept || reading || any(marks) || runners != kept_runners) return nullptr;
        return kept;
    }

    // ---- Rows in and out ----

    // A row read again leaves its place and takes the one its values give it now.
    template <typename R>
    Row<R>* slot(RowMap<R>& rows, RowPtr<R> row) {
        // One look-up: the key views the row's own text, which stays where it is.
        auto [it, fresh] = rows.try_emplace(RowKey(row->key));
        if (fresh) {
            it->second = std::move(row);
            return it->second.get();
        }
        leave(it->second.get());
        it->second->kept = std::move(row->kept);
        it->second->text = std::move(row->text);
        it->second->shared_text = row->shared_text;
        return it->second.get();
    }

    template <typename R>
    void remove(const std::string& key) {
        auto& rows = rows_of<R>(key);
        auto it = rows.find(RowKey(key));
        if (it == rows.end()) return;
        leave(it->second.get());
        rows.erase(it);
    }

    // The map that holds, or would hold, the row of `key`.
    template <typename R>
    RowMap<R>& rows_of(std::string_view key) {
        if constexpr (std::is_same_v<R, Execution>)
            return executions;
        else if constexpr (std::is_same_v<R, Suite>)
            return suites;
        else
            return tests.of(key);
    }

    void join(Row<Execution>* row) { insert_sorted(execution_order, row, execution_before); }
    void leave(Row<Execution>* row) { erase_row(execution_order, row); }
    void join(Row<Suite>* row) {
        insert_sorted(suites_of[row->kept.exec_uid].rows, row, suite_before);
        stale_suites.insert(row->kept.exec_uid);
    }
    void leave(Row<Suite>* row) {
        if (auto g = suites_of.find(row->kept.exec_uid); g != suites_of.end())
            erase_row(g->second.rows, row);
        stale_suites.insert(row->kept.exec_uid);
    }
    void join(Row<Test>* row) {
        running_read.reset();
        // A full read brings the tests of a suite one after another: its group is looked up,
        // and marked to be written again, once for the run.
        if (!joined_tests || joined_tests->first != row->kept.suite_uid) {
            joined_tests =
                &*tests_of.of(row->kept.suite_uid).try_emplace(row->kept.suite_uid).first;
            mark_stale(*joined_tests);
        }
        insert_sorted(joined_tests->second.rows, row, test_before);
        joined_tests->second.shown_size = Group<Test>::kUnknown;
    }
    void leave(Row<Test>* row) {
        running_read.reset();
        auto& groups = tests_of.of(row->kept.suite_uid);
        if (auto g = groups.find(row->kept.suite_uid); g != groups.end()) {
            erase_row(g->second.rows, row);
            g->second.shown_size = Group<Test>::kUnknown;
            mark_stale(*g);
        } else {
            stale_tests.insert(row->kept.suite_uid);
        }
    }
    // Once per group until the stale groups are written: a full read joins a million tests to
    // their groups in no order of suite.
    void mark_stale(std::pair<const std::string, Group<Test>>& group) {
        if (group.second.stale) return;
        group.second.stale = true;
        stale_tests.insert(group.first);
    }

    void clear(size_t table) {
        if (table == kExecutions) {
            execution_order.clear();
            executions.clear();
        } else if (table == kSuites) {
            suites_of.clear();
            stale_suites.clear();
            suites.clear();
        } else {
            tests_of.clear();
            stale_tests.clear();
            joined_tests = nullptr;
            running_read.reset();
            tests.clear();
            test_texts.clear();
            test_rooms.clear();
            tests_whole = false;
        }
    }

    // Takes the rows of one statement in. `asked`, for a read by id, holds the ids asked for:
    // those that came back are taken out of it, and the rest no longer exist.
    template <typename R>
    void take_rows(std::vector<Value> rows, std::unordered_map<std::string, Value>* asked) {
        install<R>(prepare<R>(std::move(rows)), asked);
    }

    template <typename R>
    void install(std::vector<Taken<R>> rows, std::unordered_map<std::string, Value>* asked) {
        for (Taken<R>& taken : rows) {
            if (asked) asked->erase(taken.row->key);
            if (!taken.converted) {
                if constexpr (std::is_same_v<R, Test>) tests_whole = false;
                remove<R>(taken.row->key);
                continue;
            }
            RowMap<R>& into = rows_of<R>(taken.row->key);
            join(slot(into, std::move(taken.row)));
        }
        if (asked)
            for (const auto& [key, id] : *asked) remove<R>(key);
    }

    void take_rows(size_t table, std::vector<Value> rows,
                   std::unordered_map<std::string, Value>* asked) {
        if (table == kExecutions)
            take_rows<Execution>(std::move(rows), asked);
        else if (table == kSuites)
            take_rows<Suite>(std::move(rows), asked);
        else
            take_rows<Test>(std::move(rows), asked);
    }

    // The tests read in full, in parts of the record id range read side by side, each part
    // converted where its reply lands; `others`, the read of the other tables, runs beside them
    // and its response is left in `answered`. Gives false when the client could not run a part;
    // a part whose statement failed leaves the table empty, as a failed full read does.
    asio::awaitable<bool> read_tests_in_parts(
        const AppState& state, std::optional<client::QueryRequest> others,
        std::optional<client::ClientResult<client::Response>>& answered) {
        const std::vector<Value> ranges = test_id_parts();
        const size_t readers =
            std::min(std::clamp<size_t>(engine::exe::usable_cores(), 1, 16), ranges.size());
        // Each reader makes its parts' rows and writes their texts into buffers of its own; the
        // rows' room goes after the parts that may still hold rows.
        std::vector<TextChunks> rooms(readers), texts(readers);
        using Part = TestPart;
        std::vector<Part> parts(ranges.size());
        // Each reader takes the next part not yet taken until none is left.
        auto next = std::make_shared<std::atomic<size_t>>(0);
        const auto ex = co_await asio::this_coro::executor;
        std::vector<decltype(asio::co_spawn(ex, std::declval<asio::awaitable<void>>(),
                                            asio::deferred))>
            ops;
        for (size_t r = 0; r < readers; ++r)
            ops.push_back(asio::co_spawn(
                ex,
                [](const AppState& state, const std::vector<Value>& ranges,
                   std::vector<Part>& parts, TextChunks& room, TextChunks& texts,
                   std::shared_ptr<std::atomic<size_t>> next) -> asio::awaitable<void> {
                    for (size_t i; (i = next->fetch_add(1)) < ranges.size();) {
                        Part& part = parts[i];
                        // The request lives in this frame while it runs.
                        // Read once: its blocks would only fill the cache.
                        // The common rows come as their records' stored bytes, written
                        // straight to their text.
                        client::QueryRequest request = state.prepared.query("SELECT * FROM $part")
                                                           .bind("part", ranges[i])
                                                           .without_cache_fill()
                                                           .with_stored_rows();
                        auto run = std::move(request).run();
                        auto response = co_await std::move(run);
                        if (!response) {
                            part.client_failure = std::move(response).error();
                            co_return;
                        }
                        auto values = response->take_values(0);
                        if (!values) {
                            part.failure = values.error().message();
                        } else {
                            part.rows = prepare<Test>(std::move(values).value(), &texts, &room);
                            part.sort_out();
                        }
                    }
                }(state, ranges, parts, rooms[r], texts[r], next),
                asio::deferred));
        if (others)
            ops.push_back(asio::co_spawn(
                ex,
                [](client::QueryRequest request,
                   std::optional<client::ClientResult<client::Response>>& answered)
                    -> asio::awaitable<void> {
                    auto run = std::move(request).run();
                    answered = co_await std::move(run);
                }(std::move(*others), answered),
                asio::deferred));
        auto group = asio::experimental::make_parallel_group(std::move(ops));
        co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
        for (const Part& part : parts)
            if (part.client_failure) {
                std::fprintf(stderr, "Snapshot: reading the tables failed: %s\n",
                             line_excerpt(part.client_failure->message()).c_str());
                co_return false;
            }
        // The rows kept from before stay: a table shown without the rows that could not be
        // read would pass off the failure as missing data.
        for (const Part& part : parts)
            if (part.failure) {
                table_failed(kTests, *part.failure);
                co_return false;
            }
        clear(kTests);
        tests_whole = true;
        for (Part& part : parts) view_shared_texts(part.rows);
        for (TextChunks& chunks : texts)
            for (auto& chunk : chunks.chunks()) test_texts.push_back(std::move(chunk));
        for (TextChunks& chunks : rooms)
            for (auto& chunk : chunks.chunks()) test_rooms.push_back(std::move(chunk));
        install_read_in_full(parts);
        tests_unwritten = true;
        co_return true;
    }

    // The rows of a full read of the tests, into the emptied table: each shard of the rows and
    // of the groups filled on a thread of its own, since the shards touch nothing in common and
    // every key and group is new. The groups are new, so none is named stale: each is shown
    // from its rows' texts until it changes. A key read twice, which the parts' disjoint ranges
    // rule out, has the rows taken in one by one instead, as any other read's are.
    void install_read_in_full(std::vector<TestPart>& parts) {
        constexpr size_t kShards = Shards<RowMap<Test>>::kCount;
        std::atomic<bool> repeated = false;
        // The rows of all parts, one part after another, in the snapshot's order: then so are
        // those of each group, taken in the same order. Ids of kinds the ranges do not split
        // by could break it; the groups are then sorted.
        bool in_order = true;
        const Row<Test>* before = nullptr;
        for (const TestPart& part : parts) {
            if (!part.first) continue;
            if (!part.in_order || (before && !test_before(before, part.first))) in_order = false;
            before = part.last;
        }
        auto fill = [&](size_t s) {
            size_t count = 0;
            for (const TestPart& part : parts) count += part.by_key[s].size();
            RowMap<Test>& keyed = tests.maps[s];
            keyed.reserve(count);
            for (const TestPart& part : parts)
                for (const TestPart::Keyed& k : part.by_key[s]) {
                    // Owned by the map from here; released from the part's rows below.
                    auto [it, fresh] = keyed.try_emplace(k.key);
                    if (fresh)
                        it->second.reset(k.row);
                    else
                        repeated = true;
                }
            // The groups of this shard, by the suite uids their rows view.
            boost::unordered_flat_map<RowKey, Group<Test>*, RowKeyHash> by_uid;
            auto& groups = tests_of.maps[s];
            // Appended part after part: in order when the parts' rows are.
            for (const TestPart& part : parts)
                for (const TestPart::Grouped& g : part.by_suite[s]) {
                    auto [at, fresh] = by_uid.try_emplace(g.suite_uid);
                    if (fresh) {
                        at->second =
                            &groups.try_emplace(std::string(g.suite_uid.text)).first->second;
                        at->second->shown_size = 1;
                    }
                    Group<Test>& group = *at->second;
                    group.rows.push_back(g.row);
                    group.shown_size += g.size + 1;
                }
            if (!in_order)
                for (auto& [uid, g] : groups)
                    std::stable_sort(g.rows.begin(), g.rows.end(), test_before);
        };
        std::vector<std::thread> filling;
        for (size_t s = 1; s < kShards; ++s) start_or_run(filling, fill, s);
        fill(0);
        for (std::thread& t : filling) t.join();
        for (const TestPart& part : parts)
            for (const Taken<Test>& t : part.rows)
                if (!t.converted) tests_whole = false;
        joined_tests = nullptr;
        if (repeated) {
            for (auto& keyed : tests.maps)
                for (auto& [key, row] : keyed) (void)row.release();
            tests.clear();
            tests_of.clear();
            stale_tests.clear();
            tests_whole = true;
            for (TestPart& part : parts) install<Test>(std::move(part.rows), nullptr);
            return;
        }
        for (TestPart& part : parts)
            for (Taken<Test>& t : part.rows)
                if (t.converted) (void)t.row.release();
        running_read.emplace();
        for (const TestPart& part : parts)
            running_read->insert(running_read->end(), part.running.begin(), part.running.end());
    }

    // A table's full read failed: said on the standard error and kept for the caller.
    void table_failed(size_t t, const std::string& message) {
        const std::string shown = line_excerpt(message);
        std::fprintf(stderr, "Snapshot: reading table %s failed: %s\n", kTableNames[t],
                     shown.c_str());
        read_failure = fmt::format("Reading table {} failed: {}", kTableNames[t], shown);
    }

    // Takes the rows that came with their writes, then reads what `marks` names, in one query:
    // a table marked whole in full, the others by id. A read by id whose statement fails is
    // done again in full. False when the client could not run the query or a full read failed
    // (`read_failure` says why); `marks` then holds what is still to be read.
    asio::awaitable<bool> read(const AppState& state, TableMarks& marks) {
        for (size_t t = 0; t < kTables; ++t) {
            if (marks[t].rows.empty()) continue;
            std::vector<Value> rows;
            rows.reserve(marks[t].rows.size());
            for (auto& [key, row] : marks[t].rows) rows.push_back(std::move(row));
            marks[t].rows.clear();
            take_rows(t, std::move(rows), nullptr);
        }
        while (any(marks)) {
            // A whole test table, by far the largest, is read in parts beside the rest.
            const bool parted = marks[kTests].all;
            std::string text;
            std::vector<size_t> order;
            for (size_t t = 0; t < kTables; ++t) {
                if (t == kTests && parted)
                    continue;
                else if (marks[t].all)
                    text += fmt::format("SELECT * FROM {};", kTableNames[t]);
                else if (!marks[t].ids.empty())
                    text += fmt::format("SELECT * FROM $ids_{};", kTableNames[t]);
                else
                    continue;
                order.push_back(t);
            }
            std::optional<client::QueryRequest> request;
            if (!order.empty()) request = state.prepared.query(text);
            for (size_t t : order) {
                if (marks[t].all) continue;
                std::vector<Value> ids;
                ids.reserve(marks[t].ids.size());
                for (const auto& [key, id] : marks[t].ids) ids.push_back(id);
                request = std::move(*request).bind(fmt::format("ids_{}", kTableNames[t]),
                                                   Value(engine::sql::Array(std::move(ids))));
            }
            std::optional<client::ClientResult<client::Response>> answered;
            if (parted) {
                auto parts = read_tests_in_parts(state, std::move(request), answered);
                if (!co_await std::move(parts)) co_return false;
                marks[kTests] = Marks{};
                if (order.empty()) continue;
            } else {
                auto run = std::move(*request).run();
                answered = co_await std::move(run);
            }
            client::ClientResult<client::Response>& response = *answered;
            if (!response) {
                std::fprintf(stderr, "Snapshot: reading the tables failed: %s\n",
                             line_excerpt(response.error().message()).c_str());
                co_return false;
            }
            TableMarks again;
            for (size_t i = 0; i < order.size(); ++i) {
                const size_t t = order[i];
                auto values = response->take_values(i);
                if (marks[t].all) {
                    if (!values) {
                        table_failed(t, values.error().message());
                        co_return false;
                    }
                    clear(t);
                    take_rows(t, std::move(values).value(), nullptr);
                } else if (!values) {
                    again[t].set_all();
                } else {
                    take_rows(t, std::move(values).value(), &marks[t].ids);
                }
            }
            marks = std::move(again);
        }
        co_return true;
    }

    // Reads what `taken` marks into the rows and writes the groups it changed. When the client
    // could not run the read, what is still to be read is marked again and false is given.
    asio::awaitable<bool> bring_up_to_date(const AppState& state, TableMarks taken) {
        read_failure.reset();
        auto reading = read(state, taken);
        const bool complete = co_await std::move(reading);
        if (!complete) {
            std::lock_guard lock(m);
            for (size_t t = 0; t < kTables; ++t) marks[t].merge(std::move(taken[t]));
        }
        write_stale_groups();
        co_return complete;
    }

    // ---- Text ----

    void write_stale_groups() {
        // The groups to write, sized first, so that a full read's are shared out by their size.
        std::vector<Group<Test>*> writing;
        std::vector<size_t> ends;
        for (const std::string& suite_uid : stale_tests) {
            auto& groups = tests_of.of(suite_uid);
            if (auto g = groups.find(suite_uid); g != groups.end()) {
                g->second.stale = false;
                if (g->second.rows.empty()) {
                    groups.erase(g);
                } else if (tests_unwritten) {
                    g->second.text.clear();
                } else {
                    size_t size = 2;
                    for (const Row<Test>* t : g->second.rows) size += t->json().size() + 1;
                    writing.push_back(&g->second);
                    ends.push_back((ends.empty() ? 0 : ends.back()) + size);
                }
            }
        }
        in_shares(ends, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                std::string& out = writing[i]->text;
                out.clear();
                out.reserve(ends[i] - (i == 0 ? 0 : ends[i - 1]));
                out += '[';
                for (const Row<Test>* t : writing[i]->rows) {
                    if (out.size() > 1) out += ',';
                    out += t->json();
                }
                out += ']';
            }
        });
        stale_tests.clear();
        tests_unwritten = false;
        joined_tests = nullptr;
        // The suites are joined to their tests' texts as the push is written: an execution's
        // group only has to go once it is empty.
        for (const std::string& exec_uid : stale_suites)
            if (auto g = suites_of.find(exec_uid); g != suites_of.end() && g->second.rows.empty())
                suites_of.erase(g);
        stale_suites.clear();
    }

    // The pieces of the executions array that execution `i` adds, its comma included, each
    // given to `add`: its text with its suites added, each suite's with the text of its tests'
    // group, or the tests' own texts for a group not written.
    // `add_rows` is given a group shown from its rows' texts.
    template <typename Add, typename AddRows>
    void execution_pieces(size_t i, Add&& add, AddRows&& add_rows) const {
        const Row<Execution>* e = execution_order[i];
        if (i > 0) add(",");
        add(e->text);
        add(kDetailed);
        add("[");
        if (auto g = suites_of.find(e->kept.uid); g != suites_of.end())
            for (size_t j = 0; j < g->second.rows.size(); ++j) {
                const Row<Suite>* suite = g->second.rows[j];
                if (j > 0) add(",");
                add(suite->text);
                add(R"(,"tests":)");
                const auto& groups = tests_of.of(suite->kept.uid);
                auto t = groups.find(suite->kept.uid);
                if (t == groups.end()) {
                    add("[]");
                } else if (!t->second.text.empty()) {
                    add(t->second.text);
                } else {
                    add_rows(t->second);
                }
                add("}");
            }
        add("]}");
    }

    // The size of the executions array, sized first so that the push is written into one
    // allocation: each execution's on a few threads when the rows are many, since sizing
    // visits every test's row where it lies.
    size_t executions_size() {
        const size_t n = execution_order.size();
        std::vector<size_t> counts(n);
        for (size_t i = 0; i < n; ++i) counts[i] = i + 1;
        execution_ends.assign(n, 0);
        in_shares(counts, copy_threads(tests.size() * kRowSizeGuess), [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i)
                execution_pieces(
                    i, [&](std::string_view piece) { execution_ends[i] += piece.size(); },
                    [&](const Group<Test>& g) {
                        execution_ends[i] += g.shown_size != Group<Test>::kUnknown
                                                 ? g.shown_size
                                                 : shown_size(g.rows);
                    });
        });
        for (size_t i = 1; i < n; ++i) execution_ends[i] += execution_ends[i - 1];
        return 2 + (n == 0 ? 0 : execution_ends.back());
    }
    // Writes the array at `out`, which has room for the size `executions_size` gave.
    void write_executions(char* out) const {
        out[0] = '[';
        in_shares(execution_ends, [&](size_t b, size_t e) {
            char* to = out + 1 + (b == 0 ? 0 : execution_ends[b - 1]);
            auto add = [&](std::string_view piece) {
                std::memcpy(to, piece.data(), piece.size());
                to += piece.size();
            };
            for (size_t i = b; i < e; ++i)
                execution_pieces(i, add, [&](const Group<Test>& g) {
                    for (size_t k = 0; k < g.rows.size(); ++k) {
                        *to++ = k == 0 ? '[' : ',';
                        add(g.rows[k]->json());
                    }
                    if (g.rows.empty()) *to++ = '[';
                    *to++ = ']';
                });
        });
        out[1 + (execution_ends.empty() ? 0 : execution_ends.back())] = ']';
    }

    // The push of the kept rows; the executions are copied from `previous` when unchanged.
    std::shared_ptr<const Built> compose(const Built* previous, const std::string& runners) {
        const size_t executions = previous ? previous->executions_size : executions_size();
        std::shared_ptr<std::string> push = texts->take();
        const size_t size = kPushHead.size() + executions + runners.size() + 64;
        // A spent buffer too short is let go first: grown, it would double. A fresh one has a
        // little room beyond, so that the pushes of a snapshot that grows a row at a time
        // reuse it for a while.
        if (push->capacity() < size) {
            std::string().swap(*push);
            push->reserve(size + size / 32);
        }
        Built built;
        *push += kPushHead;
        built.snapshot_at = push->size();
        *push += R"({"executions":)";
        built.executions_at = push->size();
        if (previous)
            *push += previous->executions();
        else
            push->resize_and_overwrite(push->size() + executions, [&](char* p, size_t n) {
                write_executions(p + built.executions_at);
                return n;
            });
        built.executions_size = push->size() - built.executions_at;
        *push += R"(,"connected_clients":)";
        *push += runners;
        *push += '}';
        built.snapshot_size = push->size() - built.snapshot_at;
        *push += '}';
        built.push = std::move(push);
        // The push holds the room that was being made ready, if this was it.
        done_populating();
        return std::make_shared<const Built>(std::move(built));
    }
};

SnapshotStore::SnapshotStore(std::shared_ptr<http::SendBudget> sends)
    : impl_(std::make_unique<Impl>()), sends_(std::move(sends)) {}
SnapshotStore::~SnapshotStore() = default;

SnapshotStore::Write::~Write() {
    if (!store_) return;
    // Never noted: what it wrote is unknown.
    std::lock_guard lock(store_->impl_->m);
    --store_->impl_->writing;
    store_->impl_->mark_all_locked();
}

SnapshotStore::Write SnapshotStore::begin_write() {
    std::lock_guard lock(impl_->m);
    const bool alone = impl_->writing == 0;
    ++impl_->writing;
    ++impl_->events;
    return Write(this, alone ? impl_->events : 0);
}

void SnapshotStore::note_write(const client::ClientResult<client::Response>& response, Write write,
                               Rows rows) {
    Impl& s = *impl_;
    write.store_ = nullptr;
    TableMarks touched, stored;
    // Kept only by a write that may have run alone.
    TableMarks* as_stored = rows == Rows::AsStored && write.began_ != 0 ? &stored : nullptr;
    bool accounted = response.has_value();
    if (accounted) {
        for (const auto& [index, result] : response->results) {
            const client::Response::Outcome& outcome = result.second;
            // A statement that failed was rolled back.
            if (!outcome) continue;
            if (!collect(outcome.value(), touched, as_stored)) {
                accounted = false;
                break;
            }
        }
    }
    // Under one lock with the end of the write: a write begun after this one ends commits after
    // it, and its rows must land after these.
    std::lock_guard lock(s.m);
    --s.writing;
    if (!accounted) {
        // It may or may not have been written, and what is unknown.
        s.mark_all_locked();
        return;
    }
    const bool alone = as_stored && s.events == write.began_;
    TableMarks& marks = alone ? stored : touched;
    for (size_t t = 0; t < kTables; ++t) s.marks[t].merge(std::move(marks[t]));
}

void SnapshotStore::mark_all() {
    impl_->mark_all();
}

uint64_t SnapshotStore::reads() const {
    std::lock_guard lock(impl_->m);
    return impl_->reads;
}

asio::awaitable<SnapshotStore::Refreshed> SnapshotStore::refresh(const AppState& state) {
    Impl& s = *impl_;
    const std::string runners = runners_text(state.list_runners());
    TableMarks taken;
    std::shared_ptr<const Built> previous;
    {
        std::lock_guard lock(s.m);
        previous = s.kept;
        if (previous && !any(s.marks) && runners == s.kept_runners)
            co_return Refreshed{previous, true, std::nullopt};
        taken.swap(s.marks);
        if (any(taken)) {
            ++s.reads;
            s.reading = true;
        }
    }
    bool complete = true;
    const bool rows = any(taken);
    if (rows) {
        auto reading = s.bring_up_to_date(state, std::move(taken));
        complete = co_await std::move(reading);
    }
    std::shared_ptr<const Built> built = s.compose(rows ? nullptr : previous.get(), runners);
    {
        std::lock_guard lock(s.m);
        s.kept = built;
        s.kept_runners = runners;
        s.reading = false;
    }
    // The kept snapshot costs the answers and pushes that hold it nothing more; the one kept
    // before counts from now on for those that still do.
    if (sends_) sends_->set_kept(built->push);
    co_return Refreshed{std::move(built), complete, complete ? std::nullopt : s.read_failure};
}

asio::awaitable<bool> SnapshotStore::prime(const AppState& state,
                                           std::optional<std::string>* failure) {
    Impl& s = *impl_;
    TableMarks taken;
    {
        std::lock_guard lock(s.m);
        taken.swap(s.marks);
        if (!any(taken)) co_return true;
        ++s.reads;
        s.reading = true;
    }
    auto bringing = s.bring_up_to_date(state, std::move(taken));
    const bool complete = co_await std::move(bringing);
    if (complete && s.tests_whole) s.make_push_room();
    if (failure) *failure = complete ? std::nullopt : s.read_failure;
    std::lock_guard lock(s.m);
    s.reading = false;
    co_return complete;
}

std::optional<SnapshotStore::RunningTests> SnapshotStore::running_tests() const {
    const Impl& s = *impl_;
    {
        std::lock_guard lock(s.m);
        if (s.reading || s.writing > 0 || !s.marks[kTests].empty()) return std::nullopt;
    }
    if (!s.tests_whole) return std::nullopt;
    RunningTests running;
    if (s.running_read) {
        // Grouped as the rows are, each group in record id order.
        std::unordered_map<std::string_view, std::vector<const Row<Test>*>> by_suite;
        for (const Row<Test>* row : *s.running_read) by_suite[row->kept.suite_uid].push_back(row);
        for (auto& [suite_uid, rows] : by_suite) {
            std::stable_sort(rows.begin(), rows.end(), test_before);
            std::vector<Value>& ids = running[std::string(suite_uid)];
            for (const Row<Test>* row : rows) ids.push_back(id_of(*row));
        }
        return running;
    }
    for (const auto& groups : s.tests_of.maps)
        for (const auto& [suite_uid, group] : groups)
            for (const Row<Test>* row : group.rows)
                if (row->kept.running) running[suite_uid].push_back(id_of(*row));
    return running;
}

Json SnapshotStore::to_json(const std::vector<ClientInfo>& runners) const {
    const Impl& s = *impl_;
    Json executions = Json::array();
    for (const Row<Execution>* e : s.execution_order) {
        Json exec = row_json(*e);
        Json detailed = Json::array();
        if (auto g = s.suites_of.find(e->kept.uid); g != s.suites_of.end()) {
            for (const Row<Suite>* row : g->second.rows) {
                Json suite = row_json(*row);
                Json tests = Json::array();
                // A test keeps only its text, which its record wrote.
                const auto& groups = s.tests_of.of(row->kept.uid);
                if (auto t = groups.find(row->kept.uid); t != groups.end())
                    for (const Row<Test>* test : t->second.rows)
                        tests.push_back(Json::parse(test->json()));
                suite["tests"] = std::move(tests);
                detailed.push_back(std::move(suite));
            }
        }
        exec["detailed_suites"] = std::move(detailed);
        executions.push_back(std::move(exec));
    }
    Json snapshot = Json::object();
    snapshot["executions"] = std::move(executions);
    snapshot["connected_clients"] = runners_json(runners);
    return snapshot;
}

asio::awaitable<SnapshotStore::Refreshed> SnapshotStore::latest(AppState& state) {
    if (auto kept = impl_->current(runners_text(state.list_runners())))
        co_return Refreshed{std::move(kept), true, std::nullopt};
    co_await state.snapshot_gate.enter();
    SnapshotGate::Held held(state.snapshot_gate);
    // Readers that waited here find the snapshot built by the one before them.
    auto refreshing = refresh(state);
    co_return co_await std::move(refreshing);
}

}  // namespace tracker
