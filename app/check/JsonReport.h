#pragma once
// The reports for machines: one JSON document per run, as docs/vantiro-check-json.md describes.
// Every document carries "schema", "mode", "verdict" and "exit_code".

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

inline constexpr char kJsonSchema[] = "vantiro-check/2";

// "bytes", "pins", "sweep", "list": the document's mode, and a rack document's test.
const char* ModeName(Mode mode);

std::string ByteTestDocument(const Options& options, const ByteTestResult& result, int exitCode);
std::string PinTestDocument(const Options& options, const PinTestResult& result, int exitCode);
std::string SweepDocument(const Options& options, const SweepResult& result, int exitCode);
// Mode "formats": "rate", "formats" (one entry per format: its name, line, refused, plan,
// result), "tested".
std::string FormatSweepDocument(const Options& options, const FormatSweepResult& result, int exitCode);
// Mode "burn-in": "burn_in" (the plan), "cycles_run", "cycles_failed", "first_failing_cycle",
// "plug", "totals" (the data phases summed), "failed_cycles" (each: number, passed, failure,
// plug, result).
std::string BurnInDocument(const Options& options, const BurnInResult& result, int exitCode);
// Mode "pair": "port" and "peer", "forth" and "back" (results of each way), "wiring".
std::string PairDocument(const Options& options, const std::string& first, const std::string& second,
                         const PairTestResult& result, int exitCode);
std::string PortListDocument(const Options& options, const std::vector<ListedPort>& ports, int exitCode);
// The port could not be opened or configured: verdict "error" with the failure's text.
std::string ErrorDocument(const Options& options, const std::string& error, int exitCode);

}  // namespace app::check
