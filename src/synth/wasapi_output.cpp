#include "wasapi_output.h"

// clang-format off: the Windows headers need windows.h first
#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <windows.h>
#include <wrl/client.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <vector>

#include "device_log.h"
#include "synth_engine.h"

namespace tastiro {
namespace {

using Microsoft::WRL::ComPtr;

// The stream stops once nothing has sounded for this long, so that an idle
// program costs no processor time, and starts again at the next note.
constexpr double kIdleSeconds = 10;
// A level far below hearing (-80 dB), whatever the volume.
constexpr float kInaudible = 1e-4f;
// WASAPI's durations count 100 ns.
constexpr double kDurationUnitsPerSecond = 1e7;

// How the samples of the stream's format are written.
enum class SampleType { Float32, Int16, Int32 };

// The format's sample type, when it is one the output writes.
std::optional<SampleType> SampleTypeOf(const WAVEFORMATEX& format) {
    WORD tag = format.wFormatTag;
    // An extensible format's subtype GUID starts with the plain format tag.
    if (tag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22)
        tag = static_cast<WORD>(
            reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat.Data1);
    if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32) return SampleType::Float32;
    if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16) return SampleType::Int16;
    if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 32) return SampleType::Int32;
    return std::nullopt;
}

float Peak(std::span<const float> samples) {
    float peak = 0;
    for (float sample : samples) peak = std::max(peak, std::abs(sample));
    return peak;
}

template <typename Sample>
Sample Convert(float value) {
    if constexpr (std::is_same_v<Sample, float>) {
        return value;
    } else {
        constexpr double kFull = std::numeric_limits<Sample>::max();
        return static_cast<Sample>(std::lround(std::clamp(double(value), -1.0, 1.0) * kFull));
    }
}

// Two channels into interleaved frames of `channels`: a mono device gets
// their mean, channels beyond the front pair silence.
template <typename Sample>
void Interleave(std::span<const float> left, std::span<const float> right, int channels,
                BYTE* out) {
    auto* frame = reinterpret_cast<Sample*>(out);
    for (std::size_t i = 0; i < left.size(); ++i, frame += channels) {
        if (channels == 1) {
            frame[0] = Convert<Sample>(0.5f * (left[i] + right[i]));
            continue;
        }
        frame[0] = Convert<Sample>(left[i]);
        frame[1] = Convert<Sample>(right[i]);
        std::fill(frame + 2, frame + channels, Sample{});
    }
}

// Tells of a new default output device. Lives as long as its output, which
// unregisters it before it goes, so it counts no references.
class DefaultDeviceWatch : public IMMNotificationClient {
public:
    explicit DefaultDeviceWatch(std::atomic<bool>& changed) : changed_(changed) {}
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (id == __uuidof(IUnknown) || id == __uuidof(IMMNotificationClient)) {
            *object = static_cast<IMMNotificationClient*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
        if (flow == eRender && role == eConsole) changed_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
        return S_OK;
    }

private:
    std::atomic<bool>& changed_;
};

struct EventHandle {
    HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EventHandle() = default;
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;
    ~EventHandle() {
        if (handle) CloseHandle(handle);
    }
};

// Tells of a failed WASAPI call where that is wanted; false, for the caller
// to return.
bool Failed(HRESULT result, const char* what, bool shown) {
    if (shown)
        qCInfo(midiLog, "built-in synthesizer: WASAPI %s failed (0x%08lx)", what,
               static_cast<unsigned long>(result));
    return false;
}

struct CoTaskMemFreer {
    void operator()(void* memory) const { CoTaskMemFree(memory); }
};

