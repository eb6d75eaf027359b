/*
 * Builds the Opus files that the decoding tool's tests read, and uses the file system as the
 * cache: a file whose name already exists is returned without being built again. ToolCorpusFile
 * turns a case into a name, then encodes, patches and cuts in that order before publishing the
 * result. WriteCorpusBytes does the same for bytes already in memory and names them by their
 * content. Because a name is all that is compared, whatever shapes a file's bytes has to shape its
 * name too. Finished files appear under their final name only by a rename, so finding the name is
 * enough to use the file.
 */
#include "tests/tools/tool_corpus.h"

#include <filesystem>
#include <fstream>
#include <locale>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

fs::path CorpusDir()
{
    const fs::path dir = fs::path(TestTempDir()) / "tool-corpus";
    fs::create_directories(dir);
    return dir;
}

// Inside single quotes the shell takes every character literally except the quote itself, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char ch : text)
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

// FNV-1a in 64 bits, written out because the result becomes part of a file name: std::hash may
// differ between library builds, and then files from an earlier run would not be found.
uint64_t StableHash(const std::string& text)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char ch : text) {
        hash ^= ch;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Two random draws written in hexadecimal. They keep temporary names of concurrent processes apart
// without any coordination between them.
std::string UniqueSuffix()
{
    std::random_device device;
    std::ostringstream suffix;
    suffix << std::hex << device() << device();
    return suffix.str();
}

// Gives the file name, without extension, that stands for a case: its readable name and a hash of
// the settings. A setting that changes the bytes but is left out of the key would make
// ToolCorpusFile return a file built with the old value.
std::string CaseKey(const ToolCorpusCase& c)
{
    std::ostringstream key;
    // The classic locale keeps the decimal point and leaves out digit grouping, so the same
    // numbers always give the same key text.
    key.imbue(std::locale::classic());
    const OpusCorpusRecipe& s = c.recipe;
    key << s.channels << '/' << s.seconds << '/' << s.inputRate << '/' << s.frameSizeMs << '/' << s.bitrateKbps
        << '/' << s.amplitude << '/' << s.leadingSilence << '/' << s.trailingSilence << '/' << s.silenceOnly << '/'
        << s.serial << '/' << c.middleSilence << '/' << c.keepFraction;
    for (const std::string& arg : s.extraOpusencArgs)
        key << '/' << arg;
    // Patches are added only when set, each with its own label. A rate patched to 0 adds "/rate0"
    // and so differs from a case without a rate patch.
    if (c.patch.inputRate)
        key << "/rate" << *c.patch.inputRate;
    if (c.patch.outputGain)
        key << "/gain" << *c.patch.outputGain;
    if (c.patch.preSkip)
        key << "/preskip" << *c.patch.preSkip;
    std::ostringstream name;
    name << c.name << '-' << std::hex << StableHash(key.str());
    return name.str();
}

// The tools' output is discarded, so the command in the exception is the only trace of what
// failed.
void Run(const std::string& command)
{
    if (RunCommand(command + " >/dev/null 2>&1") != 0)
        throw std::runtime_error("command failed: " + command);
}

// A tone, a stretch of silence, the rest of the tone: sox's pad inserts the
// silence at the given position.
std::vector<uint8_t> EncodeWithMiddleSilence(const ToolCorpusCase& c, const std::string& stem)
{
    // The stem has to be unique to the call, because both intermediate files are named after it
    // and removed at the end. ToolCorpusFile adds a UniqueSuffix for this.
    const OpusCorpusRecipe& s = c.recipe;
    const fs::path wav = CorpusDir() / (stem + ".wav");
    const fs::path opus = CorpusDir() / (stem + ".opus.part");
    std::ostringstream sox;
    sox.imbue(std::locale::classic());
    // -R makes sox's random numbers repeatable and -D turns off its dither, which would otherwise
    // put noise into the inserted silence. -n means there is no input file: synth makes the
    // signal.
    sox << "sox -R -D -n -r " << s.inputRate << " -c " << s.channels << " -b 16 " << Quote(wav.string())
        << " synth " << s.seconds;
    // One sine per channel, 110 Hz apart: 440, 550, 660 and so on, so that no two channels carry
    // the same signal.
    for (int ch = 0; ch < s.channels; ++ch)
        sox << " sine " << 440 + 110 * ch;
    sox << " vol " << s.amplitude << " pad " << c.middleSilence << '@' << s.seconds / 2;
    std::ostringstream enc;
    enc.imbue(std::locale::classic());
    enc << "opusenc --quiet --serial " << s.serial << " --framesize " << s.frameSizeMs;
    // A rate of 0 or below leaves the choice to opusenc.
    if (s.bitrateKbps > 0)
        enc << " --bitrate " << s.bitrateKbps;
    for (const std::string& arg : s.extraOpusencArgs)
        enc << ' ' << Quote(arg);
    enc << ' ' << Quote(wav.string()) << ' ' << Quote(opus.string());
    // On failure the intermediate files are removed with the overload that does not throw, so the
    // exception passed on is still the one that names the command.
    try {
        Run(sox.str());
        Run(enc.str());
    } catch (...) {
        std::error_code ignored;
        fs::remove(wav, ignored);
        fs::remove(opus, ignored);
        throw;
    }
    std::vector<uint8_t> bytes = ReadFileBytes(opus.string());
    std::error_code ignored;
    fs::remove(wav, ignored);
    fs::remove(opus, ignored);
    return bytes;
}

// Concurrent test processes may build the same file: each writes a private
// name and renames it into place.
void WriteAtomically(const fs::path& target, const std::vector<uint8_t>& bytes)
{
    // The private name lies in the target's own directory, which keeps the rename within one file
    // system. Other processes then see either no file or a whole one, and a second writer simply
    // replaces it.
    const fs::path part = target.string() + "." + UniqueSuffix() + ".part";
    {
        // The inner scope closes the stream, so buffered bytes are in the file before the rename
        // makes it visible.
        std::ofstream out(part, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + part.string());
    }
    fs::rename(part, target);
}

OpusCorpusRecipe Tone(int channels, double seconds)
{
    OpusCorpusRecipe s;
    s.channels = channels;
    s.seconds = seconds;
    return s;
}

} // namespace

