#include "main/app/broadcast.hpp"

namespace tracker {

Broadcast::Broadcast(size_t capacity) : capacity_(capacity) {}
Broadcast::~Broadcast() = default;

void Broadcast::send(std::shared_ptr<const std::string>) {}

}  // namespace tracker
