/*
 * Parses comm_bench's command line into an Options value. ParseOptions splits each argument at its
 * first '=' and dispatches on the part before it. It stores the value through Number, Whole or
 * SelectSections, each of which returns false on a bad value. The first bad argument prints the
 * usage and ends parsing with no options. Flags apply in command-line order, so later ones
 * overwrite what earlier ones set.
 */
#include "bench/comm/Options.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vantiro::bench {

namespace {

// Lists every flag ParseOptions accepts; the --only names are checked by SelectSections, and the
// --profile variants only when a run looks them up.
constexpr char kUsage[] =
    "usage: comm_bench [flags]\n"
    "  --rounds=N         interleaved rounds per placement (default 30)\n"
    "  --block=N          round trips of each variant per round (default 2000)\n"
    "  --no-pin           skip the pinned placement\n"
    "  --stream-mib=N     MiB streamed through the echo for throughput (default 32)\n"
    "  --idle-seconds=S   how long the idle port is watched (default 10)\n"
    "  --open-close=N     open + close pairs timed (default 1000)\n"
    "  --virtual-trips=N  round trips on the instant virtual loop-back (default 100000)\n"
    "  --only=LIST        comma-separated sections: latency,stream,idle,open,virtual,\n"
    "                     component,component-stream,network (network: only when named)\n"
    "  --quick            a smoke run: few samples, 1 s idle\n"
    "  --long             five times the samples and 60 s idle (steadier figures)\n"
    "  --profile=VARIANT  only rounds x block round trips of one variant (pinned unless --no-pin), for\n"
    "                     perf or strace: raw-one, platform-one, raw-handoff, platform-sync, virtual,\n"
    "                     component-sync, component-none, component-wait; raw-stream,\n"
    "                     raw-two-stream, component-one-stream, component-stream,\n"
    "                     component-sync-stream (five runs of --stream-mib each)\n"
    "  --help\n";

// Accepts only text that strtod consumes entirely and that gives a positive result: '2.5' and
// '1e3' pass, while '', '3x', '0' and '-1' fail.
bool Number(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && value > 0;
}

// A Number with no fractional part: '2000' gives 2000, while '2.5' fails because it differs from
// its truncation, 2.
bool Whole(const std::string& text, int& value) {
  double number = 0;
  if (!Number(text, number) || number != static_cast<int>(number)) return false;
  value = static_cast<int>(number);
  return true;
}

// Clears the seven sections before turning on the named ones, so --only=stream runs only the
// stream section among these; network is never cleared here, only set.
bool SelectSections(const std::string& list, Options& options) {
  options.latency = options.stream = options.idle = options.openTime = options.virtualPort = options.component =
      options.componentStream = false;
  std::istringstream names(list);
  std::string name;
  // An empty list yields no names and leaves all seven cleared sections off; an empty name, as in
  // 'latency,,idle', matches nothing and fails.
  while (std::getline(names, name, ',')) {
    if (name == "latency")
      options.latency = true;
    else if (name == "stream")
      options.stream = true;
    else if (name == "idle")
      options.idle = true;
    else if (name == "open")
      options.openTime = true;
    else if (name == "virtual")
      options.virtualPort = true;
    else if (name == "component")
      options.component = true;
    else if (name == "component-stream")
      options.componentStream = true;
    else if (name == "network")
      options.network = true;
    else
      return false;
  }
  return true;
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, bool& helpAsked) {
  Options options;
  helpAsked = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto equals = arg.find('=');
    const std::string flag = arg.substr(0, equals);
    // A flag without '=' gets an empty value, which Number and Whole reject, so '--rounds' alone
    // is an error, while '--no-pin=x' passes with its value ignored.
    const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
    bool ok = true;
    if (flag == "--rounds")
      ok = Whole(value, options.rounds);
    else if (flag == "--block")
      ok = Whole(value, options.block);
    else if (flag == "--no-pin")
      options.pin = false;
    else if (flag == "--stream-mib")
      ok = Whole(value, options.streamMiB);
    else if (flag == "--idle-seconds")
      ok = Number(value, options.idleSeconds);
    else if (flag == "--open-close")
      ok = Whole(value, options.openClose);
    else if (flag == "--virtual-trips")
      ok = Whole(value, options.virtualTrips);
    else if (flag == "--only")
      ok = SelectSections(value, options);
    else if (flag == "--profile")
      ok = !(options.profile = value).empty();
    else if (flag == "--quick") {
      // --quick sets absolute values that replace earlier flags; flags after it still override
      // them.
      options.rounds = 5;
      options.block = 500;
      options.idleSeconds = 1;
      options.openClose = 200;
      options.virtualTrips = 20000;
    } else if (flag == "--long") {
      // --long multiplies whatever is set so far, so order matters: '--quick --long' gives 25
      // rounds, 1000 open-close pairs, 100000 virtual trips and 60 s idle; block is never scaled.
      options.rounds *= 5;
      options.openClose *= 5;
      options.virtualTrips *= 5;
      options.idleSeconds = 60;
    } else {
      // --help and any unknown flag both end parsing; helpAsked tells them apart, and Main exits 0
      // for help and 2 otherwise.
      helpAsked = flag == "--help";
      ok = false;
    }
    if (!ok) {
      // Help prints only the usage, to stdout; an error names the argument and prints the usage to
      // stderr.
      if (!helpAsked) std::fprintf(stderr, "comm_bench: bad argument '%s'\n", arg.c_str());
      std::fputs(kUsage, helpAsked ? stdout : stderr);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace vantiro::bench
