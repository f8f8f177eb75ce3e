#pragma once
// Options: the per-statement execution options that evaluation carries. Copies are cheap: the
// reference-counted part (namespace, database, authentication) is shared and only the plain
// fields are copied, so the copy that every evaluation level makes costs one count increment.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/ctx/notification.hpp"
#include "engine/sql/value/uuid.hpp"

namespace engine::sql {

struct Auth;
struct DefineTableStatement;

// Which document stages process a record that did not change: all of them, none (the default),
// or the table views of the listed definitions while DEFINE TABLE ... AS fills a view.
struct Force {
    enum class Kind : uint8_t { All, None, Tables };
    Kind kind = Kind::None;
    std::shared_ptr<const std::vector<DefineTableStatement>> tables;  // for Tables
};

// Whether a `Future` value is evaluated when it is computed. `Never` is sticky: asking for
// another mode keeps it.
enum class Futures : uint8_t { Disabled, Enabled, Never };

class Options {
  public:
    // Depth from NIMBRAL_MAX_COMPUTATION_DEPTH, futures disabled, permissions checked, no
    // namespace, database or authentication.
    Options();

    const std::string* ns() const { return shared_->ns ? &*shared_->ns : nullptr; }
    const std::string* db() const { return shared_->db ? &*shared_->db : nullptr; }
    const std::shared_ptr<const Auth>& auth() const { return shared_->auth; }
    Options& set_ns(std::optional<std::string> ns);
    Options& set_db(std::optional<std::string> db);
    Options& set_auth(std::shared_ptr<const Auth> auth);

    // The remaining computation depth.
    uint32_t depth() const { return depth_; }
    Options& set_depth(uint32_t depth) {
        depth_ = depth;
        return *this;
    }
    // A copy one level deeper. The caller checks that depth() is not 0.
    Options dive() const {
        Options o(*this);
        --o.depth_;
        return o;
    }

    Futures futures() const { return futures_; }
    Options& set_futures(Futures f) {
        futures_ = f;
        return *this;
    }
    // A copy whose mode evaluates futures or not as asked; `Never` stays `Never`.
    Options with_futures(bool evaluate) const;

    // Whether permission checks apply.
    bool perms() const { return perms_; }
    Options with_perms(bool perms) const {
        Options o(*this);
        o.perms_ = perms;
        return o;
    }

    // Whether errors are told to the session as permissions that bind her would tell them,
    // although this code runs with its checks off: a reference's ON DELETE writes the referring
    // record for her, so what it meets is hers to be told only as her view of it allows.
    bool errors_as_bound() const { return errors_as_bound_; }
    Options with_errors_as_bound(bool on) const {
        Options o(*this);
        o.errors_as_bound_ = on;
        return o;
    }

    // Whether the code running is a definition's (a function's body, a field's clauses) rather
    // than the session's own: what it writes is the definer's, not outside input.
    bool definition() const { return definition_; }
    Options with_definition(bool definition) const {
        Options o(*this);
        o.definition_ = definition;
        return o;
    }

    // The point in time a VERSION clause reads at, in nanoseconds since the epoch.
    std::optional<uint64_t> version() const { return version_; }
    Options with_version(std::optional<uint64_t> version) const {
        Options o(*this);
        o.version_ = version;
        return o;
    }

    // The view table that the engine's own upkeep writes through this copy, empty for none; a
    // statement's write to a table defined as a view is refused anywhere else.
    const std::string& upkept_view() const { return shared_->upkept_view; }
    Options with_upkept_view(std::string view) const {
        Options o(*this);
        o.own().upkept_view = std::move(view);
        return o;
    }

    const Force& force() const { return shared_->force; }
    // A copy whose force setting is `force`.
    Options with_force(Force force) const {
        Options o(*this);
        o.own().force = std::move(force);
        return o;
    }

    // ---- set by the datastore and the executor for a whole query ----
    // The id of the node the query runs on.
    const Uuid& id() const { return shared_->id; }
    Options& set_id(const Uuid& id);
    // Whether authentication is enforced; when off, an anonymous identity passes every check.
    bool auth_enabled() const { return auth_enabled_; }
    Options& set_auth_enabled(bool on) {
        auth_enabled_ = on;
        return *this;
    }
    bool strict() const { return strict_; }
    Options& set_strict(bool on) {
        strict_ = on;
        return *this;
    }
    // Whether the session may run live queries.
    bool live() const { return live_; }
    Options& set_live(bool on) {
        live_ = on;
        return *this;
    }
    // Set by OPTION IMPORT: statements run as an import does.
    bool import() const { return import_; }
    Options& set_import(bool on) {
        import_ = on;
        return *this;
    }
    // Where statements send live-query notifications: while a transaction runs, the channel
    // that buffers them until its commit; none otherwise.
    const NotificationSender& sender() const { return shared_->sender; }
    Options& set_sender(NotificationSender sender);

  private:
    struct Shared {
        std::optional<std::string> ns;
        std::optional<std::string> db;
        std::shared_ptr<const Auth> auth;
        Force force;
        std::string upkept_view;
        NotificationSender sender;
        Uuid id{};
    };
    // Copy-on-write: a setter on a shared block makes its own.
    Shared& own();

    std::shared_ptr<const Shared> shared_;
    uint32_t depth_;
    Futures futures_ = Futures::Disabled;
    std::optional<uint64_t> version_;
    bool perms_ = true;
    bool auth_enabled_ = false;
    bool strict_ = false;
    bool live_ = false;
    bool import_ = false;
    bool definition_ = false;
    bool errors_as_bound_ = false;
};

}  // namespace engine::sql
