// The engine's contract tests (tests/platform/CommDeviceTest.cpp) on the kernel's drivers: each
// driver's device is the line, and the far end is a tty the test holds in the guest. The cases a
// driver cannot show are left out by Main.cpp, each with its reason.

#include <memory>
#include <string>
#include <vector>

#include "tests/drivers/Drivers.h"
#include "tests/drivers/Plugs.h"
#include "tests/platform/CommDeviceFixture.h"

namespace serial::platform::testing_support {
namespace {

class DriverFarEnd final : public FarEnd {
 public:
  explicit DriverFarEnd(const std::string& driver)
      : line_(drivers::HeldLineOf(driver)), far_(line_.farEnd), adapter_(driver) {
    EXPECT_TRUE(far_.Valid()) << line_.farEnd;
  }
  std::u16string DeviceName() const override {
    return u"\\\\.\\" + std::u16string(line_.device.begin(), line_.device.end());
  }
  void Send(const std::string& bytes) override { ASSERT_TRUE(far_.Write(bytes)); }
  std::string Receive(std::size_t atLeast, Clock::duration within) override { return far_.Read(atLeast, within); }
  // The gadget unloads only once its tty is closed; the FTDI leaves through the host.
  void Vanish() override {
    far_.Close();
    ASSERT_TRUE(line_.driver == "ftdi_sio" || line_.driver == "cdc_acm") << line_.driver << " cannot be unplugged";
    ASSERT_TRUE(adapter_.Unplug(line_.device));
  }

 private:
  drivers::DriverLine line_;
  drivers::RawTty far_;
  drivers::Adapter adapter_;  // plugs back what Vanish unplugged
};

std::vector<Line> DriverLines() {
  if (OtherLines().empty()) {
    for (const std::string& driver : drivers::kDrivers) {
      OtherLines().push_back({driver, [driver] { return std::make_unique<DriverFarEnd>(driver); }});
    }
  }
  std::vector<Line> lines;
  for (std::size_t i = 0; i < OtherLines().size(); ++i) lines.push_back(static_cast<Line>(kFirstOtherLine + i));
  return lines;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Drivers, CommDeviceTest, testing::ValuesIn(DriverLines()), LineName);

}  // namespace serial::platform::testing_support
