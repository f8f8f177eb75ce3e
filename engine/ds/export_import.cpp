// The datastore's export entries and its import entry.
#include <chrono>
#include <thread>

#include "engine/cnf/settings.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/check.hpp"
#include "engine/iam/session.hpp"
#include "engine/kvs/export/export.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/writer.hpp"
#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/parser/stream.hpp"

namespace engine::ds {

ExportTask::ExportTask(std::shared_ptr<kvs::Transaction> tx, std::string ns, std::string db,
                       kvs::ExportConfig config, std::shared_ptr<kvs::TextSender> sender,
                       uint32_t batch_size)
    : tx_(std::move(tx)),
      ns_(std::move(ns)),
      db_(std::move(db)),
      config_(std::move(config)),
      sender_(std::move(sender)),
      batch_size_(batch_size) {}
ExportTask::ExportTask(ExportTask&&) noexcept = default;
ExportTask& ExportTask::operator=(ExportTask&&) noexcept = default;
ExportTask::~ExportTask() = default;

Status ExportTask::run() {
    if (!tx_) return Error::make(ErrorKind::Unreachable, std::string_view("export ran twice"));
    const std::shared_ptr<kvs::Transaction> tx = std::move(tx_);
    Status written = exe::run_on_big_stack([&]() -> Status {
        return kvs::exporting::export_database(
            kvs::exporting::Target{*tx, ns_, db_, config_, *sender_, batch_size_});
    });
    // A failed export drops the transaction unfinished; it wrote nothing.
    if (!written) return written;
    return tx->cancel();
}

Result<ExportTask> Datastore::export_database(const iam::Session& session,
                                              std::shared_ptr<kvs::TextSender> sender) const {
    return export_with_config(session, std::move(sender), kvs::ExportConfig{});
}

Result<ExportTask> Datastore::export_with_config(const iam::Session& session,
                                                 std::shared_ptr<kvs::TextSender> sender,
                                                 kvs::ExportConfig config) const {
    QVR_CHECK(check_session(session, "", ""));
    if (!session.ns) return Error(ErrorKind::NsEmpty);
    if (!session.db) return Error(ErrorKind::DbEmpty);
    // The text carries password hashes and access keys as they are stored: only an identity
    // that may define access methods on the database may have it.
    const sql::Options opt = setup_options(session);
    QVR_CHECK(iam::is_allowed(opt, iam::Action::Edit, sql::ResourceKind{sql::ResourceKind::Actor{}},
                              sql::Base{sql::Base::Db{}}));
    std::shared_ptr<kvs::Transaction> tx = QVR_TRY(transaction(false, LockKind::Optimistic));
    return ExportTask(std::move(tx), *session.ns, *session.db, std::move(config), std::move(sender),
                      cnf::EXPORT_BATCH_SIZE());
}

namespace {

// A record nests no deeper than its stored form allows; its INSERT adds the list around it. An
// export must read back whole, whatever the store could hold.
constexpr uint64_t kImportObjectDepth = uint64_t{revision::kDepthLimit} + 1;

class ImportStatements final : public dbs::StatementStream {
  public:
    ImportStatements(syn::StreamReader& reader, const syn::ParserSettings& settings,
                     std::vector<ImportedStatement>* notes)
        : stream_(reader, settings, kImportObjectDepth), notes_(notes) {}

    Result<const sql::Statement*> next() override {
        for (;;) {
            syn::StreamItem item = stream_.poll();
            if (auto* s = std::get_if<sql::Statement>(&item)) {
                current_ = std::move(*s);
                note();
                return &*current_;
            }
            if (auto* e = std::get_if<Error>(&item)) {
                note();
                return std::move(*e);
            }
            if (std::holds_alternative<syn::StreamEnd>(item)) return nullptr;
            // A reader with nothing ready yet: give it a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void stayed(size_t item) override {
        if (notes_ && item < notes_->size()) (*notes_)[item].stayed = true;
    }

  private:
    // Where the item just taken begins; the executor's responses name their item by its place.
    void note() {
        if (!notes_) return;
        const syn::StatementStart& start = stream_.last_start();
        notes_->push_back(ImportedStatement{start.line, start.head});
    }

    syn::ParseStream stream_;
    std::vector<ImportedStatement>* notes_;
    std::optional<sql::Statement> current_;
};

}  // namespace

Result<std::vector<dbs::Response>> Datastore::execute_import(
    const iam::Session& session, std::optional<sql::Object> vars, syn::StreamReader& reader,
    std::vector<ImportedStatement>* statements) const {
    return exe::run_on_big_stack([&]() -> Result<std::vector<dbs::Response>> {
        QVR_CHECK(check_session(session, "process", "query"));
        sql::Options opt = setup_options(session);
        sql::Context ctx = QVR_TRY(setup_ctx());
        session.context(ctx);
        if (vars) QVR_CHECK(ctx.attach_variables(std::move(*vars)));
        syn::ParserSettings settings;
        settings.record_references_enabled =
            caps_->allows_experimental(sql::kExperimentalRecordReferences);
        settings.bearer_access_enabled = caps_->allows_experimental(syn::kExperimentalBearerAccess);
        settings.define_api_enabled = caps_->allows_experimental(syn::kExperimentalDefineApi);
        // Strings holding NUL are written with the "\0" escape.
        settings.nul_escapes = true;
        const bool skip = cnf::SKIP_IMPORT_SUCCESS_RESULTS();
        std::vector<ImportedStatement> items;
        ImportStatements stream(reader, settings, statements ? &items : nullptr);
        Result<std::vector<dbs::Response>> out = dbs::Executor::execute_statements(
            *this, sql::Context::freeze(std::move(ctx)), std::move(opt), skip, stream);
        // One note for each response, of the statement it answers (an inner BEGIN, a failed
        // OPTION and a statement a failed block skipped answer too), with the statements before
        // it whose effects stayed, answering or not.
        if (out && statements) {
            uint64_t stayed = 0;
            for (ImportedStatement& item : items) {
                item.stayed_before = stayed;
                stayed += item.stayed ? 1 : 0;
            }
            statements->clear();
            for (const dbs::Response& r : *out)
                statements->push_back(r.statement < items.size() ? items[r.statement]
                                                                 : ImportedStatement{});
        }
        return out;
    });
}

}  // namespace engine::ds
