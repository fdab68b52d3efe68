#pragma once
// The reports for a person: a few aligned lines per test, ending in PASS or FAIL.

#include <ostream>
#include <string>

#include "app/check/BurnIn.h"
#include "app/check/ByteTest.h"
#include "app/check/FormatSweep.h"
#include "app/check/Options.h"
#include "app/check/PairTest.h"
#include "app/check/PinTest.h"
#include "app/check/PortList.h"
#include "app/check/Sweep.h"

namespace app::check {

// "8N1, flow none", and with the rate before it: "115200 8N1, flow none".
std::string CharacterFormat(const LineSettings& line);
std::string LineSummary(const LineSettings& line);

void WriteByteTestText(std::ostream& out, const Options& options, const ByteTestResult& result);
void WritePinTestText(std::ostream& out, const Options& options, const PinTestResult& result);
void WriteSweepText(std::ostream& out, const Options& options, const SweepResult& result);
void WriteFormatSweepText(std::ostream& out, const Options& options, const FormatSweepResult& result);
void WriteBurnInText(std::ostream& out, const Options& options, const BurnInResult& result);
void WritePairText(std::ostream& out, const Options& options, const std::string& first, const std::string& second,
                   const PairTestResult& result);
void WritePortListText(std::ostream& out, const std::vector<ListedPort>& ports);

}  // namespace app::check
