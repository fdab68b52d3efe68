/*
 * Splits a HOST:PORT text at its last colon, checks the port as a plain decimal number and the
 * host as either a bracketed IPv6 address (optionally with a zone after '%') or a dotted host
 * name, and builds a NetworkAddress from the two. Text() writes an address back in the form the
 * parser accepts. IPv6 syntax is left to inet_pton, and no name is looked up.
 */
#include "serial/platform/ports/NetworkAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace serial::platform {

namespace {

constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxZone = 15;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  // A leading '0' refuses both "0" and padded forms such as "080". At most five digits keep the
  // running value below 100000, so the sum cannot overflow before the 65535 check.
  if (text.empty() || text.size() > 5 || text[0] == '0') return std::nullopt;
  unsigned port = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostName) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!IsAlnum(c) && c != '-') return false;
    if (++label > kMaxLabel) return false;
  }
  // A leading dot or "a..b" fails at the dot; a trailing dot leaves label at 0, so "host." is
  // refused too.
  return label > 0;
}

bool IsIpv6(std::string_view address) {
  const auto percent = address.find('%');
  // The zone is everything after the first '%'; "fe80::1%" fails below because its zone is empty.
  const std::string_view zone = percent == std::string_view::npos ? std::string_view{} : address.substr(percent + 1);
  if (percent != std::string_view::npos) {
    if (zone.empty() || zone.size() > kMaxZone) return false;
    for (const char c : zone) {
      if (!IsAlnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
  }
  // With no '%', substr(0, npos) keeps the whole text; the std::string copy gives inet_pton the
  // NUL-terminated string it needs.
  const std::string plain(address.substr(0, percent));
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, plain.c_str(), &parsed) == 1;
}

}  // namespace

std::string NetworkAddress::Text() const {
  // A colon in host can only come from an IPv6 address, so "::1" with port 23 gives "[::1]:23",
  // which ParseNetworkAddress accepts again.
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

std::optional<NetworkAddress> ParseNetworkAddress(std::string_view text) {
  // The last colon is the one before the port, so "[fe80::1]:80" splits into "[fe80::1]" and "80".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = ParsePort(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[')) {
    // Size 3 is the least that leaves one character between the brackets; "[]" is refused.
    if (!host.ends_with(']') || host.size() < 3) return std::nullopt;
    host = host.substr(1, host.size() - 2);
    if (!IsIpv6(host)) return std::nullopt;
  } else if (!IsHostName(host)) {
    // Also refuses a bare IPv6 address: its colons would make the port ambiguous.
    return std::nullopt;
  }
  return NetworkAddress{std::string(host), *port};
}

}  // namespace serial::platform
