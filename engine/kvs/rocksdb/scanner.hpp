#pragma once
// Scanner: a key range read in batches and handed out one item at a time, forwards in
// ascending or backwards in descending key order, with an optional limit on the items.
//
// Items are keys (Key) or pairs (KeyVal). Each batch is one range read through the store
// (keys/keysr or scan/scanr), so other operations of the transaction may run between two
// batches and later batches see their writes. Memory is bounded by one batch.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/kvs/rocksdb/backend.hpp"
#include "engine/kvs/rocksdb/setting.hpp"

namespace engine::kvs {

enum class ScanDirection { Forward, Backward };

// `Store` is anything with the four range reads: a backend transaction, or a layer over it.
// It must outlive the scanner.
template <typename Store, typename Item>
requires(std::is_same_v<Item, Key> || std::is_same_v<Item, KeyVal>) class Scanner {
  public:
    Scanner(Store& store, KeyRange range, ScanDirection direction, std::optional<uint64_t> limit,
            Version version, uint32_t batch)
        : store_(&store),
          batch_(batch),
          range_(std::move(range)),
          version_(version),
          limit_(limit),
          direction_(direction) {}

    // The next item; an empty optional at the end of the sequence. After an error a further
    // call asks for the same batch again.
    Result<std::optional<Item>> next() {
        if (pos_ < results_.size()) return std::optional<Item>(take());
        if (exhausted_) return std::optional<Item>();
        uint32_t count = limit_ && *limit_ < batch_ ? static_cast<uint32_t>(*limit_) : batch_;
        auto items = QVR_TRY(fetch(count));
        if (items.empty()) return std::optional<Item>();
        if (limit_) *limit_ -= std::min<uint64_t>(*limit_, items.size());
        if (items.size() < batch_) exhausted_ = true;
        const Key& last = key_of(items.back());
        // Forward: go on just after the last key, so that its extensions are read too.
        // Backward: the end is exclusive, so the last key is not read again.
        if (direction_ == ScanDirection::Forward)
            range_.begin = key_after(last);
        else
            range_.end = last;
        results_ = std::move(items);
        pos_ = 0;
        return std::optional<Item>(take());
    }

    // The next pair, viewed in the scanner's batch until the next call; null at the end of
    // the sequence. Each batch is read into the last one's strings, whose buffers then serve
    // again. Not to be mixed with `next` on one scanner.
    Result<const KeyVal*> next_ref() requires std::is_same_v<Item, KeyVal> {
        if (pos_ < results_.size()) return &results_[pos_++];
        if (exhausted_) return nullptr;
        uint32_t count = limit_ && *limit_ < batch_ ? static_cast<uint32_t>(*limit_) : batch_;
        pos_ = 0;
        const bool fwd = direction_ == ScanDirection::Forward;
        Status read = fwd ? store_->scan_into(range_, count, version_, results_)
                          : store_->scanr_into(range_, count, version_, results_);
        if (!read) {
            // Asked for again on the next call.
            results_.clear();
            return std::move(read).error();
        }
        if (results_.empty()) return nullptr;
        ++batches_;
        if (limit_) *limit_ -= std::min<uint64_t>(*limit_, results_.size());
        if (results_.size() < batch_) exhausted_ = true;
        const Key& last = results_.back().first;
        if (fwd)
            range_.begin = key_after(last);
        else
            range_.end = last;
        return &results_[pos_++];
    }

    // How many batches `next_ref` has read: one more since the last call, when that call read
    // a new one.
    uint64_t batches() const noexcept { return batches_; }
    // The last key of the batch `next_ref` reads from; empty before the first.
    std::string_view batch_last() const noexcept {
        return results_.empty() ? std::string_view() : std::string_view(results_.back().first);
    }

  private:
    static const Key& key_of(const Key& k) { return k; }
    static const Key& key_of(const KeyVal& kv) { return kv.first; }

    Item take() {
        Item item = std::move(results_[pos_++]);
        if (pos_ == results_.size()) {
            results_.clear();
            pos_ = 0;
        }
        return item;
    }

    auto fetch(uint32_t count) {
        bool fwd = direction_ == ScanDirection::Forward;
        if constexpr (std::is_same_v<Item, Key>)
            return fwd ? store_->keys(range_, count, version_)
                       : store_->keysr(range_, count, version_);
        else
            return fwd ? store_->scan(range_, count, version_)
                       : store_->scanr(range_, count, version_);
    }

    Store* store_;
    uint32_t batch_;
    KeyRange range_;  // the part not read yet
    std::vector<Item> results_;
    size_t pos_ = 0;
    bool exhausted_ = false;
    uint64_t batches_ = 0;
    Version version_;
    std::optional<uint64_t> limit_;
    ScanDirection direction_;
};

// Pairs of the range, no limit, in batches of NIMBRAL_NORMAL_FETCH_SIZE.
template <typename Store>
Scanner<Store, KeyVal> stream(Store& store, KeyRange range, Version version,
                              ScanDirection direction) {
    return Scanner<Store, KeyVal>(store, std::move(range), direction, std::nullopt, version,
                                  normal_fetch_size());
}

// Keys of the range, at most `limit` of them, in batches of NIMBRAL_NORMAL_FETCH_SIZE.
template <typename Store>
Scanner<Store, Key> stream_keys(Store& store, KeyRange range, std::optional<uint64_t> limit,
                                ScanDirection direction) {
    return Scanner<Store, Key>(store, std::move(range), direction, limit, std::nullopt,
                               normal_fetch_size());
}

}  // namespace engine::kvs