class WasapiOutput : public AudioOutput {
public:
    explicit WasapiOutput(SynthEngine& engine) : engine_(engine) {}
    ~WasapiOutput() override;
    // True once the stream runs.
    bool Start();
    bool Lost() override { return lost_; }
    void Wake() override;

private:
    // The render thread's whole life.
    void Run(bool showFailures, std::promise<bool> started);
    bool Open(bool showFailures);
    // Opens and starts a stream on the default device.
    bool OpenStream(bool showFailures);
    bool InitializeAtSmallestPeriod(const WAVEFORMATEX& format);
    bool InitializeWithEvents(const WAVEFORMATEX& format, DWORD flags, bool showFailures);
    // Renders a period each time the audio engine asks, until the end or a
    // failure.
    void Play();
    bool Fill(UINT32 frames);
    // Drops what is queued and starts again with the next frames.
    bool Flush();
    // Closes the stream and opens it again at the next note; false at the
    // end or on a failure.
    bool Idle();
    bool Lose(HRESULT result, const char* what);

    SynthEngine& engine_;
    EventHandle bufferReady_;
    EventHandle wake_;
    EventHandle stop_;
    std::thread thread_;
    std::atomic<bool> lost_ = false;
    // The thread that plays counts notes, and wakes the render thread only
    // while the stream is closed or holds nothing but silence.
    std::atomic<bool> active_ = true;
    // Everything queued is too quiet to be heard.
    std::atomic<bool> quiet_ = false;
    std::atomic<uint64_t> notes_ = 0;
    DefaultDeviceWatch watch_{lost_};

    // The render thread's own.
    ComPtr<IMMDeviceEnumerator> devices_;
    bool watching_ = false;
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioRenderClient> render_;
    SampleType type_ = SampleType::Float32;
    int channels_ = 2;
    UINT32 periodFrames_ = 0;
    UINT32 bufferFrames_ = 0;
    std::vector<float> left_;
    std::vector<float> right_;
    uint64_t notesSeen_ = 0;
    uint64_t silentFrames_ = 0;
    uint64_t inaudibleFrames_ = 0;
};

bool WasapiOutput::Start() {
    if (!bufferReady_.handle || !wake_.handle || !stop_.handle) return false;
    std::promise<bool> started;
    std::future<bool> opened = started.get_future();
    // Failures are told on the thread that starts the output.
    thread_ = std::thread(
        [this, showFailures = OpenFailuresShown(), started = std::move(started)]() mutable {
            Run(showFailures, std::move(started));
        });
    return opened.get();
}

WasapiOutput::~WasapiOutput() {
    if (stop_.handle) SetEvent(stop_.handle);
    if (thread_.joinable()) thread_.join();
}

void WasapiOutput::Run(bool showFailures, std::promise<bool> started) {
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The multimedia class scheduler runs the thread ahead of ordinary work.
    DWORD taskIndex = 0;
    HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
    if (!task)
        qCInfo(midiLog, "built-in synthesizer: no Pro Audio scheduling (%lu)", GetLastError());
    bool opened = SUCCEEDED(com) && Open(showFailures);
    started.set_value(opened);
    if (opened) Play();
    if (client_) client_->Stop();
    if (watching_) devices_->UnregisterEndpointNotificationCallback(&watch_);
    render_.Reset();
    client_.Reset();
    devices_.Reset();
    if (task) AvRevertMmThreadCharacteristics(task);
    if (SUCCEEDED(com)) CoUninitialize();
}

bool WasapiOutput::Open(bool showFailures) {
    HRESULT result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      IID_PPV_ARGS(&devices_));
    if (FAILED(result)) return Failed(result, "device enumerator", showFailures);
    // Watched before the default is asked for, so that no change is missed.
    watching_ = SUCCEEDED(devices_->RegisterEndpointNotificationCallback(&watch_));
    return OpenStream(showFailures);
}

