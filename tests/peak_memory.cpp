// Runs a test command and records its peak resident memory: `qvr_peak_memory PROGRAM ARGS...`
// runs PROGRAM with ARGS, ends as it ended (its exit status, or the signal that ended it), and,
// when QVR_PEAK_LOG names a file, appends a line to it: the peak in KiB of the command and the
// processes it waited for (the children of a death test among them), a tab, and the test it ran
// (the value of its --gtest_filter, else the command). ctest runs every test through it, so the
// test command can list the largest.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

pid_t g_child = -1;

// A stop asked of the wrapper (ctest's timeout, an interrupt) is the test's.
void pass_on(int sig) {
    if (g_child > 0) ::kill(g_child, sig);
}

std::string test_name(int argc, char** argv) {
    constexpr const char* kFilter = "--gtest_filter=";
    std::string whole;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFilter, std::strlen(kFilter)) == 0)
            return argv[i] + std::strlen(kFilter);
        if (i > 1) whole += ' ';
        whole += argv[i];
    }
    return whole;
}

void record(const char* log, long peak_kib, const std::string& name) {
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write of the whole line: lines of tests run at once never mix.
    const std::string line = std::to_string(peak_kib) + "\t" + name + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvr_peak_memory PROGRAM [ARGS...]\n");
        return 2;
    }
    g_child = ::fork();
    if (g_child < 0) {
        std::perror("qvr_peak_memory: fork");
        return 2;
    }
    if (g_child == 0) {
        ::execvp(argv[1], argv + 1);
        std::perror("qvr_peak_memory: exec");
        ::_exit(127);
    }
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) std::signal(sig, pass_on);
    int status = 0;
    rusage usage{};
    while (::wait4(g_child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("qvr_peak_memory: wait");
            return 2;
        }
    }
    // Only a test's own run, not the listing of a binary's tests.
    if (const char* log = std::getenv("QVR_PEAK_LOG"); log && *log) {
        const std::string name = test_name(argc, argv);
        if (name.find("--gtest_list_tests") == std::string::npos)
            record(log, usage.ru_maxrss, name);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        std::signal(sig, SIG_DFL);
        // No core of the wrapper's own: the test's, if any, is written already.
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        ::raise(sig);
    }
    return 1;
}
