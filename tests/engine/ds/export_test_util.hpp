#pragma once
// Helpers of the export tests: a receiver that keeps the pieces, and exports run for the
// namespace n and database d.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/kvs/export/config.hpp"
#include "engine/sql/value/value.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace export_test {

using namespace engine;

// Keeps every piece; refuses them once `limit` pieces have come.
struct Collect final : kvs::TextSender {
    bool send(std::string piece) override {
        if (pieces.size() >= limit) {
            closed = true;
            return false;
        }
        pieces.push_back(std::move(piece));
        return true;
    }
    bool is_closed() const override { return closed; }
    std::string text() const {
        std::string out;
        for (const auto& p : pieces) out += p;
        return out;
    }
    std::vector<std::string> pieces;
    size_t limit = SIZE_MAX;
    bool closed = false;
};

// A value `levels` arrays and objects deep, in turn, with a text at the bottom.
inline sql::Value nested(uint32_t levels) {
    sql::Value v("bottom");
    for (uint32_t d = 0; d < levels; ++d) {
        if (d % 2) {
            sql::Array a;
            a.items.push_back(std::move(v));
            v = sql::Value(std::move(a));
        } else {
            sql::Object o;
            o.insert(d % 3 ? "k" : "🙂\n", std::move(v));
            v = sql::Value(std::move(o));
        }
    }
    return v;
}

inline iam::Session in_nd();

// The deepest `nested` value that CREATE stores, found once in a store of its own.
inline uint32_t deepest_creatable() {
    static const uint32_t deepest = [] {
        kvs_test::TempDir dir;
        const ds::Datastore probe = ds::Datastore::open("rocksdb://" + dir.path()).value();
        uint32_t lo = 1, hi = 4096;  // lo is stored, hi is not
        while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            auto r = probe.execute("CREATE t:1 SET v = $v RETURN NONE; DELETE t:1", in_nd(),
                                   sql::Object{{{"v", nested(mid)}}});
            (r && r->front().result ? lo : hi) = mid;
        }
        return lo;
    }();
    return deepest;
}

inline iam::Session in_nd() {
    iam::Session s;
    s.ns = "n";
    s.db = "d";
    return s;
}

inline Result<std::string> export_text(const ds::Datastore& ds, kvs::ExportConfig config = {},
                                       const iam::Session& session = in_nd()) {
    auto sink = std::make_shared<Collect>();
    ds::ExportTask task = QVR_TRY(ds.export_with_config(session, sink, std::move(config)));
    QVR_CHECK(task.run());
    return sink->text();
}

inline std::string export_or_error(const ds::Datastore& ds, kvs::ExportConfig config = {},
                                   const iam::Session& session = in_nd()) {
    auto r = export_text(ds, std::move(config), session);
    return r ? *r : r.error().message();
}

}  // namespace export_test
