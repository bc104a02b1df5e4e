// Built on Windows only.
#include "platform/volume/endpoint_volume_control.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "platform/platform_exception.hpp"

namespace melvora {

namespace {

const char* const errorCode = "CoreAudio";

// Releases the interface it holds.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (pointer_) {
            pointer_->Release();
        }
    }

    T* operator->() const noexcept { return pointer_; }
    // For the out-parameter of a call that hands over a new reference.
    void** out() noexcept { return reinterpret_cast<void**>(&pointer_); }
    T** typedOut() noexcept { return &pointer_; }

private:
    T* pointer_ = nullptr;
};

// COM on this thread for the duration of a reading. Qt has usually initialised it already;
// then this only counts one more use, balanced at the end. A thread already in the
// multithreaded apartment works as it is.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    HRESULT result() const noexcept { return result_; }
    bool usable() const noexcept { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT result_;
};

std::string hresultText(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

void check(HRESULT result, const char* step) {
    if (FAILED(result)) {
        throw PlatformException(errorCode, std::string(step) + " failed", hresultText(result));
    }
}

std::optional<MasterVolume> readDefaultEndpoint() {
    ComScope com;
    if (!com.usable()) {
        throw PlatformException(errorCode, "CoInitializeEx failed", hresultText(com.result()));
    }
    ComRef<IMMDeviceEnumerator> enumerator;
    check(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                           __uuidof(IMMDeviceEnumerator), enumerator.out()),
          "Creating the device enumerator");
    ComRef<IMMDevice> device;
    const HRESULT found = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.typedOut());
    if (found == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
        return std::nullopt;  // no output device at all
    }
    check(found, "Finding the default output device");
    ComRef<IAudioEndpointVolume> volume;
    check(device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr, volume.out()),
          "Opening the endpoint volume");
    float level = 0.0f;
    check(volume->GetMasterVolumeLevelScalar(&level), "Reading the master volume");
    BOOL muted = FALSE;
    check(volume->GetMute(&muted), "Reading the mute flag");
    return MasterVolume{static_cast<double>(level), muted != FALSE};
}

}  // namespace

QCoro::Task<std::optional<MasterVolume>> EndpointVolumeControl::readMaster() {
    co_return readDefaultEndpoint();
}

std::shared_ptr<SystemVolumeControl> makeSystemVolumeControl() {
    return std::make_shared<EndpointVolumeControl>();
}

}  // namespace melvora
