// `cmake --install` of the build tree: the tool, the module and the platform
// runtime go to bin/ and lib/ of a prefix, and the installed tool runs from
// there (moved elsewhere, without TESSALINE_MODULE) as the built one does,
// with no search path into the build tree.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>

#include "tests/fixtures/opus_corpus.h"
#include "tests/tools/tool_runner.h"

namespace fs = std::filesystem;

namespace {

std::string Output(const std::string &command)
{
    const std::string out = UniqueTestPath("output", ".txt");
    const int status = RunCommand(command + " >" + ShellQuote(out) + " 2>&1");
    const std::vector<uint8_t> bytes = ReadFileBytes(out);
    fs::remove(out);
    return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n" +
           std::string(bytes.begin(), bytes.end());
}

TEST(Installation, TheInstalledToolRunsFromAMovedPrefixWithoutTheBuildTree)
{
    const std::string prefix = UniqueTestPath("prefix", "");
    fs::remove_all(prefix);
    const std::string install = Output(Cat(
        {ShellQuote(TL_CMAKE_COMMAND), " --install ", ShellQuote(TL_BINARY_DIR), " --prefix ", ShellQuote(prefix)}));
    ASSERT_EQ(install.rfind("0\n", 0), 0u) << install;
    for (const char *file : {"bin/tessaline-decode", "lib/tessaline.so", "lib/libtlplatform.so"})
        EXPECT_TRUE(fs::is_regular_file(fs::path(prefix) / file)) << file << "\n" << install;

    // Moved: only paths relative to the files themselves can still hold.
    const std::string moved = prefix + "-moved";
    fs::remove_all(moved);
    fs::rename(prefix, moved);
    for (const char *file : {"bin/tessaline-decode", "lib/tessaline.so"}) {
        const std::string dynamic = Output(Cat({"readelf -d ", ShellQuote(moved + "/" + file)}));
        ASSERT_EQ(dynamic.rfind("0\n", 0), 0u) << dynamic;
        EXPECT_EQ(dynamic.find(TL_BINARY_DIR), std::string::npos) << file << " searches the build tree:\n" << dynamic;
        EXPECT_NE(dynamic.find("$ORIGIN"), std::string::npos) << file << ":\n" << dynamic;
    }

    OpusCorpusRecipe recipe;
    recipe.channels = 2;
    recipe.seconds = 1.0;
    const std::string input = OpusCorpusFile(recipe);
    const std::string built = UniqueTestPath("built", ".pcm");
    const std::string installed = UniqueTestPath("installed", ".pcm");
    ASSERT_EQ(RunCommand(Cat({ShellQuote(DecodeToolPath()), " --quiet ", ShellQuote(input), " ", ShellQuote(built)})),
              0);
    const std::string run =
        Output(Cat({"env -u TESSALINE_MODULE -u LD_LIBRARY_PATH ", ShellQuote(moved + "/bin/tessaline-decode"),
                    " --quiet ", ShellQuote(input), " ", ShellQuote(installed)}));
    EXPECT_EQ(run, "0\n");
    EXPECT_EQ(ReadFileBytes(installed), ReadFileBytes(built));
    fs::remove(built);
    fs::remove(installed);
    fs::remove_all(moved);
}

}  // namespace
