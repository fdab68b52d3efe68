#pragma once
// Runs vantiro-check in the test's own process, so the test can set up virtual ports and far
// ends around it, and parses what it wrote.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/check/Check.h"
#include "serial/platform/devices/VirtualPorts.h"
#include "serial/platform/ports/PortMap.h"

namespace app::check::testing_support {

struct CheckRun {
  int code = -1;
  std::string out;
  std::string err;
  // The JSON document on out (null when out is not JSON).
  nlohmann::json Json() const { return nlohmann::json::parse(out, nullptr, false); }
};

inline CheckRun RunCheckWith(std::vector<std::string> args, serial::platform::HANDLE stop = 0) {
  args.insert(args.begin(), "vantiro-check");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::ostringstream out;
  std::ostringstream err;
  CheckRun run;
  run.code = RunCheck(static_cast<int>(args.size()), argv.data(), CheckStreams{out, err, false}, stop);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Fresh virtual ports, the loop-back in instant mode, and a port map that holds only COM1 on it.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTIRO_PORTS", "COM1=virtual:loopback", 1);
    serial::platform::PortMap::Reload();
    serial::platform::VirtualPorts::RemoveAll();
    loopBack = *serial::platform::VirtualPorts::Control("loopback");
    loopBack->SetInstant(true);
  }

  std::optional<serial::platform::VirtualPortControl> loopBack;
};

}  // namespace app::check::testing_support
