/*
 * Both coroutines answer with a failed outcome without suspending or using the state or payload;
 * `fail` bounds the text, the action's name included.
 */
#include "main/app/runner_actions.hpp"

#include "main/app/app_state.hpp"

namespace tracker {

boost::asio::awaitable<ActionOutcome> handle_request(std::shared_ptr<AppState>, std::string action,
                                                     Json) {
    co_return ActionOutcome::fail("Unknown action: " + action);
}

boost::asio::awaitable<ActionOutcome> finish_execution(std::shared_ptr<AppState>, Json,
                                                       std::string) {
    co_return ActionOutcome::fail("not available");
}

}  // namespace tracker
