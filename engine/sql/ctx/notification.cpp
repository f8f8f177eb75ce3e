#include "engine/sql/ctx/notification.hpp"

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

std::vector<Notification> NotificationChannel::drain() {
    std::lock_guard lock(m_);
    std::vector<Notification> out(std::make_move_iterator(queue_.begin()),
                                  std::make_move_iterator(queue_.end()));
    queue_.clear();
    if (capacity_ != 0) not_full_.notify_all();
    return out;
}

void NotificationChannel::send_in_order(const std::shared_ptr<NotificationChannel>& channel,
                                        std::vector<Notification> items) {
    if (items.empty()) return;
    {
        std::lock_guard lock(channel->m_);
        if (channel->closed_) return;
        for (Notification& n : items) channel->pending_.push_back(std::move(n));
        if (channel->forwarding_) return;
        channel->forwarding_ = true;
    }
    exe::post(
        [](void* p) {
            const std::unique_ptr<std::shared_ptr<NotificationChannel>> owner(
                static_cast<std::shared_ptr<NotificationChannel>*>(p));
            NotificationChannel& c = **owner;
            for (;;) {
                Notification n;
                {
                    std::lock_guard lock(c.m_);
                    if (c.pending_.empty() || c.closed_) {
                        c.pending_.clear();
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
        new std::shared_ptr<NotificationChannel>(channel));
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
