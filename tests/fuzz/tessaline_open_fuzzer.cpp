// Fuzzes the opening of a stream: CTessaline::BuildOutputs over the fuzzer's
// bytes through an in-memory reader. An accepted stream must give exactly one
// output pin offering 16-bit 48 kHz PCM with the header's channel count and a
// duration that is not negative; a refused one no output pin at all. The same
// filter opened again over the same bytes (after RemoveOutputs, as a
// reconnection does) must answer the same: the opening keeps nothing from
// the one before. No read may ask for bytes past the length the reader reports.
//
// Input: the file, then one byte whose lowest bit asks for the pages'
// checksums to be made right first (ogg_checksums.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "opus/tessaline.h"
#include "platform/base/base_pin.h"
#include "platform/base/com_ptr.h"
#include "platform/base/media_type.h"
#include "platform/sdk.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_reader.h"
#include "tests/fuzz/ogg_checksums.h"

namespace {

struct Opening {
    HRESULT hr = E_UNEXPECTED;
    int pins = 0;
    LONGLONG duration = -1;
    int channels = 0;
};

// The output pin's offered type, checked; its channel count.
int CheckedChannels(CTessaline *filter)
{
    CBasePin *pin = filter->GetPin(0);
    FUZZ_REQUIRE(pin != nullptr);
    PIN_DIRECTION direction = PINDIR_INPUT;
    FUZZ_REQUIRE(pin->QueryDirection(&direction) == S_OK && direction == PINDIR_OUTPUT);
    CMediaType type;
    FUZZ_REQUIRE(pin->GetMediaType(0, &type) == S_OK);
    FUZZ_REQUIRE(type.majortype == MEDIATYPE_Audio && type.subtype == MEDIASUBTYPE_PCM &&
                 type.formattype == FORMAT_WaveFormatEx && type.cbFormat >= sizeof(WAVEFORMATEX));
    const auto *format = reinterpret_cast<const WAVEFORMATEX *>(type.pbFormat);
    FUZZ_REQUIRE(format->wFormatTag == WAVE_FORMAT_PCM && format->nSamplesPerSec == 48000 &&
                 format->wBitsPerSample == 16);
    FUZZ_REQUIRE(format->nChannels >= 1 && format->nChannels <= 255 && format->nBlockAlign == format->nChannels * 2 &&
                 format->nAvgBytesPerSec == 48000u * format->nBlockAlign);
    return format->nChannels;
}

Opening Open(CTessaline *filter, IBaseFilter *face, const uint8_t *data, size_t size)
{
    CFuzzReader reader(data, size);
    Opening opening;
    opening.hr = filter->BuildOutputs(&reader);
    FUZZ_REQUIRE(reader.ReadsPastEnd() == 0);
    opening.pins = filter->GetPinCount();
    CComPtr<IMediaSeeking> seeking;
    FUZZ_REQUIRE(SUCCEEDED(face->QueryInterface(IID_IMediaSeeking, seeking.ppv())));
    FUZZ_REQUIRE(seeking->GetDuration(&opening.duration) == S_OK);
    if (opening.hr == S_OK) {
        // The output pin and the input pin.
        FUZZ_REQUIRE(opening.pins == 2);
        FUZZ_REQUIRE(opening.duration >= 0);
        opening.channels = CheckedChannels(filter);
    } else {
        FUZZ_REQUIRE(FAILED(opening.hr));
        FUZZ_REQUIRE(opening.pins == 1);
    }
    return opening;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> file(data, data + size - 1);
    if (data[size - 1] & 1)
        FixOggChecksums(file);

    HRESULT hr = E_UNEXPECTED;
    CUnknown *unknown = CTessaline::CreateInstance(nullptr, &hr);
    FUZZ_REQUIRE(unknown != nullptr && SUCCEEDED(hr));
    auto *filter = static_cast<CTessaline *>(unknown);
    CComPtr<IBaseFilter> face;
    FUZZ_REQUIRE(SUCCEEDED(unknown->NonDelegatingQueryInterface(IID_IBaseFilter, face.ppv())));

    const Opening first = Open(filter, face, file.data(), file.size());
    FUZZ_REQUIRE(SUCCEEDED(filter->RemoveOutputs()));
    const Opening again = Open(filter, face, file.data(), file.size());
    FUZZ_REQUIRE(again.hr == first.hr && again.pins == first.pins && again.channels == first.channels);
    if (first.hr == S_OK)
        FUZZ_REQUIRE(again.duration == first.duration);
    return 0;
}
