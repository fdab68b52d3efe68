// What a converter may send to the com-port client: anything. Feeds the bytes to a session in
// pieces the input itself chooses, with lines watched or not, and checks that decoding always
// moves on, never makes data out of nothing, and that what the session sends back stays in
// proportion to what came in. The data is then escaped and decoded again, which must give it
// back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "serial/platform/devices/ComPortSession.h"
#include "serial/platform/devices/TelnetCodec.h"

namespace {

using serial::platform::BYTE;
using serial::platform::ComPortSession;
namespace telnet = serial::platform::telnet;

void Check(bool condition) {
  if (!condition) std::abort();
}

class Silent : public telnet::Handler {
 public:
  void OnNegotiation(BYTE, BYTE) override { Check(false); }
  bool OnSubnegotiation(BYTE, std::span<const BYTE>, bool) override {
    Check(false);
    return false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + input[0] % 64;
  const bool watch = (input[1] & 1) != 0;
  std::vector<BYTE> bytes(input + 2, input + size);

  std::size_t sent = 0;
  ComPortSession session([&sent](std::span<const BYTE> out) { sent += out.size(); });
  session.Start();
  const std::size_t offers = sent;
  session.WatchLines(watch);
  std::vector<BYTE> data;
  for (std::size_t at = 0; at < bytes.size();) {
    std::span<BYTE> part(bytes.data() + at, std::min(piece, bytes.size() - at));
    const auto result = session.Decode(part);
    Check(result.consumed > 0 && result.consumed <= part.size());
    Check(result.data <= result.consumed);
    data.insert(data.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(result.data));
    at += result.consumed;
  }
  // Each negotiation (3 bytes) gets at most one 3-byte answer, a signature request (6 bytes) one
  // answer of 13, and the acceptance of the option sends two masks once.
  Check(sent - offers <= 3 * bytes.size() + 64);

  for (const bool binary : {true, false}) {
    std::vector<BYTE> wire(2 * data.size() + 1);
    const auto escaped = telnet::EscapeData(data, wire, binary);
    Check(escaped.consumed == data.size());
    telnet::Decoder decoder;
    decoder.SetBinary(binary);
    Silent silent;
    const auto result = decoder.Decode(std::span(wire.data(), escaped.produced), silent);
    Check(result.data == data.size() && std::equal(data.begin(), data.end(), wire.begin()));
  }
  return 0;
}
