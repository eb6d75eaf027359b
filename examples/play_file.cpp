// play_file: a Windows host of the Tessaline filter (docs/hosting.md). It
// builds
//
//   File Source (Async.) -> Tessaline -> Default DirectSound Device
//
// with every connection explicit, plays the file, prints a position line
// once a second, seeks when a key is pressed or at the times its command
// line gives, and talks to the filter through ICorvaneParam: it reads the
// packets delivered (110) and the stop position (131), and sets the abort
// callback (117, 118) and, with --stop, the stop position (131). Whatever the
// graph or the filter refuses is reported in words.
//
//   play_file [--seek-at AFTER=TO ...] [--stop TIME] [--play-for SECONDS] FILE.opus
//
//   --seek-at AFTER=TO   after AFTER seconds of playing, seek to TO seconds
//   --stop TIME          the filter's stop position, in seconds (parameter 131)
//   --play-for SECONDS   stop after that long, even before the end
//
// Keys (in a console): f forward 10 s, b back 10 s, 0-9 to that tenth of the
// file, q to quit. The filter must be registered (install.cmd). Exit status
// 0 when the file played to its end or for --play-for, 1 otherwise.
#include <initguid.h>

#include "tessaline/tessaline.h"

#include <conio.h>
#include <dshow.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
constexpr REFERENCE_TIME kKeySeekStep = 10 * kUnitsPerSecond;
constexpr DWORD kPollMilliseconds = 50;
constexpr DWORD kPositionLineMilliseconds = 1000;

struct SeekAt {
    double after = 0;  // seconds of playing
    double to = 0;     // position in seconds
    bool done = false;
};

struct Options {
    std::wstring file;
    std::vector<SeekAt> seeks;
    double stop = -1;
    double playFor = -1;
};

// A holder that releases its interface; the example keeps ownership plain.
template <class T>
class Held {
public:
    Held() = default;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held()
    {
        if (p)
            p->Release();
    }
    T *operator->() const { return p; }
    operator T *() const { return p; }
    void **out() { return reinterpret_cast<void **>(&p); }
    T **put() { return &p; }

private:
    T *p = nullptr;
};

// An HRESULT in words: the names a DirectShow host meets most, then the
// system's own text.
std::wstring Words(HRESULT hr)
{
    struct Known {
        HRESULT hr;
        const wchar_t *text;
    };
    static const Known known[] = {
        {REGDB_E_CLASSNOTREG, L"the class is not registered (run install.cmd as administrator)"},
        {E_FAIL, L"refused"},
        {E_NOTIMPL, L"not supported"},
        {E_INVALIDARG, L"an argument was refused"},
        {VFW_E_TYPE_NOT_ACCEPTED, L"the media type was not accepted"},
        {VFW_E_NOT_CONNECTED, L"a pin is not connected"},
        {VFW_E_CANNOT_CONNECT, L"no way to connect the pins was found"},
        {VFW_E_NO_AUDIO_HARDWARE, L"there is no audio device"},
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"the file was not found"},
    };
    wchar_t code[16];
    std::swprintf(code, 16, L" (0x%08lX)", static_cast<unsigned long>(hr));
    for (const Known &k : known)
        if (k.hr == hr)
            return k.text + std::wstring(code);
    wchar_t *system = nullptr;
    if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t *>(&system), 0, nullptr) &&
        system) {
        std::wstring text = system;
        LocalFree(system);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
            text.pop_back();
        return text + code;
    }
    return L"failed" + std::wstring(code);
}

bool Failed(HRESULT hr, const wchar_t *what)
{
    if (SUCCEEDED(hr))
        return false;
    std::fwprintf(stderr, L"play_file: %ls: %ls\n", what, Words(hr).c_str());
    return true;
}

std::wstring Clock(REFERENCE_TIME t)
{
    const bool negative = t < 0;
    const long long ms = (negative ? -t : t) / 10000;
    wchar_t text[32];
    std::swprintf(text, 32, L"%ls%lld:%02lld.%03lld", negative ? L"-" : L"", ms / 60000, ms / 1000 % 60, ms % 1000);
    return text;
}

