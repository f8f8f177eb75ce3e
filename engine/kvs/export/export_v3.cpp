// The export in the next storage version's form: the content of the current form, written by
// the renderer's next-version mode and gathered into pieces of 16384 bytes.

#include <algorithm>
#include <span>

#include "engine/key/thing/thing.hpp"
#include "engine/kvs/export/export.hpp"
#include "engine/kvs/key_transaction.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/kvs/version/migration_issue.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/next_version.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/sql/syntax/statements/define_function.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::kvs::exporting {

// The buffer holds fewer than kPieceSize bytes between calls, because a full one is sent at once,
// so there is room for at least one byte on each pass. With 16000 bytes waiting and 1000 arriving,
// 384 complete a piece of 16384 and the other 616 start the next one.
void ChunkWriter::write_all(std::string_view text) {
    while (!text.empty()) {
        const size_t room = kPieceSize - buffer_.size();
        const size_t n = std::min(room, text.size());
        buffer_.append(text.substr(0, n));
        text.remove_prefix(n);
        // A buffer that is still short means the whole text fitted, so nothing is left to loop
        // over.
        if (buffer_.size() < kPieceSize) return;
        std::string full;
        full.reserve(kPieceSize);
        // The swap hands the filled bytes to the local string and leaves the buffer empty with the
        // capacity just reserved, so the next piece grows without reallocating.
        full.swap(buffer_);
        // A receiver that is gone loses the rest of this text; the writer notices the closed
        // channel before the next table or batch.
        if (!sender_.send(std::move(full))) return;
    }
}

// Must come after the last write_all, or the tail shorter than one piece is never sent. The buffer
// is emptied by the swap, so a second call sends nothing.
void ChunkWriter::finish() {
    if (buffer_.empty()) return;
    std::string last;
    last.swap(buffer_);
    sender_.send(std::move(last));
}

namespace {

constexpr std::string_view kSeparator = "-- ------------------------------\n";

// The span borrows the bytes of the text and is valid only as long as they are.
std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Result<sql::Value> decode_value(const Val& v) {
    return revision::from_bytes<sql::Value>(bytes_of(v));
}

// One export's rendering context: every definition and record goes through one pass over
// the export's findings, with the origin of the database, into one text that is reused.
class V3Writer {
  public:
    // The origin is a flat list of alternating names and values: "ns", the namespace, "db", the
    // database. The writer keeps a reference to the target, which therefore has to outlive it.
    V3Writer(const Target& t, std::vector<MigrationIssue>& issues)
        : t_(t),
          out_(t.sender),
          origin_{sql::Value("ns"), sql::Value(sql::Strand(t.ns)), sql::Value("db"),
                  sql::Value(sql::Strand(t.db))},
          pass_(issues, origin_) {}

    ChunkWriter& out() { return out_; }

    // Renders with the pass and writes the text.
    template <typename Write>
    void render(Write&& write) {
        // The one text is cleared and refilled for each item, so a callback passed here must not
        // call render again: that would wipe what it has written so far.
        text_.clear();
        sql::fmt::Formatter f(text_, pass_);
        std::forward<Write>(write)(f);
        out_.write_all(text_);
    }

    void section_header(std::string_view title) {
        std::string line(kSeparator);
        line += "-- ";
        // A title with a raw line break would end the comment early and leave its remainder to be
        // read as a statement.
        escape_line_breaks(title, line);
        line += '\n';
        line += kSeparator;
        line += '\n';
        out_.write_all(line);
    }

    // Writes each item and its closing semicolon in one render. A null list counts as empty and
    // succeeds.
    template <typename T, typename Write>
    Status items(const std::shared_ptr<const std::vector<T>>& list, Write write) {
        if (!list) return {};
        for (const T& item : *list) {
            render([&](sql::fmt::Formatter& f) {
                write(item, f);
                f.write_str(";\n");
            });
        }
        return {};
    }

    // A record is data: a Table in it is written as the call that makes it, not as a bare
    // name that would read back as a field path.
    void record_value(const sql::Value& v) {
        render([&](sql::fmt::Formatter& f) {
            f.set_record_data(true);
            sql::next_version::write_value(v, f);
        });
    }

    Status definitions();
    Status tables();

  private:
    Status structure(const sql::DefineTableStatement& table);
    Status data(std::string_view table);
    Status regular_batch(const std::vector<KeyVal>& batch);
    Status versioned_batch(const std::vector<VersionedEntry>& batch);

