/*
 * Tunes the allocator, builds the Runtime, makes it the current one and hands the arguments to
 * main_async, whose result becomes the exit status.
 */
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "main/memory_return.hpp"
#include "main/options.hpp"
#include "main/runtime.hpp"

int main(int argc, char** argv) {
    tracker::tune_allocator();
    std::unique_ptr<tracker::Runtime> runtime;
    try {
        runtime = std::make_unique<tracker::Runtime>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        std::abort();
    }
    // A raw pointer is passed on; the unique_ptr keeps ownership until main returns.
    tracker::Runtime::set_current(runtime.get());
    int status = tracker::main_async(std::vector<std::string>(argv, argv + argc));
    std::fflush(stdout);
    return status;
}
