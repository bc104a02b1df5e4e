// The system volume read through Core Audio from the real default output device (wine's
// endpoint under wine, which plays to the private sound server). The control reads what the
// device itself says; where the device can be set (not under wine), the test sets its volume
// and mute through the same API, reads them back through the control, and puts the device
// back as it was. Windows only: Linux reads PulseAudio
// (system_volume_pulse_test).
#ifdef _WIN32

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

#include <gtest/gtest.h>

#include <optional>

#include "platform/volume/system_volume_control.hpp"
#include "support/event_loop_test.hpp"

namespace melvora {
namespace {

// The default render endpoint's volume interface, or null without one.
class Endpoint {
public:
    Endpoint() {
        IMMDeviceEnumerator* enumerator = nullptr;
        if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                    __uuidof(IMMDeviceEnumerator),
                                    reinterpret_cast<void**>(&enumerator)))) {
            return;
        }
        IMMDevice* device = nullptr;
        if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device))) {
            device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                             reinterpret_cast<void**>(&volume_));
            device->Release();
        }
        enumerator->Release();
    }
    ~Endpoint() {
        if (volume_) {
            volume_->Release();
        }
    }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    IAudioEndpointVolume* operator->() const noexcept { return volume_; }
    explicit operator bool() const noexcept { return volume_ != nullptr; }

private:
    IAudioEndpointVolume* volume_ = nullptr;
};

class EndpointVolumeTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
    void TearDown() override {
        if (SUCCEEDED(com_)) {
            CoUninitialize();
        }
        EventLoopTest::TearDown();
    }

private:
    HRESULT com_ = E_FAIL;
};

TEST_F(EndpointVolumeTest, TheControlReadsWhatTheDeviceIsSetTo) {
    Endpoint endpoint;
    ASSERT_TRUE(endpoint) << "no default output device";
    float before = 0.0f;
    BOOL mutedBefore = FALSE;
    ASSERT_TRUE(SUCCEEDED(endpoint->GetMasterVolumeLevelScalar(&before)));
    ASSERT_TRUE(SUCCEEDED(endpoint->GetMute(&mutedBefore)));
    const auto control = makeSystemVolumeControl();

    // What the device says now, read both ways.
    const std::optional<MasterVolume> now = run(control->readMaster());
    ASSERT_TRUE(now.has_value());
    EXPECT_NEAR(now->level, before, 0.001);
    EXPECT_EQ(now->muted, mutedBefore != FALSE);

    struct Setting {
        float level;
        bool muted;
    };
    for (const Setting setting :
         {Setting{0.25f, true}, Setting{0.8f, false}, Setting{0.0f, false}}) {
        SCOPED_TRACE(setting.level);
        const HRESULT set = endpoint->SetMasterVolumeLevelScalar(setting.level, nullptr);
        if (set == E_NOTIMPL) {
            // Wine's endpoint can only be read: the reading above is what there is to check.
            break;
        }
        ASSERT_TRUE(SUCCEEDED(set));
        ASSERT_TRUE(SUCCEEDED(endpoint->SetMute(setting.muted, nullptr)));
        const std::optional<MasterVolume> read = run(control->readMaster());
        ASSERT_TRUE(read.has_value());
        EXPECT_NEAR(read->level, setting.level, 0.01);
        EXPECT_EQ(read->muted, setting.muted);
    }

    endpoint->SetMasterVolumeLevelScalar(before, nullptr);
    endpoint->SetMute(mutedBefore, nullptr);
}

}  // namespace
}  // namespace melvora

#endif  // _WIN32
