#include <IOKit/pwr_mgt/IOPMLib.h>

#include "common/display_keep_awake.h"

namespace mirvan {
namespace {

// A power assertion that keeps the display on while it is held.
class DisplaySleepAssertion final : public DisplayKeepAwake {
 public:
  ~DisplaySleepAssertion() override { disable(); }

  bool enable() override {
    if (held_) return true;
    held_ = IOPMAssertionCreateWithName(kIOPMAssertionTypeNoDisplaySleep, kIOPMAssertionLevelOn,
                                        CFSTR("Mirvan remote-control session"),
                                        &id_) == kIOReturnSuccess;
    return held_;
  }

  void disable() override {
    if (!held_) return;
    IOPMAssertionRelease(id_);
    held_ = false;
  }

  bool enabled() const override { return held_; }

 private:
  IOPMAssertionID id_ = 0;
  bool held_ = false;
};

}  // namespace

std::unique_ptr<DisplayKeepAwake> mvCreateDisplayKeepAwake() {
  return std::make_unique<DisplaySleepAssertion>();
}

// Full-screen windows already hide the menu bar and the dock on macOS.
void mvHideSystemOverlays() {}
void mvShowSystemOverlays() {}

}  // namespace mirvan
