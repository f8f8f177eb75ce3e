#pragma once
// Config: the engine configuration an endpoint carries; the default is what the tracker
// connects with. Unset intervals take the maintenance defaults.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/value/duration.hpp"

namespace client {

// The level asked for at connect: only Root makes the engine create root credentials.
enum class ConfigAuth : uint8_t { No, Root };

struct Config {
    bool strict = false;
    std::optional<engine::sql::Duration> query_timeout;
    std::optional<engine::sql::Duration> transaction_timeout;
    ConfigAuth auth = ConfigAuth::No;
    std::string username;
    std::string password;
    // Among them the switch that gives the datastore its live-query notification channel.
    engine::sql::Capabilities capabilities;
    std::optional<std::filesystem::path> temporary_directory;
    std::optional<std::chrono::milliseconds> node_membership_refresh_interval;
    std::optional<std::chrono::milliseconds> node_membership_check_interval;
    std::optional<std::chrono::milliseconds> node_membership_cleanup_interval;
    std::optional<std::chrono::milliseconds> changefeed_gc_interval;
};

}  // namespace client