    const Target& t_;
    ChunkWriter out_;
    // Declared before the pass because members are initialized in declaration order and the pass
    // is constructed from this list.
    std::vector<sql::Value> origin_;
    MigrationPass pass_;
    std::string text_;
};

// Sections follow a fixed order, and a failed read ends the export with its error. A section that
// is switched on gets its header even when its list turns out empty, since the header is written
// before the list is read.
Status V3Writer::definitions() {
    out_.write_all("OPTION IMPORT;\n\n");
    const ExportConfig& c = t_.config;
    const auto as_is = [](const auto& item, sql::fmt::Formatter& f) { sql::display(item, f); };
    if (c.users) {
        section_header("USERS");
        QVR_CHECK(items(QVR_TRY(t_.tx.all_db_users(t_.ns, t_.db)), as_is));
        out_.write_all("\n");
    }
    if (c.accesses) {
        section_header("ACCESSES");
        QVR_CHECK(items(QVR_TRY(t_.tx.all_db_accesses(t_.ns, t_.db)),
                        [](const auto& a, sql::fmt::Formatter& f) {
                            sql::next_version::write_define_access(a, f);
                        }));
        out_.write_all("\n");
    }
    if (c.params) {
        section_header("PARAMS");
        QVR_CHECK(items(QVR_TRY(t_.tx.all_db_params(t_.ns, t_.db)),
                        [](const auto& p, sql::fmt::Formatter& f) {
                            sql::next_version::write_stored_param(p, f);
                        }));
    }
    if (c.functions) {
        section_header("FUNCTIONS");
        QVR_CHECK(items(QVR_TRY(t_.tx.all_db_functions(t_.ns, t_.db)),
                        [](const auto& fn, sql::fmt::Formatter& f) {
                            sql::next_version::write_stored_function(fn, f);
                        }));
    }
    if (c.analyzers) {
        section_header("ANALYZERS");
        QVR_CHECK(items(QVR_TRY(t_.tx.all_db_analyzers(t_.ns, t_.db)), as_is));
    }
    return {};
}

Status V3Writer::tables() {
    // Returns before the table list is read, so an export without tables costs no lookup.
    if (t_.config.tables.kind == ExportTables::Kind::None) return {};
    const auto tables = QVR_TRY(t_.tx.all_tb(t_.ns, t_.db));
    for (const sql::DefineTableStatement& table : *tables) {
        // A receiver that is gone ends the export; what it missed was dropped.
        if (t_.sender.is_closed()) return {};
        // A table the selection does not admit is skipped whole, both structure and data.
        if (!t_.config.tables.admits(table.name)) continue;
        QVR_CHECK(structure(table));
        if (t_.config.records) QVR_CHECK(data(table.name));
    }
    return {};
}

// Writes the table's own definition ahead of its fields, indexes and events, which all refer to
// the table by name.
Status V3Writer::structure(const sql::DefineTableStatement& table) {
    out_.write_all(kSeparator);
    std::string title = "-- TABLE: ";
    // The name is escaped twice for two purposes: first as an identifier, then for line breaks so
    // the title stays a one-line comment.
    escape_line_breaks(sql::fmt::escaped_ident(table.name), title);
    title += '\n';
    out_.write_all(title);
    out_.write_all(kSeparator);
    out_.write_all("\n");
    render([&](sql::fmt::Formatter& f) {
        sql::next_version::write_stored_table(table, f);
        f.write_str(";\n");
    });
    QVR_CHECK(items(QVR_TRY(t_.tx.all_tb_fields(t_.ns, t_.db, table.name)),
                    [](const auto& x, sql::fmt::Formatter& f) {
                        sql::next_version::write_stored_field(x, f);
                    }));
    QVR_CHECK(items(QVR_TRY(t_.tx.all_tb_indexes(t_.ns, t_.db, table.name)),
                    [](const auto& x, sql::fmt::Formatter& f) {
                        sql::next_version::write_stored_index(x, f);
                    }));
    QVR_CHECK(items(QVR_TRY(t_.tx.all_tb_events(t_.ns, t_.db, table.name)),
                    [](const auto& x, sql::fmt::Formatter& f) {
                        sql::next_version::write_stored_event(x, f);
                    }));
    out_.write_all(";\n");
    return {};
}

Status V3Writer::data(std::string_view table) {
    out_.write_all(kSeparator);
    std::string title = "-- TABLE DATA: ";
    escape_line_breaks(sql::fmt::escaped_ident(table), title);
    title += '\n';
    out_.write_all(title);
    out_.write_all(kSeparator);
    out_.write_all("\n");
    // A batch size of 0 would ask the store for no records, so it is raised to 1.
    const uint32_t batch = std::max<uint32_t>(t_.batch_size, 1);
    std::optional<KeyRange> range =
        KeyRange{to_key(QVR_TRY(key::thing::prefix(t_.ns, t_.db, table))),
                 to_key(QVR_TRY(key::thing::suffix(t_.ns, t_.db, table)))};
    // The range is moved into each read and replaced by the batch's continuation. The loop ends
    // when there is no continuation, when a batch comes back empty, or when the receiver has left;
    // all three count as success.
    while (range && !t_.sender.is_closed()) {
        if (t_.config.versions) {
            Batch<VersionedEntry> b =
                QVR_TRY(t_.tx.batch_keys_vals_versions(std::move(*range), batch));
            if (b.result.empty()) break;
            QVR_CHECK(versioned_batch(b.result));
            range = std::move(b.next);
        } else {
            Batch<KeyVal> b = QVR_TRY(t_.tx.batch_keys_vals(std::move(*range), batch));
            if (b.result.empty()) break;
            QVR_CHECK(regular_batch(b.result));
            range = std::move(b.next);
        }
    }
    out_.write_all("\n");
    return {};
}

// Keeps the order of the store and groups neighbours of the same kind into one statement. For
// normal records a and b followed by relation c, it writes INSERT [a,b]; on one line and INSERT
// RELATION [c]; on the next. Kinds that alternate open a new statement at each change.
Status V3Writer::regular_batch(const std::vector<KeyVal>& batch) {
    enum class Open : uint8_t { None, Normal, Relation };
    Open open = Open::None;
    for (const KeyVal& kv : batch) {
        const sql::Value value = QVR_TRY(decode_value(kv.second));
        const Open kind = is_relation_record(value) ? Open::Relation : Open::Normal;
        const std::string_view head = kind == Open::Relation ? "INSERT RELATION [" : "INSERT [";
        if (open == kind) {
            out_.write_all(",");
        } else {
            // A change of kind closes the running statement first; for the first record there is
            // none to close.
            if (open != Open::None) out_.write_all("];");
            out_.write_all("\n");
            out_.write_all(head);
        }
        open = kind;
        record_value(value);
    }
    // An empty batch opened no statement, so there is no bracket to close.
    if (open != Open::None) out_.write_all("];\n");
    out_.write_all("\n");
    return {};
}

// Frames entries in the order they arrive, counting from zero for each batch. With a frame of 2
// and three entries, the text is BEGIN, two entries, COMMIT, BEGIN, one entry, COMMIT.
Status V3Writer::versioned_batch(const std::vector<VersionedEntry>& batch) {
    const uint64_t frame = std::max<uint32_t>(t_.batch_size, 1);
    uint64_t n = 0;
    std::string stamp;
    for (const VersionedEntry& e : batch) {
        if (n % frame == 0) out_.write_all("BEGIN;\n");
        sql::Value value;
        // An entry without stored bytes is not decoded and keeps the default value.
        if (!e.val.empty()) value = QVR_TRY(decode_value(e.val));
        if (e.deleted) {
            // The record id of a deletion is rebuilt from the key alone; the entry's value plays
            // no part in it.
            key::thing::Thing k = QVR_TRY(key::thing::decode(bytes_of(e.key)));
            out_.write_all("DELETE ");
            record_value(sql::Value(sql::Thing{std::string(k.tb), std::move(k.id)}));
            out_.write_all(";\n");
        } else {
            out_.write_all(is_relation_record(value) ? "INSERT RELATION " : "INSERT ");
            record_value(value);
            // assign restarts the reused string, and the time stamp is then appended between the
            // quotes.
            stamp.assign(" VERSION d'");
            write_version_timestamp(e.version, stamp);
            stamp += "';\n";
            out_.write_all(stamp);
        }
        ++n;
        if (n % frame == 0) out_.write_all("COMMIT;\n");
    }
    // Closes a last frame that is only partly filled. When the count is an exact multiple of the
    // frame, or zero, the loop has left no frame open.
    if (n % frame != 0) out_.write_all("COMMIT;\n");
    return {};
}

}  // namespace

// Tables are written only once the definitions succeeded. The writer's finish runs in either case,
// so text gathered before an error still reaches the receiver, and the first error is what the
// caller gets.
Status export_v3(const Target& t, std::vector<MigrationIssue>& issues) {
    V3Writer w(t, issues);
    Status written = w.definitions();
    if (written) written = w.tables();
    w.out().finish();
    return written;
}

}  // namespace engine::kvs::exporting
