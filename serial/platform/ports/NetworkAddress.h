#pragma once
// The address of a network-to-serial converter as a port map names it: HOST:PORT.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace serial::platform {

struct NetworkAddress {
  std::string host;  // a host name, an IPv4 address, or an IPv6 address (without brackets)
  std::uint16_t port = 0;

  // As a map writes it: host:port, an IPv6 address in brackets.
  std::string Text() const;
  friend bool operator==(const NetworkAddress&, const NetworkAddress&) = default;
};

// Parses HOST:PORT. HOST is a host name (letters, digits, '-' and '.', at most 253 characters,
// no label empty or longer than 63), a dotted IPv4 address, or an IPv6 address in brackets,
// optionally with a zone ("[fe80::1%eth0]"). PORT is 1 to 65535 in decimal without a sign or
// leading zeros. Anything else, blanks included: nullopt. Names are data only: nothing is
// resolved here.
std::optional<NetworkAddress> ParseNetworkAddress(std::string_view text);

}  // namespace serial::platform
