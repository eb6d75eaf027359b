// decode_to_wav: the smallest Linux host of the Tessaline filter, built
// against an installed prefix (find_package(Tessaline CONFIG) or pkg-config
// tessaline; see docs/hosting.md). It builds the graph
//
//   file source -> Tessaline -> recording sink
//
// with the platform runtime's classes, runs it to the end and writes the PCM
// the filter delivers to a WAV file. Streams of more than two channels get a
// WAVE_FORMAT_EXTENSIBLE header, their channels moved from the Opus order
// the filter delivers into the order of the speaker mask.
//
//   decode_to_wav INPUT.opus OUTPUT.wav
//
// The module is the one the package names (TESSALINE_MODULE_PATH, given by
// the build), or the file the environment variable TESSALINE_MODULE names.
// Exit status 0 on success, 1 on any failure (with a line on stderr).
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Exactly one file of a host defines the GUIDs of the headers it includes.
#include "tessaline/platform/initguid.h"
#include "tessaline/platform/runtime_classes.h"
#include "tessaline/tessaline.h"

#ifndef TESSALINE_MODULE_PATH
#define TESSALINE_MODULE_PATH "tessaline.so"
#endif

namespace {

struct Output {
    FILE *file = nullptr;
    int channels = 0;
    unsigned long long bytes = 0;
    bool failed = false;
    std::vector<BYTE> reordered;
};

int Fail(const char *what, HRESULT hr)
{
    std::fprintf(stderr, "decode_to_wav: %s (0x%08x)\n", what, static_cast<unsigned>(hr));
    return 1;
}

void PutLe(std::vector<BYTE> &out, unsigned long value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(BYTE(value >> (8 * i)));
}

// The RIFF header for `dataBytes` bytes of 16-bit 48 kHz PCM.
std::vector<BYTE> WavHeader(int channels, unsigned long dataBytes)
{
    const bool extensible = channels > 2;
    const unsigned long formatBytes = extensible ? 40 : 16;
    std::vector<BYTE> h;
    for (char c : std::string("RIFF"))
        h.push_back(BYTE(c));
    PutLe(h, 4 + 8 + formatBytes + 8 + dataBytes, 4);
    for (char c : std::string("WAVEfmt "))
        h.push_back(BYTE(c));
    PutLe(h, formatBytes, 4);
    PutLe(h, extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM, 2);
    PutLe(h, channels, 2);
    PutLe(h, 48000, 4);
    PutLe(h, 48000ul * channels * 2, 4);
    PutLe(h, channels * 2, 2);
    PutLe(h, 16, 2);
    if (extensible) {
        PutLe(h, 22, 2);
        PutLe(h, 16, 2);
        const TessalineWaveLayout *layout = TessalineVorbisWaveLayout(channels);
        PutLe(h, layout ? layout->channelMask : 0, 4);
        const GUID &pcm = KSDATAFORMAT_SUBTYPE_PCM;
        PutLe(h, pcm.Data1, 4);
        PutLe(h, pcm.Data2, 2);
        PutLe(h, pcm.Data3, 2);
        for (BYTE b : pcm.Data4)
            h.push_back(b);
    }
    for (char c : std::string("data"))
        h.push_back(BYTE(c));
    PutLe(h, dataBytes, 4);
    return h;
}

// The recording sink's callback, on the filter's delivery thread.
HRESULT OnSample(void *context, const TlSinkEvent *, const BYTE *data, LONG length)
{
    Output *out = static_cast<Output *>(context);
    if (length <= 0)
        return S_OK;
    const BYTE *bytes = data;
    // From the filter's Opus order into the order of the WAV speaker mask.
    if (const TessalineWaveLayout *layout = TessalineVorbisWaveLayout(out->channels)) {
        const int frame = out->channels * 2;
        out->reordered.resize(size_t(length));
        for (LONG at = 0; at + frame <= length; at += frame)
            for (int c = 0; c < out->channels; ++c)
                std::memcpy(&out->reordered[size_t(at + 2 * c)], data + at + 2 * layout->source[c], 2);
        bytes = out->reordered.data();
    }
    if (std::fwrite(bytes, 1, size_t(length), out->file) != size_t(length)) {
        out->failed = true;
        return E_FAIL;
    }
    out->bytes += static_cast<unsigned long long>(length);
    return S_OK;
}

// The filter's first pin of the direction, with a reference, or null
// (the lookup of the host-facing headers).
IPin *FirstPin(IBaseFilter *filter, PIN_DIRECTION wanted)
{
    IPin *pin = nullptr;
    TessalineFindPin(filter, wanted, 0, &pin);
    return pin;
}

std::wstring Wide(const char *text)
{
    std::wstring wide(std::strlen(text) + 1, L'\0');
    const size_t n = std::mbstowcs(&wide[0], text, wide.size());
    wide.resize(n == size_t(-1) ? 0 : n);
    return wide;
}

// Creates the filter through the module's class factory.
HRESULT CreateTessaline(IBaseFilter **filter)
{
    const char *named = std::getenv("TESSALINE_MODULE");
    const std::wstring path = Wide(named && *named ? named : TESSALINE_MODULE_PATH);
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    auto getClassObject =
        reinterpret_cast<LPFNGETCLASSOBJECT>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    if (!getClassObject)
        return E_NOINTERFACE;
    IClassFactory *factory = nullptr;
    HRESULT hr = getClassObject(CLSID_Tessaline, IID_IClassFactory, reinterpret_cast<void **>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void **>(filter));
    factory->Release();
    return hr;
}

int Decode(const char *input, Output *out)
{
    IGraphBuilder *graph = nullptr;
    IBaseFilter *source = nullptr, *tessaline = nullptr, *sink = nullptr;
    IFileSourceFilter *file = nullptr;
    ITlRecordingSink *recorder = nullptr;
    IMediaControl *control = nullptr;
    IMediaEvent *events = nullptr;
    IPin *sourceOut = nullptr, *filterIn = nullptr, *filterOut = nullptr, *sinkIn = nullptr;
    int status = 1;
    HRESULT hr;
    AM_MEDIA_TYPE type = {};
    LONG code = 0;

    if (FAILED(hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void **>(&graph))) ||
        FAILED(hr = CoCreateInstance(CLSID_TlAsyncSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void **>(&source))) ||
        FAILED(hr = CoCreateInstance(CLSID_TlRecordingSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void **>(&sink)))) {
        status = Fail("cannot create the platform runtime's graph, source or sink", hr);
        goto done;
    }
    if (FAILED(hr = CreateTessaline(&tessaline))) {
        status = Fail("cannot create the Tessaline filter from its module", hr);
        goto done;
    }
    if (FAILED(hr = source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void **>(&file))) ||
        FAILED(hr = file->Load(Wide(input).c_str(), nullptr))) {
        status = Fail("cannot open the input", hr);
        goto done;
    }
    if (FAILED(hr = sink->QueryInterface(IID_ITlRecordingSink, reinterpret_cast<void **>(&recorder))) ||
        FAILED(hr = recorder->SetLogSamples(FALSE)) || FAILED(hr = recorder->SetSampleCallback(OnSample, out))) {
        status = Fail("cannot set up the sink", hr);
        goto done;
    }
    if (FAILED(hr = graph->AddFilter(source, L"File Source")) ||
        FAILED(hr = graph->AddFilter(tessaline, L"Tessaline")) || FAILED(hr = graph->AddFilter(sink, L"Sink"))) {
        status = Fail("cannot add the filters to the graph", hr);
        goto done;
    }
    sourceOut = FirstPin(source, PINDIR_OUTPUT);
    filterIn = FirstPin(tessaline, PINDIR_INPUT);
    // The filter reads the stream's headers and its tail while this
    // connection completes; a stream it does not play is refused here.
    if (!sourceOut || !filterIn || FAILED(hr = graph->ConnectDirect(sourceOut, filterIn, nullptr))) {
        status = Fail("the filter refused the stream", hr);
        goto done;
    }
    filterOut = FirstPin(tessaline, PINDIR_OUTPUT);
    sinkIn = FirstPin(sink, PINDIR_INPUT);
    if (!filterOut || !sinkIn || FAILED(hr = graph->ConnectDirect(filterOut, sinkIn, nullptr)) ||
        FAILED(hr = filterOut->ConnectionMediaType(&type))) {
        status = Fail("cannot connect the filter's output", hr);
        goto done;
    }
    out->channels = reinterpret_cast<const WAVEFORMATEX *>(type.pbFormat)->nChannels;
    CoTaskMemFree(type.pbFormat);

    // Room for the header, written again with the sizes at the end.
    {
        const std::vector<BYTE> header = WavHeader(out->channels, 0);
        std::fwrite(header.data(), 1, header.size(), out->file);
    }
    if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control))) ||
        FAILED(hr = graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&events))) ||
        FAILED(hr = control->Run()) || FAILED(hr = events->WaitForCompletion(INFINITE, &code))) {
        status = Fail("the graph did not run to its end", hr);
        goto done;
    }
    control->Stop();
    if (code != EC_COMPLETE || out->failed) {
        status = Fail("the decode did not complete", E_FAIL);
        goto done;
    }
    {
        const std::vector<BYTE> header = WavHeader(out->channels, static_cast<unsigned long>(out->bytes));
        if (std::fseek(out->file, 0, SEEK_SET) != 0 ||
            std::fwrite(header.data(), 1, header.size(), out->file) != header.size()) {
            status = Fail("cannot write the output", E_FAIL);
            goto done;
        }
    }
    std::printf("decode_to_wav: %d channels, %llu bytes of PCM\n", out->channels, out->bytes);
    status = 0;

done:
    for (IUnknown *held :
         {static_cast<IUnknown *>(sinkIn), static_cast<IUnknown *>(filterOut), static_cast<IUnknown *>(filterIn),
          static_cast<IUnknown *>(sourceOut), static_cast<IUnknown *>(events), static_cast<IUnknown *>(control),
          static_cast<IUnknown *>(recorder), static_cast<IUnknown *>(file), static_cast<IUnknown *>(sink),
          static_cast<IUnknown *>(tessaline), static_cast<IUnknown *>(source), static_cast<IUnknown *>(graph)})
        if (held)
            held->Release();
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: decode_to_wav INPUT.opus OUTPUT.wav\n");
        return 2;
    }
    std::setlocale(LC_ALL, "");
    Output out;
    out.file = std::fopen(argv[2], "wb");
    if (!out.file)
        return Fail("cannot create the output", E_FAIL);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int status = Decode(argv[1], &out);
    CoUninitialize();
    if (std::fclose(out.file) != 0 && status == 0)
        status = Fail("cannot write the output", E_FAIL);
    return status;
}
