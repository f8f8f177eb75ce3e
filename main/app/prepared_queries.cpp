#include "main/app/prepared_queries.hpp"

namespace tracker {

client::QueryRequest PreparedQueries::query(std::string_view text) const {
    std::shared_ptr<const client::QueryRequest> parsed;
    {
        std::lock_guard lock(m_);
        if (auto it = parsed_.find(text); it != parsed_.end()) parsed = it->second;
    }
    if (!parsed) {
        // Parsed outside the lock; two first uses may both parse, and the first kept stays.
        auto made = std::make_shared<const client::QueryRequest>(db_.query(text));
        std::lock_guard lock(m_);
        parsed = parsed_.try_emplace(std::string(text), std::move(made)).first->second;
    }
    return *parsed;
}

}  // namespace tracker
