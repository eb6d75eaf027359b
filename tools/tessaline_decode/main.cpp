// tessaline-decode: decodes an Ogg Opus file through the Tessaline filter in a
// graph of the platform runtime (file source -> filter -> sink) and writes the
// PCM the filter delivers to a WAV file, raw to standard output, or nowhere.
// The command line is read here; the decode is RunDecodeCommand's.

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tessaline_version.h"
#include "tools/tessaline_decode/decode_command.h"
#include "tools/tessaline_decode/decode_options.h"

int main(int argc, char **argv)
{
    // A closed pipe becomes a write error with a message, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string> args(argv + 1, argv + argc);
    DecodeOptions options;
    std::string error;
    if (!ParseDecodeOptions(args, &options, &error)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kDecodeTool, error.c_str(), kDecodeTool);
        return kExitUsage;
    }
    if (options.help || options.version) {
        if (options.help)
            std::fputs(DecodeUsage(kDecodeTool).c_str(), stdout);
        else
            std::printf("%s (Tessaline) %s\n", kDecodeTool, TL_VERSION_STRING);
        if (!Flushed(stdout))
            return Failure(nullptr, WriteErrorText(stdout));
        return kExitOk;
    }
    return RunDecodeCommand(options);
}
