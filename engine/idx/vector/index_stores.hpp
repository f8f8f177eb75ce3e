#pragma once
// The index structures that outlive a statement, shared by every transaction of the process:
// one open HNSW index per index definition, built on first use and dropped when its
// definition (or the table, database or namespace holding it) is removed or defined anew.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/syntax/statements/define_index.hpp"

namespace engine::kvs {
class Transaction;
}

namespace engine::idx::vector {

namespace hnsw {
class HnswIndex;
}

class IndexStores {
  public:
    // The index's open HNSW index, built (its document-id state read through `tx`) when the
    // process has none; two callers that miss at once build it once.
    Result<std::shared_ptr<hnsw::HnswIndex>> get_index_hnsw(kvs::Transaction& tx,
                                                            std::string_view ns,
                                                            std::string_view db,
                                                            const sql::DefineIndexStatement& def,
                                                            const sql::HnswParams& p);
    // Forgets the open index of a removed (or redefined) index; holders keep theirs.
    Status index_removed(std::string_view ns, std::string_view db, std::string_view tb,
                         std::string_view ix);
    // Forgets every open index of a removed table, database (`tb` empty) or namespace (`db`
    // empty too).
    void indexes_removed(std::string_view ns, std::string_view db = {}, std::string_view tb = {});

  private:
    struct Entry {
        std::string ns, db, tb, ix;
        std::shared_ptr<hnsw::HnswIndex> index;
    };
    std::shared_mutex mu_;
    // By the index's identity key: its M-tree state key.
    std::map<std::string, Entry, std::less<>> hnsw_;
};

}  // namespace engine::idx::vector
