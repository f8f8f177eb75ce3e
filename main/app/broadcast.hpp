#pragma once
// The snapshot broadcast: texts sent to every dashboard socket subscribed at the time. Sending
// never waits; a text sent while nobody is subscribed is dropped. The last `capacity` texts are
// kept for slow receivers; one that falls further behind loses the oldest and is told so.

#include <cstddef>
#include <memory>
#include <string>

namespace tracker {

class Broadcast {
  public:
    explicit Broadcast(size_t capacity);
    ~Broadcast();
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;

    // Shares the text with every current subscriber; never copies it per subscriber.
    void send(std::shared_ptr<const std::string> text);

  private:
    size_t capacity_;
};

}  // namespace tracker
