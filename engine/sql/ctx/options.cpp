#include "engine/sql/ctx/options.hpp"

#include "engine/sql/value/value_path.hpp"

namespace engine::sql {

Options::Options() : depth_(max_computation_depth_setting()) {
    // One empty block for every fresh Options: a statement's options are made often.
    static const std::shared_ptr<const Shared> empty = std::make_shared<const Shared>();
    shared_ = empty;
}

Options::Shared& Options::own() {
    // A block only this Options holds was made by an earlier own() (the shared empty block is
    // always held by its static too): it is changed in place rather than copied again.
    if (shared_.use_count() == 1) return const_cast<Shared&>(*shared_);
    auto copy = std::make_shared<Shared>(*shared_);
    Shared& s = *copy;
    shared_ = std::move(copy);
    return s;
}

Options& Options::set_ns(std::optional<std::string> ns) {
    own().ns = std::move(ns);
    return *this;
}

Options& Options::set_db(std::optional<std::string> db) {
    own().db = std::move(db);
    return *this;
}

Options& Options::set_auth(std::shared_ptr<const Auth> auth) {
    own().auth = std::move(auth);
    return *this;
}

Options& Options::set_id(const Uuid& id) {
    if (id != shared_->id) own().id = id;
    return *this;
}

Options& Options::set_sender(NotificationSender sender) {
    if (sender != shared_->sender) own().sender = std::move(sender);
    return *this;
}

Options Options::with_futures(bool evaluate) const {
    Options o(*this);
    if (o.futures_ != Futures::Never) o.futures_ = evaluate ? Futures::Enabled : Futures::Disabled;
    return o;
}

}  // namespace engine::sql
