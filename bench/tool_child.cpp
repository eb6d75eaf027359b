/*
 * Forks and executes the decode tool on one file, waits for that child alone, and turns its exit
 * status, resource usage and wall time into a ChildRun.
 */
#include "bench/tool_child.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

ChildRun RunToolChild(const std::string &path)
{
    std::fflush(stdout);  // or the child's freopen writes our buffered lines again
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execl(TL_DECODE_TOOL, TL_DECODE_TOOL, "--quiet", path.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ChildRun run;
    if (pid < 0)
        return run;
    int status = 0;
    struct rusage usage = {};
    if (::wait4(pid, &status, 0, &usage) == pid) {
        // A tool that could not be started shows as 127, one killed by a signal as -1.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.maxRssKiB = usage.ru_maxrss;  // KiB on Linux
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return run;
}
