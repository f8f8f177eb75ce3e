#pragma once
// Which transactions are those of a BEGIN ... COMMIT block, while they are open: a statement
// in one may have records written before it in the same transaction, and later statements
// after it, so work that reads committed records waits for the commit.
namespace engine::kvs {
class Transaction;
}

namespace engine::dbs {

// Marks `tx` as a block's transaction until it ends.
void mark_block_transaction(kvs::Transaction& tx);
bool is_block_transaction(const kvs::Transaction& tx);

}  // namespace engine::dbs