// The abort callback (parameters 117 and 118): called by the filter on the
// thread that stops or seeks, while it holds the filter's lock, before it
// interrupts its worker. It must not call back into the graph.
void AbortCallback(LONG context, BOOL stop)
{
    std::wprintf(L"play_file: abort callback (context %ld, stop %d)\n", static_cast<long>(context), stop);
}

// The filter's first pin of the direction, with a reference, or null
// (the lookup of the host-facing headers).
IPin *FirstPin(IBaseFilter *filter, PIN_DIRECTION wanted)
{
    IPin *pin = nullptr;
    TessalineFindPin(filter, wanted, 0, &pin);
    return pin;
}

// Sets a parameter and says so; a refusal (0) is reported in words.
void SetParam(ICorvaneParam *param, DWORD id, LONG value, const wchar_t *what, const wchar_t *whyRefused)
{
    if (param->SetParam(id, value))
        std::wprintf(L"play_file: set %ls (parameter %lu)\n", what, static_cast<unsigned long>(id));
    else
        std::wprintf(L"play_file: the filter refused %ls (parameter %lu): %ls\n", what, static_cast<unsigned long>(id),
                     whyRefused);
}

bool Seek(IMediaSeeking *seeking, REFERENCE_TIME to, REFERENCE_TIME duration)
{
    if (to < 0)
        to = 0;
    if (duration > 0 && to > duration)
        to = duration;
    std::wprintf(L"play_file: seek to %ls\n", Clock(to).c_str());
    return !Failed(seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
                   L"the seek was refused");
}

bool ParseOptions(int argc, wchar_t **argv, Options *options)
{
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == L"--seek-at" && hasValue) {
            SeekAt seek;
            if (std::swscanf(argv[++i], L"%lf=%lf", &seek.after, &seek.to) != 2 || seek.after < 0 || seek.to < 0)
                return false;
            options->seeks.push_back(seek);
        } else if (arg == L"--stop" && hasValue) {
            if (std::swscanf(argv[++i], L"%lf", &options->stop) != 1 || options->stop < 0)
                return false;
        } else if (arg == L"--play-for" && hasValue) {
            if (std::swscanf(argv[++i], L"%lf", &options->playFor) != 1 || options->playFor <= 0)
                return false;
        } else if (options->file.empty() && arg.compare(0, 2, L"--") != 0) {
            options->file = arg;
        } else {
            return false;
        }
    }
    return !options->file.empty();
}