bool WasapiOutput::OpenStream(bool showFailures) {
    ComPtr<IMMDevice> device;
    HRESULT result = devices_->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    if (FAILED(result)) return Failed(result, "default output device", showFailures);
    result = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                              reinterpret_cast<void**>(client_.GetAddressOf()));
    if (FAILED(result)) return Failed(result, "audio client", showFailures);
    WAVEFORMATEX* mixFormat = nullptr;
    result = client_->GetMixFormat(&mixFormat);
    if (FAILED(result)) return Failed(result, "mix format", showFailures);
    std::unique_ptr<WAVEFORMATEX, CoTaskMemFreer> mix(mixFormat);

    const auto rate = static_cast<DWORD>(engine_.SampleRate());
    std::optional<SampleType> mixType = SampleTypeOf(*mix);
    if (mixType && mix->nSamplesPerSec == rate) {
        type_ = *mixType;
        channels_ = mix->nChannels;
        if (!InitializeAtSmallestPeriod(*mix) && !InitializeWithEvents(*mix, 0, showFailures))
            return false;
    } else {
        // Windows converts the engine's own rate and format to the mix.
        WAVEFORMATEX own{};
        own.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        own.nChannels = 2;
        own.nSamplesPerSec = rate;
        own.wBitsPerSample = 32;
        own.nBlockAlign = own.nChannels * own.wBitsPerSample / 8;
        own.nAvgBytesPerSec = own.nSamplesPerSec * own.nBlockAlign;
        type_ = SampleType::Float32;
        channels_ = own.nChannels;
        if (!InitializeWithEvents(
                own, AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                showFailures))
            return false;
    }
    result = client_->SetEventHandle(bufferReady_.handle);
    if (FAILED(result)) return Failed(result, "event handle", showFailures);
    result = client_->GetBufferSize(&bufferFrames_);
    if (FAILED(result)) return Failed(result, "buffer size", showFailures);
    result = client_->GetService(IID_PPV_ARGS(&render_));
    if (FAILED(result)) return Failed(result, "render client", showFailures);
    left_.resize(bufferFrames_);
    right_.resize(bufferFrames_);
    if (!Fill(std::min(periodFrames_, bufferFrames_))) return false;
    result = client_->Start();
    if (FAILED(result)) return Failed(result, "start", showFailures);
    qCDebug(midiLog,
            "built-in synthesizer: WASAPI stream at %lu Hz (mix %lu Hz), %u frames a period, "
            "%u in the buffer",
            rate, mix->nSamplesPerSec, periodFrames_, bufferFrames_);
    return true;
}

// Windows 10's audio engine runs a shared stream of the mix format at any
// period it offers, down to a few milliseconds.
bool WasapiOutput::InitializeAtSmallestPeriod(const WAVEFORMATEX& format) {
    ComPtr<IAudioClient3> client;
    if (FAILED(client_.As(&client))) return false;
    UINT32 defaultPeriod = 0, fundamental = 0, smallest = 0, largest = 0;
    if (FAILED(client->GetSharedModeEnginePeriod(&format, &defaultPeriod, &fundamental, &smallest,
                                                 &largest)))
        return false;
    HRESULT result = client->InitializeSharedAudioStream(AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                                         smallest, &format, nullptr);
    if (FAILED(result)) {
        qCDebug(midiLog, "built-in synthesizer: no WASAPI stream of %u frames a period (0x%08lx)",
                smallest, static_cast<unsigned long>(result));
        return false;
    }
    periodFrames_ = smallest;
    return true;
}

bool WasapiOutput::InitializeWithEvents(const WAVEFORMATEX& format, DWORD flags,
                                        bool showFailures) {
    REFERENCE_TIME defaultPeriod = 0, smallest = 0;
    HRESULT result = client_->GetDevicePeriod(&defaultPeriod, &smallest);
    if (SUCCEEDED(result))
        result =
            client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK | flags,
                                defaultPeriod, 0, &format, nullptr);
    if (FAILED(result)) return Failed(result, "stream", showFailures);
    periodFrames_ = static_cast<UINT32>(
        std::lround(double(defaultPeriod) * format.nSamplesPerSec / kDurationUnitsPerSecond));
    return true;
}

