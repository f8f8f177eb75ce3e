/*
 * Rethrows a stored exception to read its message, then prints one line to stderr.
 */
#include "engine/exe/task_failure.hpp"

#include <cstdio>

namespace engine::exe {

void report_task_failure(std::string_view task, std::exception_ptr failure,
                         std::string_view outcome) noexcept {
    if (!failure) return;
    const char* what = "an unknown exception";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    // A string_view need not end in a null byte, so each is printed by its length.
    std::fprintf(stderr, "%.*s failed: %s; %.*s\n", static_cast<int>(task.size()), task.data(),
                 what, static_cast<int>(outcome.size()), outcome.data());
}

}  // namespace engine::exe