// True when standard input is a console whose keys can be read.
bool HaveConsoleKeys()
{
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// The graph of the example and the faces it plays through.
struct Player {
    Held<IGraphBuilder> graph;
    Held<IBaseFilter> source, tessaline, renderer;
    Held<ICorvaneParam> param;
    Held<IMediaControl> control;
    Held<IMediaEvent> events;
    Held<IMediaSeeking> seeking;
    REFERENCE_TIME duration = 0;
};

// Step 1: File Source (Async.) with the file -> Tessaline -> the default
// audio renderer, each connection made directly between the chosen pins.
bool BuildGraph(const Options &options, Player &player)
{
    if (Failed(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                player.graph.out()),
               L"cannot create the filter graph") ||
        Failed(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, player.source.out()),
               L"cannot create File Source (Async.)") ||
        Failed(CoCreateInstance(CLSID_Tessaline, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                player.tessaline.out()),
               L"cannot create the Tessaline filter") ||
        Failed(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                player.renderer.out()),
               L"cannot create the default audio renderer"))
        return false;

    Held<IFileSourceFilter> file;
    if (Failed(player.source->QueryInterface(IID_IFileSourceFilter, file.out()),
               L"File Source has no IFileSourceFilter") ||
        Failed(file->Load(options.file.c_str(), nullptr), L"cannot open the file"))
        return false;
    if (Failed(player.graph->AddFilter(player.source, L"File Source"), L"cannot add File Source") ||
        Failed(player.graph->AddFilter(player.tessaline, L"Tessaline"), L"cannot add the filter") ||
        Failed(player.graph->AddFilter(player.renderer, L"Audio Renderer"), L"cannot add the renderer"))
        return false;

    // The filter reads the stream's headers and its tail while its input
    // connects: a stream it does not play is refused here.
    Held<IPin> sourceOut, filterIn, filterOut, rendererIn;
    *sourceOut.put() = FirstPin(player.source, PINDIR_OUTPUT);
    *filterIn.put() = FirstPin(player.tessaline, PINDIR_INPUT);
    if (!sourceOut || !filterIn) {
        Failed(E_UNEXPECTED, L"a filter lacks its pin");
        return false;
    }
    const HRESULT refused = player.graph->ConnectDirect(sourceOut, filterIn, nullptr);
    if (FAILED(refused)) {
        std::fwprintf(stderr,
                      L"play_file: Tessaline refused the stream: %ls. It plays one Ogg Opus stream (no chained or "
                      L"multiplexed streams) whose header rate is 48000, 0 or outside 8000-192000 (docs/hosting.md, "
                      L"\"What the input accepts\").\n",
                      Words(refused).c_str());
        return false;
    }
    *filterOut.put() = FirstPin(player.tessaline, PINDIR_OUTPUT);
    *rendererIn.put() = FirstPin(player.renderer, PINDIR_INPUT);
    if (!filterOut || !rendererIn ||
        Failed(player.graph->ConnectDirect(filterOut, rendererIn, nullptr),
               L"the audio renderer refused the filter's output"))
        return false;
    AM_MEDIA_TYPE type = {};
    if (SUCCEEDED(filterOut->ConnectionMediaType(&type)) && type.pbFormat) {
        const WAVEFORMATEX *format = reinterpret_cast<const WAVEFORMATEX *>(type.pbFormat);
        std::wprintf(L"play_file: %u channels, %lu Hz, %u bits\n", format->nChannels,
                     static_cast<unsigned long>(format->nSamplesPerSec), format->wBitsPerSample);
        CoTaskMemFree(type.pbFormat);
    }
    return !Failed(player.graph->QueryInterface(IID_IMediaControl, player.control.out()),
                   L"the graph has no IMediaControl") &&
           !Failed(player.graph->QueryInterface(IID_IMediaEvent, player.events.out()),
                   L"the graph has no IMediaEvent") &&
           !Failed(player.graph->QueryInterface(IID_IMediaSeeking, player.seeking.out()),
                   L"the graph has no IMediaSeeking");
}

// Step 2: the host parameters, set and read back.
bool SetHostParameters(const Options &options, Player &player)
{
    if (Failed(player.tessaline->QueryInterface(IID_ICorvaneParam, player.param.out()),
               L"the filter has no ICorvaneParam"))
        return false;
    ICorvaneParam *param = player.param;
    SetParam(param, PARAM_ABORT_CONTEXT, 1, L"the abort context", L"not handled");
    SetParam(param, PARAM_ABORT_CALLBACK, static_cast<LONG>(reinterpret_cast<LONG_PTR>(&AbortCallback)),
             L"the abort callback",
             L"its address travels in a 32-bit value, which a 64-bit module cannot call; the 32-bit module takes it");
    if (options.stop >= 0)
        SetParam(param, PARAM_STOP, static_cast<LONG>(options.stop * 1000), L"the stop position", L"not handled");
    LONG stopMs = 0;
    if (param->GetParam(PARAM_STOP, &stopMs))
        std::wprintf(L"play_file: stop position %ls (parameter 131; 0 is none)\n",
                     Clock(REFERENCE_TIME(stopMs) * 10000).c_str());
    if (!Failed(player.seeking->GetDuration(&player.duration), L"no duration"))
        std::wprintf(L"play_file: duration %ls\n", Clock(player.duration).c_str());
    return true;
}

