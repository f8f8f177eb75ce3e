#include "engine/dbs/doc/index_builder.hpp"

#include <fmt/format.h>

#include "engine/key/index/ia.hpp"
#include "engine/key/index/ip.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/error.hpp"
#include "engine/revision/value.hpp"

namespace engine::doc {
namespace {

constexpr uint64_t kRevision = 1;

Status write_values(const IndexValues& values, revision::Buffer& out) {
    if (!values) {
        out.push_back(0);
        return {};
    }
    out.push_back(1);
    return revision::serialize_revisioned(*values, out);
}

Result<IndexValues> read_values(revision::Reader& r) {
    const uint8_t tag = QVR_TRY(r.byte());
    if (tag == 0) return IndexValues();
    if (tag != 1)
        return revision::to_engine(
            revision::Error::deserialize(fmt::format("invalid option tag {}", tag)));
    auto values = QVR_TRY(revision::deserialize_revisioned<std::vector<sql::Value>>(r));
    return IndexValues(std::move(values));
}

Status check_revision(revision::Reader& r, std::string_view type) {
    const uint64_t rev = QVR_TRY(revision::read_varint(r));
    if (rev != kRevision) return revision::to_engine(revision::Error::invalid_revision(rev, type));
    return {};
}

}  // namespace

Result<std::vector<uint8_t>> Appending::to_bytes() const {
    revision::Buffer out;
    revision::write_varint(kRevision, out);
    QVR_CHECK(write_values(before_values, out));
    QVR_CHECK(write_values(after_values, out));
    QVR_CHECK(revision::serialize_revisioned(record_id, out));
    return out;
}

Result<Appending> Appending::from_bytes(std::span<const uint8_t> bytes) {
    revision::Reader r(bytes);
    QVR_CHECK(check_revision(r, "Appending"));
    Appending a;
    a.before_values = QVR_TRY(read_values(r));
    a.after_values = QVR_TRY(read_values(r));
    a.record_id = QVR_TRY(revision::deserialize_revisioned<sql::Id>(r));
    return a;
}

Result<std::vector<uint8_t>> PrimaryAppending::to_bytes() const {
    revision::Buffer out;
    revision::write_varint(kRevision, out);
    revision::write_varint(position, out);
    return out;
}

Result<PrimaryAppending> PrimaryAppending::from_bytes(std::span<const uint8_t> bytes) {
    revision::Reader r(bytes);
    QVR_CHECK(check_revision(r, "PrimaryAppending"));
    const uint64_t position = QVR_TRY(revision::read_varint(r));
    if (position > UINT32_MAX) return revision::to_engine(revision::Error::integer_overflow());
    return PrimaryAppending{static_cast<uint32_t>(position)};
}

IndexBuilding::IndexBuilding(std::string ns, std::string db, sql::DefineIndexStatement def)
    : ns_(std::move(ns)), db_(std::move(db)), def_(std::move(def)) {}

BuildingStatus IndexBuilding::status() const {
    std::shared_lock lock(status_lock_);
    return status_;
}

void IndexBuilding::set_status(BuildingStatus s) {
    std::unique_lock lock(status_lock_);
    status_ = s;
}

AppendingQueue IndexBuilding::queue() const {
    std::shared_lock lock(queue_lock_);
    return queue_;
}

void IndexBuilding::advance_head(uint32_t head) {
    std::unique_lock lock(queue_lock_);
    queue_.head = head;
}

Result<OfferOutcome> IndexBuilding::offer_change(const sql::Context& ctx, IndexValues before,
                                                 IndexValues after, const sql::Thing& rid) {
    std::unique_lock queue_lock(queue_lock_);
    if (queue_.empty() && !def_.defer && status() == BuildingStatus::Ready)
        return OfferOutcome(Declined{std::move(before), std::move(after)});
    kvs::Transaction& tx = *ctx.tx();
    const uint32_t position = queue_.tail++;
    const key::index::Head head(ns_, db_, def_.what, def_.name);
    const Appending change{std::move(before), std::move(after), rid.id};
    const std::vector<uint8_t> stored = QVR_TRY(change.to_bytes());
    QVR_CHECK(tx.set(key::index::Ia(head, position), stored));
    // The record's first queued change is where the builder picks the record up.
    const key::index::Ip primary(head, rid.id);
    if (!QVR_TRY(tx.get(primary)).has_value()) {
        const std::vector<uint8_t> first = QVR_TRY(PrimaryAppending{position}.to_bytes());
        QVR_CHECK(tx.set(primary, first));
    }
    return OfferOutcome(Queued{});
}

std::shared_ptr<IndexBuilding> IndexBuilder::start(std::string ns, std::string db,
                                                   sql::DefineIndexStatement def) {
    BuildKey key{ns, db, def.what, def.name};
    auto build = std::make_shared<IndexBuilding>(std::move(ns), std::move(db), std::move(def));
    std::unique_lock lock(lock_);
    builds_[std::move(key)] = build;
    return build;
}

void IndexBuilder::remove(const std::string& ns, const std::string& db, const std::string& tb,
                          const std::string& ix) {
    std::unique_lock lock(lock_);
    builds_.erase(BuildKey{ns, db, tb, ix});
}

std::optional<BuildingStatus> IndexBuilder::status_of(const std::string& ns, const std::string& db,
                                                      const std::string& tb,
                                                      const std::string& ix) {
    std::shared_lock lock(lock_);
    const auto it = builds_.find(BuildKey{ns, db, tb, ix});
    if (it == builds_.end()) return std::nullopt;
    return it->second->status();
}

Result<OfferOutcome> IndexBuilder::offer_change(const sql::Context& ctx, const sql::Options& opt,
                                                const sql::DefineIndexStatement& def,
                                                IndexValues before, IndexValues after,
                                                const sql::Thing& rid) {
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    std::shared_lock lock(lock_);
    auto it = builds_.find(BuildKey{*opt.ns(), *opt.db(), def.what, def.name});
    if (it == builds_.end()) return OfferOutcome(Declined{std::move(before), std::move(after)});
    return it->second->offer_change(ctx, std::move(before), std::move(after), rid);
}

}  // namespace engine::doc