// Equal bytes with the same stem and extension share one file, while changed bytes get a new name,
// so an older file never has to be overwritten.
std::string WriteCorpusBytes(const std::string& stem, const std::vector<uint8_t>& bytes, const std::string& extension)
{
    std::ostringstream name;
    name << stem << '-' << std::hex << StableHash(std::string(bytes.begin(), bytes.end())) << extension;
    const fs::path target = CorpusDir() / name.str();
    if (!fs::exists(target))
        WriteAtomically(target, bytes);
    return target.string();
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ToolCorpusCase and outside the anonymous one.
void PrintTo(const ToolCorpusCase& c, std::ostream* out) { *out << c.name; }

std::string ToolCorpusFile(const ToolCorpusCase& c)
{
    const std::string stem = CaseKey(c);
    const fs::path target = CorpusDir() / (stem + ".opus");
    if (fs::exists(target))
        return target.string();

    // Without middle silence the bytes come from the shared fixture file, which is only read:
    // patch and cut work on the copy in memory.
    std::vector<uint8_t> bytes = c.middleSilence > 0 ? EncodeWithMiddleSilence(c, stem + "." + UniqueSuffix())
                                                     : ReadFileBytes(OpusCorpusFile(c.recipe));
    if (c.patch.inputRate || c.patch.outputGain || c.patch.preSkip)
        bytes = PatchOpusHead(bytes, c.patch);
    // The cut rounds down and ignores page and packet borders: 0.5 of 1001 bytes keeps 500.
    if (c.keepFraction < 1.0)
        bytes.resize(size_t(double(bytes.size()) * c.keepFraction));
    WriteAtomically(target, bytes);
    return target.string();
}

// The list is made once, on the first call, and holds only recipes. Nothing is encoded until a
// case is passed to ToolCorpusFile.
const std::vector<ToolCorpusCase>& DecodableCorpus()
{
    static const std::vector<ToolCorpusCase> corpus = [] {
        std::vector<ToolCorpusCase> list;
        // The returned reference points into the vector and is valid only until the next add,
        // which may reallocate. That is why each case sets its extra field in the same statement.
        auto add = [&list](std::string name, OpusCorpusRecipe recipe) -> ToolCorpusCase& {
            ToolCorpusCase c;
            c.name = std::move(name);
            c.recipe = std::move(recipe);
            list.push_back(std::move(c));
            return list.back();
        };
        add("mono", Tone(1, 1.5));
        add("stereo", Tone(2, 1.5));
        add("surround6", Tone(6, 1.5));
        add("frames_2_5ms", Tone(2, 0.6)).recipe.frameSizeMs = 2.5;
        add("frames_60ms", Tone(2, 1.5)).recipe.frameSizeMs = 60;
        add("low_bitrate_mono", Tone(1, 1.5)).recipe.bitrateKbps = 6;
        add("high_bitrate_stereo", Tone(2, 1.5)).recipe.bitrateKbps = 320;
        // Only SILK frames decode digital silence to exact zeros (CELT keeps a
        // tiny offset), so the silence cases are low-rate constant-bit-rate
        // files: their zeros exercise the dither's mute.
        {
            OpusCorpusRecipe s = Tone(1, 1.0);
            s.leadingSilence = 1.0;
            s.bitrateKbps = 6;
            s.extraOpusencArgs = {"--hard-cbr"};
            add("silence_at_start", s);
            OpusCorpusRecipe stereo = Tone(2, 1.0);
            stereo.leadingSilence = 1.0;
            stereo.bitrateKbps = 12;
            stereo.extraOpusencArgs = {"--hard-cbr"};
            add("silence_at_start_stereo", stereo);
            OpusCorpusRecipe middle = Tone(1, 1.0);
            middle.bitrateKbps = 6;
            middle.extraOpusencArgs = {"--hard-cbr"};
            add("silence_in_middle", middle).middleSilence = 1.0;
        }
        {
            OpusCorpusRecipe s = Tone(2, 1.0);
            s.amplitude = 0.9; // +6 dB takes it past full scale: the clamp is exercised
            // The header stores the gain in 1/256 dB, so +6 dB is 1536. That is a factor of about
            // 2, which lifts the 0.9 amplitude to about 1.8.
            add("gain_plus_6dB", s).patch.outputGain = int16_t(6 * 256);
        }
        add("gain_minus_3_5dB", Tone(2, 1.0)).patch.outputGain = int16_t(-3.5 * 256);
        // The optional holds a value here, so 0 is written to the header and does not mean "no
        // patch".
        add("header_rate_0", Tone(2, 1.0)).patch.inputRate = 0u;
        add("header_rate_48000", Tone(1, 1.0)).patch.inputRate = 48000u;
        add("truncated", Tone(2, 2.0)).keepFraction = 0.63;
        add("long_60s", Tone(2, 60.0));
        return list;
    }();
    return corpus;
}

// Unlike DecodableCorpus, this makes sure on each call that all its files exist, so calling it may
// already run the encoders and may throw.
std::vector<RefusedCase> RefusedCorpus()
{
    std::vector<RefusedCase> refused;
    {
        OpusCorpusRecipe s = Tone(2, 0.5);
        s.inputRate = 44100; // opusenc records the input's rate
        refused.push_back({"header_rate_44100", OpusCorpusFile(s)});
        s.inputRate = 16000;
        refused.push_back({"header_rate_16000", OpusCorpusFile(s)});
    }
    // The first stream is long enough that opening reads its head and then
    // only the last 131072 bytes, where the second stream lies.
    OpusCorpusRecipe a = Tone(2, 8.0);
    // 8 seconds at 256 kbit/s come to roughly 256000 bytes, nearly twice the 131072 read from the
    // end.
    a.bitrateKbps = 256;
    OpusCorpusRecipe b = Tone(1, 0.5);
    // Ogg tells logical streams apart by serial number, so the two need different ones, above all
    // when their pages are interleaved.
    b.serial = a.serial + 1;
    const std::vector<uint8_t> first = ReadFileBytes(OpusCorpusFile(a));
    const std::vector<uint8_t> second = ReadFileBytes(OpusCorpusFile(b));
    std::vector<uint8_t> chained = first;
    chained.insert(chained.end(), second.begin(), second.end());
    refused.push_back({"chained", WriteCorpusBytes("chained", chained)});
    refused.push_back({"multiplexed", WriteCorpusBytes("multiplexed", MultiplexOggFiles(first, second))});
    std::vector<uint8_t> noise(20000);
    // The seed is fixed and the standard defines this generator's sequence, so every run makes the
    // same noise and finds the same file.
    std::mt19937 generator(7);
    for (uint8_t& byte : noise)
        byte = uint8_t(generator());
    refused.push_back({"not_ogg", WriteCorpusBytes("not-ogg", noise, ".bin")});
    return refused;
}
