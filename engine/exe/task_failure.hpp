#pragma once
// Work that runs on its own (a connection's coroutine, a handler on the network threads) and
// ends by an exception ends alone: the failure is said on stderr and the process goes on.

#include <exception>
#include <string_view>

namespace engine::exe {

// Writes "<task> failed: <what the exception says>; <outcome>" to stderr; nothing for a null
// `failure`.
void report_task_failure(std::string_view task, std::exception_ptr failure,
                         std::string_view outcome) noexcept;

// The completion of a task spawned on its own: `co_spawn(ex, task, TaskFailure{"a connection",
// "it is closed"})`. What the task threw ends it (its frame and what that holds are let go)
// and is reported.
struct TaskFailure {
    std::string_view task;
    std::string_view outcome;
    void operator()(std::exception_ptr failure) const noexcept {
        if (failure) report_task_failure(task, failure, outcome);
    }
};

}  // namespace engine::exe
