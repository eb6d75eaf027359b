// tessaline-decode run in a child process on one file, for the benchmarks that
// print the tool's time and peak resident memory.
#pragma once

#include <string>

struct ChildRun {
    int status = -1;  // the exit code, -1 when the child did not exit normally
    double seconds = 0;
    long maxRssKiB = 0;
};

// The tool decodes and discards the file; its output goes to /dev/null.
ChildRun RunToolChild(const std::string &path);
