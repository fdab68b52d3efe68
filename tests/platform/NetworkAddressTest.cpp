/*
 * A table test for ParseNetworkAddress. Each text either parses to a host and a port between 1 and
 * 65535, with an IPv6 host in brackets, or it is refused. Every parsed address turns back into
 * exactly its text through Text(). A second test checks how PortTarget shows network targets and
 * what address it yields for each kind.
 */
#include "serial/platform/ports/NetworkAddress.h"

#include <gtest/gtest.h>

#include <string>

#include "serial/platform/ports/PortMap.h"

namespace serial::platform {
namespace {

TEST(NetworkAddressTest, ParsesHostAndPortOrRefusesTheText) {
  struct Case {
    std::string text;
    // Empty when the text must be refused.
    std::optional<NetworkAddress> address;
  };
  // Accepted texts cover IPv4, dotted names, bracketed IPv6 with and without a zone, and two
  // labels of 63 characters each. Refused texts cover ports 0 and 65536, a leading zero or sign, a
  // missing port or host, IPv6 without brackets, IPv4 in brackets, an empty or invalid zone, empty
  // or doubled dots, a 64-character label, spaces, shell and user characters, and non-ASCII bytes.
  const Case cases[] = {
      {"127.0.0.1:2217", NetworkAddress{"127.0.0.1", 2217}},
      {"converter-3.lab.example:1", NetworkAddress{"converter-3.lab.example", 1}},
      {"localhost:65535", NetworkAddress{"localhost", 65535}},
      {"[::1]:4001", NetworkAddress{"::1", 4001}},
      {"[fe80::1%enp0s3]:4001", NetworkAddress{"fe80::1%enp0s3", 4001}},
      {std::string(63, 'a') + "." + std::string(63, 'b') + ":7",
       NetworkAddress{std::string(63, 'a') + "." + std::string(63, 'b'), 7}},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:02217", std::nullopt},
      {"host:+22", std::nullopt},
      {"host:", std::nullopt},
      {"host", std::nullopt},
      {":2217", std::nullopt},
      {"::1:2217", std::nullopt},
      {"[::1]", std::nullopt},
      {"[::1:2217", std::nullopt},
      {"[]:2217", std::nullopt},
      {"[zz::1]:2217", std::nullopt},
      {"[127.0.0.1]:2217", std::nullopt},
      {"[fe80::1%]:1", std::nullopt},
      {"[fe80::1%a/b]:1", std::nullopt},
      {"host .lab:1", std::nullopt},
      {"host..lab:1", std::nullopt},
      {".lab:1", std::nullopt},
      {"lab.:1", std::nullopt},
      {std::string(64, 'a') + ":1", std::nullopt},
      {"a;rm -rf /:1", std::nullopt},
      {"user@host:1", std::nullopt},
      {"h\xc3\xb3st:1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseNetworkAddress(c.text), c.address);
    if (c.address) {
      // The round trip puts the brackets back around an IPv6 host, so the text matches the input
      // exactly.
      EXPECT_EQ(c.address->Text(), c.text);
    }
  }
}

TEST(NetworkAddressTest, TargetsShowTheirAddressInTheirFriendlyName) {
  EXPECT_EQ((PortTarget{PortTarget::Kind::Rfc2217, "[::1]:2217"}.FriendlyName()),
            "Network serial port (RFC 2217) at [::1]:2217");
  EXPECT_EQ((PortTarget{PortTarget::Kind::Tcp, "converter.lab:4001"}.FriendlyName()),
            "Network serial port (TCP) at converter.lab:4001");
  EXPECT_EQ((PortTarget{PortTarget::Kind::Tcp, "converter.lab:4001"}.Address()),
            (NetworkAddress{"converter.lab", 4001}));
  // A path target has no network address.
  EXPECT_EQ((PortTarget{PortTarget::Kind::Path, "/dev/ttyUSB0"}.Address()), std::nullopt);
}

}  // namespace
}  // namespace serial::platform
