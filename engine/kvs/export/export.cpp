/*
 * Writes a database as query text, line by line, through a TextSender. export_database picks the
 * v3 form or the current one; the latter sends the definitions first and then, for each admitted
 * table, its structure followed by its records. Records are read from the table's key range in
 * batches, and each batch is decoded and sent before the next is read, so memory follows the batch
 * size and not the table. A failed read, a failed decoding or a closed channel ends the export
 * with an error, and the lines already sent stay sent.
 */
#include "engine/kvs/export/export.hpp"

#include <algorithm>
#include <span>
#include <type_traits>

#include "engine/key/thing/thing.hpp"
#include "engine/kvs/key_transaction.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/kvs/version/migration_issue.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/sql/syntax/statements/define_function.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::kvs {

bool ExportTables::admits(std::string_view table) const {
    switch (kind) {
        case Kind::All:
            return true;
        case Kind::None:
            return false;
        case Kind::Some:
            // An exact search through the list; with an empty list no table is admitted.
            return std::find(names.begin(), names.end(), table) != names.end();
    }
    // Reached only if `kind` holds a value outside the enumeration.
    return false;
}

namespace exporting {

namespace {

constexpr std::string_view kSeparator = "-- ------------------------------";

Status send_line(TextSender& sender, std::string line) {
    line.push_back('\n');
    // A refused piece becomes an error, which the callers pass up through QVR_CHECK, so an export
    // stops at the first line its receiver does not take.
    if (!sender.send(std::move(line)))
        return Error::make(ErrorKind::Channel, std::string_view("sending into a closed channel"));
    return {};
}

Status title(TextSender& sender, std::string_view text) {
    QVR_CHECK(send_line(sender, std::string(kSeparator)));
    std::string line = "-- ";
    // A `--` comment ends with its line. A table name with a line break in it would otherwise put
    // its second half into the export as query text.
    escape_line_breaks(text, line);
    QVR_CHECK(send_line(sender, std::move(line)));
    QVR_CHECK(send_line(sender, std::string(kSeparator)));
    return send_line(sender, {});
}

// Each definition as its query text and ";", one a line. A parameter's value is data, written
// to compute back to the same; everything else of a definition is an expression already. The
// keys a definition's ordinary text leaves out are written too: the text is a copy of the store.
template <typename T>
Status items(TextSender& sender, const std::vector<T>& list) {
    for (const T& item : list) {
        std::string line;
        sql::fmt::Formatter f(line);
        f.set_record_data(std::is_same_v<T, sql::DefineParamStatement>);
        f.set_stored_keys(true);
        display(item, f);
        line.push_back(';');
        QVR_CHECK(send_line(sender, std::move(line)));
    }
    return {};
}

// A whole section, left out when the catalogue holds nothing of its kind.
template <typename T>
Status section(TextSender& sender, std::string_view name,
               const std::shared_ptr<const std::vector<T>>& list) {
    // A null list counts as an empty one. Returning before the title keeps headings without
    // content out of the text.
    if (!list || list->empty()) return {};
    QVR_CHECK(title(sender, name));
    QVR_CHECK(items(sender, *list));
    return send_line(sender, {});
}

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct Decoded {
    key::thing::Thing key;
    sql::Value value;
};

// With `empty_is_none` an empty value is not decoded and `value` stays default-constructed, which
// is how a deletion among stored versions gets through. Without it the empty bytes go to the
// decoder.
Result<Decoded> decode(const Key& k, const Val& v, bool empty_is_none) {
    Decoded out;
    out.key = QVR_TRY(key::thing::decode(bytes_of(k)));
    if (!(empty_is_none && v.empty()))
        out.value = QVR_TRY(revision::from_bytes<sql::Value>(bytes_of(v)));
    return out;
}

// A record's value as an INSERT holds it, to be computed back into the same value.
std::string record_text(const sql::Value& value) {
    std::string out;
    sql::fmt::Formatter f(out);
    f.set_record_data(true);
    value.display(f);
    return out;
}

// Completes a line the caller has begun with `INSERT ` or `INSERT RELATION `, up to and including
// the semicolon.
void versioned_insert(std::string& line, const sql::Value& value, uint64_t version) {
    line += record_text(value);
    line += " VERSION d'";
    write_version_timestamp(version, line);
    line += "';";
}

Status data_section(const Target& t, std::string_view table) {
    QVR_CHECK(title(t.sender, "TABLE DATA: " + sql::fmt::escaped_ident(table)));
    // A batch size of 0 is raised to 1, because the loop takes an empty batch as the end of the
    // table.
    const uint32_t batch = std::max<uint32_t>(t.batch_size, 1);
    std::optional<KeyRange> range =
        KeyRange{to_key(QVR_TRY(key::thing::prefix(t.ns, t.db, table))),
                 to_key(QVR_TRY(key::thing::suffix(t.ns, t.db, table)))};
    // The range is moved into the read and must be replaced by `b.next` before the next round. The
    // loop ends when there is no next range or a batch comes back empty.
    while (range) {
        if (t.config.versions) {
            Batch<VersionedEntry> b =
                QVR_TRY(t.tx.batch_keys_vals_versions(std::move(*range), batch));
            if (b.result.empty()) break;
            QVR_CHECK(write_versioned_batch(b.result, batch, t.sender));
            range = std::move(b.next);
        } else {
            Batch<KeyVal> b = QVR_TRY(t.tx.batch_keys_vals(std::move(*range), batch));
            if (b.result.empty()) break;
            QVR_CHECK(write_regular_batch(b.result, t.sender));
            range = std::move(b.next);
        }
    }
    return send_line(t.sender, {});
}

Status structure_section(const Target& t, const sql::DefineTableStatement& table) {
    QVR_CHECK(title(t.sender, "TABLE: " + sql::fmt::escaped_ident(table.name)));
    QVR_CHECK(send_line(t.sender, sql::to_text(table) + ";"));
    QVR_CHECK(send_line(t.sender, {}));
    // The three lists have no titles, and the blank lines between them are sent even when a list
    // is empty.
    QVR_CHECK(items(t.sender, *QVR_TRY(t.tx.all_tb_fields(t.ns, t.db, table.name))));
    QVR_CHECK(send_line(t.sender, {}));
    QVR_CHECK(items(t.sender, *QVR_TRY(t.tx.all_tb_indexes(t.ns, t.db, table.name))));
    QVR_CHECK(send_line(t.sender, {}));
    QVR_CHECK(items(t.sender, *QVR_TRY(t.tx.all_tb_events(t.ns, t.db, table.name))));
    return send_line(t.sender, {});
}

}  // namespace

Status export_definitions(const Target& t) {
    QVR_CHECK(title(t.sender, "OPTION"));
    QVR_CHECK(send_line(t.sender, "OPTION IMPORT;"));
    QVR_CHECK(send_line(t.sender, {}));
    const ExportConfig& c = t.config;
    // A kind that is switched off is not read from the catalogue either, since the read is part of
    // the guarded statement.
    if (c.users) QVR_CHECK(section(t.sender, "USERS", QVR_TRY(t.tx.all_db_users(t.ns, t.db))));
    if (c.accesses)
        QVR_CHECK(section(t.sender, "ACCESSES", QVR_TRY(t.tx.all_db_accesses(t.ns, t.db))));
    if (c.params) QVR_CHECK(section(t.sender, "PARAMS", QVR_TRY(t.tx.all_db_params(t.ns, t.db))));
    if (c.functions)
        QVR_CHECK(section(t.sender, "FUNCTIONS", QVR_TRY(t.tx.all_db_functions(t.ns, t.db))));
    if (c.analyzers)
        QVR_CHECK(section(t.sender, "ANALYZERS", QVR_TRY(t.tx.all_db_analyzers(t.ns, t.db))));
    return {};
}

Status export_tables(const Target& t) {
    // Returns before the table list is read.
    if (t.config.tables.kind == ExportTables::Kind::None) return {};
    // `tables` keeps the list alive while the loop refers to its elements.
    const auto tables = QVR_TRY(t.tx.all_tb(t.ns, t.db));
    for (const sql::DefineTableStatement& table : *tables) {
        if (!t.config.tables.admits(table.name)) continue;
        // The structure goes first, so a table is defined before the statements that fill it.
        QVR_CHECK(structure_section(t, table));
        if (t.config.records) QVR_CHECK(data_section(t, table.name));
    }
    return {};
}

Status export_database(const Target& t) {
    if (t.config.v3_form) {
        // The findings are the diagnosis' concern; the export only writes.
        std::vector<MigrationIssue> issues;
        return export_v3(t, issues);
    }
    QVR_CHECK(export_definitions(t));
    return export_tables(t);
}

// A batch gives at most two lines. Records a, r, b with r a relation become `INSERT [ a, b ];` and
// then `INSERT RELATION [ r ];`. The grouping is per batch, so a relation can precede ordinary
// records of a later batch.
Status write_regular_batch(const std::vector<KeyVal>& batch, TextSender& sender) {
    std::string normal;
    std::string relations;
    for (const KeyVal& kv : batch) {
        const Decoded d = QVR_TRY(decode(kv.first, kv.second, false));
        std::string& list = is_relation_record(d.value) ? relations : normal;
        list += list.empty() ? "" : ", ";
        list += record_text(d.value);
    }
    if (!normal.empty()) QVR_CHECK(send_line(sender, "INSERT [ " + normal + " ];"));
    if (!relations.empty()) QVR_CHECK(send_line(sender, "INSERT RELATION [ " + relations + " ];"));
    return {};
}

Status write_versioned_batch(const std::vector<VersionedEntry>& batch, uint32_t batch_size,
                             TextSender& sender) {
    // The same floor as in data_section, needed here because `frame` is a divisor.
    const uint32_t frame = std::max<uint32_t>(batch_size, 1);
    std::vector<std::string> relations;
    uint64_t n = 0;
    for (const VersionedEntry& e : batch) {
        // `n` counts entries before this one. With a frame of 2 and 5 entries, BEGIN is sent at n
        // = 0, 2 and 4.
        if (n % frame == 0) QVR_CHECK(send_line(sender, "BEGIN;"));
        const Decoded d = QVR_TRY(decode(e.key, e.val, true));
        std::string line;
        if (is_relation_record(d.value)) {
            line = "INSERT RELATION ";
            versioned_insert(line, d.value, e.version);
            // Relations are held back until the batch's other records are sent. They still count
            // in `n`, so a frame may hold fewer statements than its size, or none.
            relations.push_back(std::move(line));
        } else {
            if (e.deleted) {
                // The table name is escaped as everywhere else: a crafted name must not end
                // the statement.
                line = "DELETE " + sql::fmt::escaped_ident(d.key.tb) + ":" +
                       sql::to_text(d.key.id) + ";";
            } else {
                line = "INSERT ";
                versioned_insert(line, d.value, e.version);
            }
            QVR_CHECK(send_line(sender, std::move(line)));
        }
        ++n;
        if (n % frame == 0) QVR_CHECK(send_line(sender, "COMMIT;"));
    }
    // Closes a last frame that is not full: 5 entries in frames of 2 leave 1. After 4 entries the
    // loop has already sent the COMMIT.
    if (n % frame != 0) QVR_CHECK(send_line(sender, "COMMIT;"));
    // All held-back relations of the batch share one transaction, whatever their number.
    if (!relations.empty()) {
        QVR_CHECK(send_line(sender, "BEGIN;"));
        for (std::string& line : relations) QVR_CHECK(send_line(sender, std::move(line)));
        QVR_CHECK(send_line(sender, "COMMIT;"));
    }
    return {};
}

bool is_relation_record(const sql::Value& v) {
    const sql::Object* o = v.get_if<sql::Object>();
    if (!o) return false;
    const sql::Value* mark = o->get("__");
    const sql::Value* in = o->get("in");
    const sql::Value* out = o->get("out");
    // A missing mark and a mark that is not a bool both give a null pointer, so neither counts as
    // a relation. An object with `in` and `out` but no true `__` is an ordinary record.
    const bool* flag = mark ? mark->get_if<bool>() : nullptr;
    return flag && *flag && in && in->is<sql::Box<sql::Thing>>() && out &&
           out->is<sql::Box<sql::Thing>>();
}

void write_version_timestamp(uint64_t version, std::string& out) {
    // The version is read as signed nanoseconds since 1970, so values with the top bit set fall
    // before that year.
    const int64_t ns = static_cast<int64_t>(version);
    constexpr int64_t kPerSecond = 1'000'000'000;
    int64_t secs = ns / kPerSecond;
    int64_t frac = ns % kPerSecond;
    // C++ division rounds toward zero. For -1 ns it gives 0 seconds and -1 left over, which
    // becomes second -1 with 999999999 ns.
    if (frac < 0) {
        frac += kPerSecond;
        --secs;
    }
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    // The same correction for days: second -1 becomes day -1 with 86399 seconds, which is
    // 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date from days since the epoch (proleptic Gregorian calendar).
    const int64_t z = days + 719468;
    // An era is 400 years or 146097 days. The shift by 146096 makes the division round down for
    // negative days too.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Years start in March here, so a leap day falls at a year's end. Day 0 gives z = 719468, era
    // 4, doe 135080, yoe 369, doy 306, mp 10, day 1 and month 1; January and February add a year:
    // 369 + 1600 + 1 = 1970.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    out += ::fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, rem / 3600,
                         rem / 60 % 60, rem % 60);
    // The fraction takes the shortest of three widths that loses nothing: 500000000 ns is `.500`,
    // 1500000 ns is `.001500` and 1500 ns is `.000001500`. A whole second has none.
    if (frac != 0) {
        if (frac % 1'000'000 == 0)
            out += ::fmt::format(".{:03}", frac / 1'000'000);
        else if (frac % 1'000 == 0)
            out += ::fmt::format(".{:06}", frac / 1'000);
        else
            out += ::fmt::format(".{:09}", frac);
    }
    out.push_back('Z');
}

// Appends to `out` and replaces line feed, carriage return and the UTF-8 forms of U+0085, U+2028
// and U+2029. A backslash in the text stays as it is, so the result cannot be turned back with
// certainty.
void escape_line_breaks(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\x85') {
            out += "\\u{0085}";
            // Skips the second byte of the pair. The length check before it keeps a text that ends
            // in the first byte from being read past its end.
            ++i;
        } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out += text[i + 2] == '\xA8' ? "\\u{2028}" : "\\u{2029}";
            i += 2;
        } else {
            // Also takes a \xC2 or \xE2 that begins some other character, so other UTF-8 text
            // passes unchanged.
            out.push_back(c);
        }
    }
}

}  // namespace exporting

}  // namespace engine::kvs
