/*
 * Keeps one process-wide snapshot of CPU, memory, load and core figures, read from /proc and
 * system calls. A refresh measures CPU time against the baseline left by the refresh before it,
 * then stores its own reading as the next baseline. Readers get a copy of the snapshot and trigger
 * no sampling, so the figures are as old as the last refresh.
 */
#include "engine/sys/information.hpp"

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace engine::sys {
namespace {

// The sampler: what the CPU-usage figure is measured against.
struct Environment {
    std::mutex mutex;
    pid_t pid = ::getpid();
    bool sampled = false;
    uint64_t last_cpu_ticks = 0;
    std::chrono::steady_clock::time_point last_at{};
};

struct Figures {
    std::mutex mutex;
    Information info;
};

Environment& environment() {
    // Built on the first call, and the language makes that initialisation thread-safe.
    static Environment e;
    return e;
}

Figures& figures() {
    static Figures f;
    return f;
}

// User plus system time of this process in clock ticks, or absent when /proc has no entry.
std::optional<uint64_t> process_cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name may hold spaces and parentheses: fields restart after the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // The first token after the name is field 3, so the loop counter matches the field numbers: "7
    // (a) b) S 1" resumes at "S".
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    uint64_t utime = 0, stime = 0;
    // Fields 3.. after the name: state is 3, utime 14, stime 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return utime + stime;
}

uint64_t process_resident_bytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    uint64_t size = 0, resident = 0;
    if (!(in >> size >> resident)) return 0;
    long page = ::sysconf(_SC_PAGESIZE);
    // The second number of statm counts pages: 2560 resident pages of 4096 bytes give 10485760.
    return page > 0 ? resident * static_cast<uint64_t>(page) : 0;
}

// Distinct (package, core) pairs of /proc/cpuinfo.
uint64_t physical_core_count() {
    std::ifstream in("/proc/cpuinfo");
    std::set<std::pair<std::string, std::string>> cores;
    std::string line, package, core;
    auto value = [](const std::string& l) {
        auto colon = l.find(':');
        if (colon == std::string::npos) return std::string();
        auto v = l.substr(colon + 1);
        // For an all-blank value the search returns npos, and the erase then empties the string.
        v.erase(0, v.find_first_not_of(" \t"));
        return v;
    };
    while (std::getline(in, line)) {
        if (line.starts_with("physical id")) package = value(line);
        if (line.starts_with("core id")) core = value(line);
        // A blank line ends one processor's block. Two hardware threads on package 0, core 1
        // insert the same pair, so they count once.
        if (line.empty() && !core.empty()) {
            cores.emplace(package, core);
            package.clear();
            core.clear();
        }
    }
    // Catches a last block that no blank line follows.
    if (!core.empty()) cores.emplace(package, core);
    return cores.size();
}

uint64_t logical_processors() {
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0) n = std::thread::hardware_concurrency();
    return n;
}

}  // namespace

void refresh() {
    auto& env = environment();
    std::lock_guard env_lock(env.mutex);
    auto now = std::chrono::steady_clock::now();
    auto ticks = process_cpu_ticks(env.pid);
    auto& figs = figures();
    // Held until every figure is replaced, so no reader sees the zeroes set below or a
    // half-updated set.
    std::lock_guard fig_lock(figs.mutex);
    auto& info = figs.info;
    info.cpu_usage = 0;
    info.memory_usage = 0;
    if (ticks) {
        // The first successful sample has no baseline, so usage stays 0 and only the baseline is
        // stored.
        if (env.sampled) {
            double wall = std::chrono::duration<double>(now - env.last_at).count();
            long hz = ::sysconf(_SC_CLK_TCK);
            // The tick comparison keeps the unsigned subtraction from wrapping. With 100 ticks per
            // second, 150 ticks over 2 seconds give 75 percent; several busy threads can exceed
            // 100.
            if (wall > 0 && hz > 0 && *ticks >= env.last_cpu_ticks)
                info.cpu_usage = static_cast<float>(
                    100.0 * static_cast<double>(*ticks - env.last_cpu_ticks) / hz / wall);
        }
        env.sampled = true;
        env.last_cpu_ticks = *ticks;
        env.last_at = now;
        info.memory_usage = process_resident_bytes(env.pid);
    }
    double load[3] = {0, 0, 0};
    // A partial result is dropped whole, not reported as a mix of real and zero averages.
    if (::getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = 0;
    info.load_average = {load[0], load[1], load[2]};
    info.memory_allocated = 0;
    info.threads = 0;
    info.physical_cores = physical_core_count();
    info.available_parallelism = logical_processors();
}

Information information() {
    auto& figs = figures();
    std::lock_guard lock(figs.mutex);
    return figs.info;
}

}  // namespace engine::sys
