#pragma once
// Processor time, for tests that bound what work costs: unlike the time on the wall, it does not
// grow while other processes hold the cores, so a bound on it holds on a loaded machine as on an
// idle one, and work that should have stopped still shows.

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace qvr_test {

// What every thread of this process has used.
inline std::chrono::microseconds processor_time() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto of = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return of(u.ru_utime) + of(u.ru_stime);
}

// What every thread of process `pid` has used, from /proc.
inline std::chrono::microseconds processor_time_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return {};
    // The fields after the command's name, which may hold blanks, from the state on: user and
    // system time are the 12th and 13th of them, in clock ticks.
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12) ticks += std::stoll(field);
    return std::chrono::microseconds(ticks * 1000000 / ::sysconf(_SC_CLK_TCK));
}

}  // namespace qvr_test