void WasapiOutput::Play() {
    const auto idleFrames = static_cast<uint64_t>(kIdleSeconds * engine_.SampleRate());
    // Two periods queued at most: the audio engine plays one while the next
    // is rendered. A buffer granted larger than that, filled whole, would
    // only delay every note.
    const UINT32 queueFrames = std::min(bufferFrames_, 2 * periodFrames_);
    // The end comes first when both are set.
    const HANDLE events[] = {stop_.handle, bufferReady_.handle, wake_.handle};
    for (;;) {
        DWORD woke = WaitForMultipleObjects(3, events, FALSE, INFINITE);
        if (lost_ || (woke != WAIT_OBJECT_0 + 1 && woke != WAIT_OBJECT_0 + 2)) return;
        if (woke == WAIT_OBJECT_0 + 2) {
            if (quiet_ && !Flush()) return;
            continue;
        }
        UINT32 queued = 0;
        HRESULT result = client_->GetCurrentPadding(&queued);
        if (FAILED(result)) {
            Lose(result, "padding");
            return;
        }
        if (queued < queueFrames && !Fill(queueFrames - queued)) return;
        if (silentFrames_ >= idleFrames && !Idle()) return;
    }
}

bool WasapiOutput::Fill(UINT32 frames) {
    if (frames == 0) return true;
    BYTE* data = nullptr;
    HRESULT result = render_->GetBuffer(frames, &data);
    if (FAILED(result)) return Lose(result, "buffer");
    std::span left = std::span(left_).first(frames);
    std::span right = std::span(right_).first(frames);
    engine_.Render(left, right);
    switch (type_) {
        case SampleType::Float32: Interleave<float>(left, right, channels_, data); break;
        case SampleType::Int16: Interleave<int16_t>(left, right, channels_, data); break;
        case SampleType::Int32: Interleave<int32_t>(left, right, channels_, data); break;
    }
    result = render_->ReleaseBuffer(frames, 0);
    if (FAILED(result)) return Lose(result, "release");
    const uint64_t notes = notes_.load();
    const bool noteCame = notes != notesSeen_;
    notesSeen_ = notes;
    silentFrames_ = noteCame || engine_.Sounding() ? 0 : silentFrames_ + frames;
    // A release's tail far below hearing counts as silence here.
    const bool inaudible = !noteCame && Peak(left) < kInaudible && Peak(right) < kInaudible;
    inaudibleFrames_ = inaudible ? inaudibleFrames_ + frames : 0;
    quiet_ = inaudibleFrames_ >= bufferFrames_;
    return true;
}

// A note after a silence: everything queued is too quiet to be heard, and
// is dropped so that the note plays at once rather than behind it. (Under Wine the queue
// that a shared stream builds up after its start is that of PulseAudio's
// stream, which Wine keeps full.)
bool WasapiOutput::Flush() {
    quiet_ = false;
    HRESULT result = client_->Stop();
    if (SUCCEEDED(result)) result = client_->Reset();
    if (FAILED(result)) return Lose(result, "flush");
    // The queue's two periods at once, so that the stream does not run dry
    // as it starts again.
    if (!Fill(std::min(2 * periodFrames_, bufferFrames_))) return false;
    result = client_->Start();
    if (FAILED(result)) return Lose(result, "restart");
    return true;
}

// Closing the stream, rather than stopping it, leaves the audio engine
// nothing to do for it. A note that comes while it closes sees it closed and
// wakes it, or is seen here after; the stream then opens again, on whatever
// device is the default by then, with the note in its first period.
bool WasapiOutput::Idle() {
    client_->Stop();
    render_.Reset();
    client_.Reset();
    ResetEvent(wake_.handle);
    active_ = false;
    const HANDLE events[] = {stop_.handle, wake_.handle};
    if (notes_ == notesSeen_ &&
        WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
        return false;
    active_ = true;
    if (OpenStream(true)) return true;
    lost_ = true;
    return false;
}

bool WasapiOutput::Lose(HRESULT result, const char* what) {
    lost_ = true;
    return Failed(result, what, true);
}

// On the thread that plays: a note costs one atomic increment, and the
// first note after a silence an event to the render thread.
void WasapiOutput::Wake() {
    notes_.fetch_add(1);
    if (!active_ || quiet_) SetEvent(wake_.handle);
}

}  // namespace

std::unique_ptr<AudioOutput> StartWasapiOutput(SynthEngine& engine) {
    auto output = std::make_unique<WasapiOutput>(engine);
    if (!output->Start()) return nullptr;
    return output;
}

}  // namespace tastiro
