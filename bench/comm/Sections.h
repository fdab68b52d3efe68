#pragma once
// The parts of a run, each printing its own table and recording its targets. Each starts and
// ends its own far end, so the sections are independent. All throw Failure.

#include "bench/comm/Options.h"
#include "bench/comm/Report.h"

namespace vantiro::bench {

// 16-byte round trips, raw against platform, interleaved, unpinned and pinned.
void RunLatencySection(const Options& options, Targets& targets);
// Only the round trips of options.profile, with its table. False for an unknown variant name.
bool RunProfile(const Options& options);
// Streaming through the echo with every byte verified, raw against platform.
void RunStreamSection(const Options& options, Targets& targets);
// Voluntary context switches of an open, idle port with an event wait pending.
void RunIdleSection(const Options& options, Targets& targets);
// Open + close of a pty through the platform, against plain open + close.
void RunOpenCloseSection(const Options& options, Targets& targets);
// The tester's path through the serial component: round trips against the raw references, an
// idle open component, open + close.
void RunComponentSection(const Options& options, Targets& targets);
// Only the round trips of options.profile when it names a component variant. False otherwise.
bool RunComponentProfile(const Options& options);
// Streaming through the serial component (one thread with WaitForEvent; Write and OnRxBuf with
// smNone and smThreadSync) with every byte verified, against the raw one-thread and two-thread
// paths.
void RunComponentStreamSection(const Options& options, Targets& targets);
// Only the stream runs of options.profile when it names a stream path (raw-stream,
// raw-two-stream, component-one-stream, component-stream, component-sync-stream). False
// otherwise.
bool RunComponentStreamProfile(const Options& options);
// Round trips and streams through ser2net serving ptys, the platform's rfc2217:// port against a
// raw socket client and pyserial's client.
void RunNetworkSection(const Options& options, Targets& targets);
// Round trips on the in-process virtual loop-back in instant mode: the engine's own cost.
void RunVirtualSection(const Options& options);

}  // namespace vantiro::bench
