// A meter window the test ticks itself: its own timer is an hour, and each
// step adds Internet bytes to the scripted capture, waits until the engine
// counted them and samples one tick a second later.
#pragma once

#include <cstdint>

#include "base/config.h"
#include "meter/qt/tallyvane_dlg.h"
#include "support/fake_platform.h"

namespace tv::test {

inline TallyvaneConfig SteppedMeterConfig() {
    TallyvaneConfig config;
    config.m_iInterval = 3600000;  // the test ticks the window itself
    return config;
}

inline bool StepMeterWindow(FakePlatform& platform, CTallyvaneDlg& dlg, std::uint64_t down,
                            std::uint64_t up) {
    platform.script->AddInternetBytes(down, up);
    if (!platform.script->WaitUntilCounted()) {
        return false;
    }
    platform.host.tick += 1000;
    dlg.SampleTick();
    return true;
}

}  // namespace tv::test