// The graph's events since the last look: true when playback has ended, with
// *status 0 for the end of the file and 1 for an abort.
bool PlaybackEnded(Player &player, int *status)
{
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    bool ended = false;
    while (player.events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        if (code == EC_COMPLETE) {
            std::wprintf(L"play_file: played to the end\n");
            ended = true;
            *status = 0;
        } else if (code == EC_ERRORABORT || code == EC_USERABORT) {
            std::wprintf(L"play_file: the graph stopped: %ls\n", Words(static_cast<HRESULT>(p1)).c_str());
            ended = true;
            *status = 1;
        } else if (code == EC_BUFFERING) {
            std::wprintf(L"play_file: buffering event, type %ld value %ld\n", static_cast<long>(p1),
                         static_cast<long>(p2));
        }
        player.events->FreeEventParams(code, p1, p2);
    }
    return ended;
}

// A key pressed on the console: false for q (quit), else true after any seek it asks.
bool HandleKey(Player &player, int key)
{
    REFERENCE_TIME position = 0;
    player.seeking->GetCurrentPosition(&position);
    if (key == L'q')
        return false;
    if (key == L'f')
        Seek(player.seeking, position + kKeySeekStep, player.duration);
    else if (key == L'b')
        Seek(player.seeking, position - kKeySeekStep, player.duration);
    else if (key >= L'0' && key <= L'9')
        Seek(player.seeking, player.duration / 10 * (key - L'0'), player.duration);
    return true;
}

// The position line, once a second.
void PrintPosition(Player &player)
{
    REFERENCE_TIME position = 0;
    LONG packets = 0;
    if (Failed(player.seeking->GetCurrentPosition(&position), L"no position"))
        return;
    const bool havePackets = player.param->GetParam(PARAM_AUDIO_PACKETS, &packets) != 0;
    std::wprintf(L"position %ls of %ls, %ld audio packets delivered%ls\n", Clock(position).c_str(),
                 Clock(player.duration).c_str(), static_cast<long>(packets),
                 havePackets ? L"" : L" (parameter 110 not handled)");
}

// Step 3: runs the graph until the end, an abort, q, or --play-for, with the
// seeks of --seek-at and of the keys; the exit status.
int RunUntilDone(const Options &options, Player &player)
{
    if (Failed(player.control->Run(), L"the graph does not run"))
        return 1;
    const bool keys = HaveConsoleKeys();
    if (keys)
        std::wprintf(L"play_file: keys: f forward, b back, 0-9 to a tenth of the file, q quit\n");

    std::vector<SeekAt> seeks = options.seeks;
    const ULONGLONG started = GetTickCount64();
    ULONGLONG nextLine = started + kPositionLineMilliseconds;
    int status = 1;
    for (;;) {
        if (PlaybackEnded(player, &status))
            break;
        const ULONGLONG now = GetTickCount64();
        const double playing = double(now - started) / 1000.0;
        if (options.playFor > 0 && playing >= options.playFor) {
            std::wprintf(L"play_file: played for %.1f s\n", options.playFor);
            status = 0;
            break;
        }
        for (SeekAt &seek : seeks)
            if (!seek.done && playing >= seek.after) {
                seek.done = true;
                Seek(player.seeking, REFERENCE_TIME(seek.to * double(kUnitsPerSecond)), player.duration);
            }
        if (keys && _kbhit() && !HandleKey(player, _getwch())) {
            status = 0;
            break;
        }
        if (now >= nextLine) {
            nextLine += kPositionLineMilliseconds;
            PrintPosition(player);
        }
        std::fflush(stdout);
        Sleep(kPollMilliseconds);
    }
    player.control->Stop();
    return status;
}

int Play(const Options &options)
{
    Player player;
    if (!BuildGraph(options, player) || !SetHostParameters(options, player))
        return 1;
    return RunUntilDone(options, player);
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fwprintf(stderr, L"usage: play_file [--seek-at AFTER=TO ...] [--stop TIME] [--play-for SECONDS] "
                              L"FILE.opus\n");
        return 1;
    }
    if (Failed(CoInitializeEx(nullptr, COINIT_MULTITHREADED), L"COM does not start"))
        return 1;
    const int status = Play(options);
    CoUninitialize();
    std::fflush(stdout);
    return status;
}
