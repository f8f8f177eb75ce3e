#pragma once
// An export of one database, ready to run: what `Datastore::export_with_config` returns once the
// session's checks have passed. It holds the read transaction that every catalogue read and
// record batch goes through, so the text is one consistent picture of the database; it never
// writes, and it ends the transaction when it ends.
//
// A statement of an import, as the import entry notes it: where it began in the text and how it
// began, so that a failed import can say which statement failed.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/err/result.hpp"
#include "engine/kvs/export/config.hpp"

namespace engine::kvs {
class Transaction;
}

namespace engine::ds {

class ExportTask {
  public:
    ExportTask(std::shared_ptr<kvs::Transaction> tx, std::string ns, std::string db,
               kvs::ExportConfig config, std::shared_ptr<kvs::TextSender> sender,
               uint32_t batch_size);
    ExportTask(ExportTask&&) noexcept;
    ExportTask& operator=(ExportTask&&) noexcept;
    ~ExportTask();

    // Writes the whole export into the sender, on an engine thread's stack; the transaction is
    // cancelled after a success and dropped unfinished after a failure. Runs once.
    Status run();

  private:
    std::shared_ptr<kvs::Transaction> tx_;
    std::string ns_;
    std::string db_;
    kvs::ExportConfig config_;
    std::shared_ptr<kvs::TextSender> sender_;
    uint32_t batch_size_;
};

struct ImportedStatement {
    // 1-based line of the text where the statement begins.
    uint64_t line = 0;
    // The statement's first characters, at most one line.
    std::string head;
    // How many statements before it ran with effects that stayed (a statement outside a block
    // that succeeded, one that succeeded in a block that committed); BEGIN, COMMIT, CANCEL and
    // OPTION are not counted.
    uint64_t stayed_before = 0;
    // Whether its own effects stayed.
    bool stayed = false;
};

}  // namespace engine::ds
