// The decode that tessaline-decode runs for a command line (everything but
// --help and --version): the input opened, the filter created from the
// module and the stream opened in a graph, --info, the decode to the output
// with its progress, the checks on what was delivered and the summary. The
// steps of that flow are DecodeCommand's (decode_command.cpp).
#pragma once

#include <cstdio>
#include <string>

#include "tools/tessaline_decode/decode_options.h"
#include "tools/tessaline_decode/progress.h"

// The tool's name: each line it writes to standard error begins with it.
constexpr const char *kDecodeTool = "tessaline-decode";

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Decoded, but the delivered audio falls short of the stream's duration.
constexpr int kExitAudioLost = 3;

// Runs the decode; the exit status. After SIGINT or SIGTERM it completes
// the output and ends the process by that signal instead of returning.
int RunDecodeCommand(const DecodeOptions &options);

// The error line "tessaline-decode: MESSAGE" on standard error, the progress
// bar (when given) cleared first; kExitFailure.
int Failure(ProgressReporter *progress, const std::string &message);

// Text to the stream, checked: false when it or anything before it could not
// be written.
bool Flushed(std::FILE *out);
// The line for a failed write to standard output or standard error.
std::string WriteErrorText(std::FILE *out);
