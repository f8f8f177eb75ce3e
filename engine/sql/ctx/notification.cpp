/*
 * Notifications reach `queue_` through `send`, either directly or as batches that `Place::fill`
 * sorts by place number into `pending_`, from which one posted task feeds them to `send`. Readers
 * empty `queue_` with `try_recv` or `drain`, which makes room for waiting senders. One mutex
 * guards all of this state and is released before a waker runs or a task is posted. The capacity
 * limits `queue_` alone, so `fill` does not wait for room.
 */
#include "engine/sql/ctx/notification.hpp"

#include <algorithm>
#include <cstddef>

#include "engine/exe/stack.hpp"

namespace engine::sql {

bool NotificationChannel::send(Notification n) {
    std::shared_ptr<const std::function<void()>> waker;
    {
        std::unique_lock lock(m_);
        if (capacity_ != 0)
            not_full_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
        if (closed_) return false;
        queue_.push_back(std::move(n));
        ++sent_;
        // The shared copy keeps the function alive if `set_waker` replaces it during the call,
        // which runs unlocked so that the waker may itself take `m_` by draining.
        waker = waker_;
    }
    if (waker) (*waker)();
    return true;
}

void NotificationChannel::set_waker(std::function<void()> waker) {
    std::shared_ptr<const std::function<void()>> now;
    {
        std::lock_guard lock(m_);
        waker_ = waker ? std::make_shared<const std::function<void()>>(std::move(waker)) : nullptr;
        // Checked under the lock that installs the waker, so a notification racing with this call
        // is either seen here or sent with the new waker.
        if (!queue_.empty()) now = waker_;
    }
    if (now) (*now)();
}

std::optional<Notification> NotificationChannel::try_recv() {
    std::lock_guard lock(m_);
    if (queue_.empty()) return std::nullopt;
    Notification n = std::move(queue_.front());
    queue_.pop_front();
    if (capacity_ != 0) not_full_.notify_one();
    return n;
}

uint64_t NotificationChannel::sent() const {
    std::lock_guard lock(m_);
    return sent_;
}

void NotificationChannel::take_back(uint64_t mark) {
    std::lock_guard lock(m_);
    if (mark >= sent_) return;
    // Those already received are gone for good; only a channel read before its sender's
    // commit has any.
    const uint64_t since = std::min<uint64_t>(sent_ - mark, queue_.size());
    queue_.erase(queue_.end() - static_cast<std::ptrdiff_t>(since), queue_.end());
    sent_ = mark;
    if (capacity_ != 0 && since != 0) not_full_.notify_all();
}

std::vector<Notification> NotificationChannel::drain() {
    std::lock_guard lock(m_);
    std::vector<Notification> out(std::make_move_iterator(queue_.begin()),
                                  std::make_move_iterator(queue_.end()));
    queue_.clear();
    if (capacity_ != 0) not_full_.notify_all();
    return out;
}

NotificationChannel::Place::Place(std::shared_ptr<NotificationChannel> channel)
    : channel_(std::move(channel)) {
    std::lock_guard lock(channel_->m_);
    number_ = channel_->next_place_++;
}

NotificationChannel::Place::Place(Place&& other) noexcept
    : channel_(std::move(other.channel_)), number_(other.number_) {}

NotificationChannel::Place& NotificationChannel::Place::operator=(Place&& other) noexcept {
    if (this != &other) {
        // Giving up a held place must still fill it, or later batches would stay in `early_`.
        if (channel_) fill({});
        channel_ = std::move(other.channel_);
        number_ = other.number_;
    }
    return *this;
}

NotificationChannel::Place::~Place() {
    if (channel_) fill({});
}

void NotificationChannel::Place::fill(std::vector<Notification> items) {
    // Emptying `channel_` makes a second `fill`, and the destructor after it, do nothing.
    const std::shared_ptr<NotificationChannel> channel = std::move(channel_);
    if (!channel) return;
    NotificationChannel& c = *channel;
    {
        std::lock_guard lock(c.m_);
        if (c.closed_) return;
        if (number_ != c.next_pending_) {
            c.early_.emplace(number_, std::move(items));
            return;
        }
        // If place 2 is filled first it waits in `early_`; filling 0 queues only that batch, and
        // filling 1 then queues 1 and 2 together.
        for (;;) {
            for (Notification& n : items) c.pending_.push_back(std::move(n));
            ++c.next_pending_;
            const auto next = c.early_.begin();
            if (next == c.early_.end() || next->first != c.next_pending_) break;
            items = std::move(next->second);
            c.early_.erase(next);
        }
        if (c.forwarding_ || c.pending_.empty()) return;
        c.forwarding_ = true;
    }
    forward_pending(channel);
}

void NotificationChannel::send_in_order(const std::shared_ptr<NotificationChannel>& channel,
                                        std::vector<Notification> items) {
    Place(channel).fill(std::move(items));
}

void NotificationChannel::forward_pending(std::shared_ptr<NotificationChannel> channel) {
    exe::post(
        [](void* p) {
            // The task owns this heap copy of the pointer, which keeps the channel alive until
            // forwarding ends.
            const std::unique_ptr<std::shared_ptr<NotificationChannel>> owner(
                static_cast<std::shared_ptr<NotificationChannel>*>(p));
            NotificationChannel& c = **owner;
            for (;;) {
                Notification n;
                {
                    std::lock_guard lock(c.m_);
                    if (c.pending_.empty() || c.closed_) {
                        c.pending_.clear();
                        // Cleared under the same lock that found nothing to send, so a later
                        // `fill` sees it and posts a new task.
                        c.forwarding_ = false;
                        return;
                    }
                    n = std::move(c.pending_.front());
                    c.pending_.pop_front();
                }
                // A closed channel drops the rest at the next turn.
                (void)c.send(std::move(n));
            }
        },
        new std::shared_ptr<NotificationChannel>(std::move(channel)));
}

void NotificationChannel::close() {
    std::lock_guard lock(m_);
    closed_ = true;
    not_full_.notify_all();
}

bool NotificationChannel::empty() const {
    std::lock_guard lock(m_);
    return queue_.empty();
}

}  // namespace engine::sql
