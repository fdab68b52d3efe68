#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/CodePageCodecs.h"

namespace serial::platform {

namespace {

bool Full() {
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return false;
}

// A single-byte page through its compiled-in table: a byte is its character, and a character
// is found in a two-level table indexed by its high and low byte, built once per page.
class SingleByteCodec final : public Codec {
 public:
  explicit SingleByteCodec(const SingleBytePage& page) {
    blocks_.emplace_back();
    blocks_[0].fill(kUnmapped);
    for (unsigned byte = 0; byte < 256; ++byte) {
      const char16_t c = byte < 0x80 ? static_cast<char16_t>(byte) : page.upperHalf[byte - 0x80];
      toWide_[byte] = c;
      if (c != kReplacementChar) Map(c, static_cast<BYTE>(byte));
    }
    // Undefined bytes in the C1 range stand for the C1 control of the same number, so any byte
    // passes through a decode and an encode unchanged.
    for (unsigned byte = 0x80; byte <= 0x9F; ++byte) {
      if (toWide_[byte] != kReplacementChar) continue;
      toWide_[byte] = static_cast<char16_t>(byte);
      Map(static_cast<char16_t>(byte), static_cast<BYTE>(byte));
    }
    for (const SingleByteExtra& extra : page.extras) Map(extra.character, extra.byte);
  }

  // The substitute is one byte here (see DefaultCharOf), so no character makes more than one.
  bool Encode(std::u16string_view text, Output<char>& out, std::string_view substitute, bool& substituted) override {
    // Locals, so that the stores of chars, which may alias anything, need no reloads.
    const Block* blocks = blocks_.data();
    const std::uint8_t* blockOf = blockOf_.data();
    for (std::size_t i = 0; i < text.size();) {
      const std::span<char> room = out.Room(text.size() - i);
      if (room.empty()) return Full();
      std::size_t written = 0;
      for (; written < room.size() && i < text.size(); ++written) {
        const char16_t c = text[i];
        // ASCII is itself in every page, and the commonest text: no lookup.
        const std::uint16_t entry = c < 0x80 ? c : blocks[blockOf[c >> 8]][c & 0xFF];
        if (entry != kUnmapped) {
          room[written] = static_cast<char>(entry);
          ++i;
        } else {
          room[written] = substitute[0];
          substituted = true;
          i += CharUnits(text.substr(i));
        }
      }
      out.Advance(written);
    }
    return true;
  }

  bool Decode(std::string_view bytes, Output<char16_t>& out) override {
    while (!bytes.empty()) {
      const std::span<char16_t> room = out.Room(bytes.size());
      if (room.empty()) return Full();
      for (std::size_t i = 0; i < room.size(); ++i) room[i] = toWide_[static_cast<BYTE>(bytes[i])];
      out.Advance(room.size());
      bytes.remove_prefix(room.size());
    }
    return true;
  }

  bool DefaultCharOf(const char* given, std::string_view& result) override {
    result = std::string_view(given, 1);
    return true;
  }

 private:
  static constexpr std::uint16_t kUnmapped = 0xFFFF;
  using Block = std::array<std::uint16_t, 256>;

  // The first byte given for a character is the one it encodes to.
  void Map(char16_t c, BYTE byte) {
    std::uint8_t& block = blockOf_[c >> 8];
    if (block == 0) {
      block = static_cast<std::uint8_t>(blocks_.size());
      blocks_.emplace_back().fill(kUnmapped);
    }
    std::uint16_t& entry = blocks_[block][c & 0xFF];
    if (entry == kUnmapped) entry = byte;
  }

  std::array<char16_t, 256> toWide_{};
  std::array<std::uint8_t, 256> blockOf_{};  // 0: the block in which nothing is mapped
  std::vector<Block> blocks_;
};

}  // namespace

std::unique_ptr<Codec> MakeSingleByteCodec(const SingleBytePage& page) {
  return std::make_unique<SingleByteCodec>(page);
}

}  // namespace serial::platform
