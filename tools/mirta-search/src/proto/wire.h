// Protobuf wire primitives: keys, varints and fixed-width little-endian values.
// WireReader walks a byte span with explicit bounds and reports failures as
// WireFault values; WireWriter fills a buffer already sized to the exact length.
// Both are plain single-thread cursors over memory the caller owns.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace mirta::proto {

enum class WireType : uint8_t {
  kVarint = 0,
  kSixtyFourBit = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kThirtyTwoBit = 5,
};

// The longest varint: ten bytes carry 64 bits, the tenth only its lowest bit.
inline constexpr size_t kMaxVarintLength = 10;

// Key of a field: field number shifted left by 3, or-ed with the wire type.
constexpr uint64_t make_key(uint32_t field, WireType type) {
  return (uint64_t{field} << 3) | static_cast<uint8_t>(type);
}

// Why a primitive read failed; the decoder turns it into its error text.
enum class WireFault : uint8_t { kNone, kInvalidVarint, kBufferUnderflow };

class WireReader {
 public:
  explicit WireReader(std::span<const std::byte> bytes)
      : pos_(reinterpret_cast<const uint8_t*>(bytes.data())), end_(pos_ + bytes.size()) {}

  bool empty() const { return pos_ == end_; }
  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }

  // More than ten bytes, a tenth byte above 1, or a cut-off varint: kInvalidVarint.
  WireFault read_varint(uint64_t& out) {
    if (pos_ != end_ && *pos_ < 0x80) {
      out = *pos_++;
      return WireFault::kNone;
    }
    uint64_t value = 0;
    const uint8_t* p = pos_;
    for (size_t i = 0; i < kMaxVarintLength; ++i) {
      if (p == end_) return WireFault::kInvalidVarint;
      const uint8_t byte = *p++;
      value |= uint64_t{byte & 0x7Fu} << (7 * i);
      if (byte < 0x80) {
        if (i == kMaxVarintLength - 1 && byte > 1) return WireFault::kInvalidVarint;
        pos_ = p;
        out = value;
        return WireFault::kNone;
      }
    }
    return WireFault::kInvalidVarint;
  }

  WireFault read_fixed64(uint64_t& out) {
    if (remaining() < 8) return WireFault::kBufferUnderflow;
    out = load_le<uint64_t>(pos_);
    pos_ += 8;
    return WireFault::kNone;
  }

  WireFault read_double(double& out) {
    uint64_t bits = 0;
    const WireFault fault = read_fixed64(bits);
    if (fault == WireFault::kNone) std::memcpy(&out, &bits, sizeof out);
    return fault;
  }

  // A view of the next `length` bytes, which stay owned by the caller's span.
  WireFault read_bytes(uint64_t length, std::string_view& out) {
    if (length > remaining()) return WireFault::kBufferUnderflow;
    out = std::string_view(reinterpret_cast<const char*>(pos_), static_cast<size_t>(length));
    pos_ += length;
    return WireFault::kNone;
  }

  WireFault skip(uint64_t length) {
    if (length > remaining()) return WireFault::kBufferUnderflow;
    pos_ += length;
    return WireFault::kNone;
  }

 private:
  template <class T>
  static T load_le(const uint8_t* p) {
    T value = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&value, p, sizeof value);
    } else {
      for (size_t i = 0; i < sizeof(T); ++i) value |= T{p[i]} << (8 * i);
    }
    return value;
  }

  const uint8_t* pos_;
  const uint8_t* end_;
};

// Bytes the varint of `value` takes: one per started group of 7 bits, at least one.
constexpr size_t varint_length(uint64_t value) {
  return (static_cast<size_t>(std::bit_width(value | 1)) + 6) / 7;
}

class WireWriter {
 public:
  // `out` must have room for everything that will be written.
  explicit WireWriter(char* out) : pos_(reinterpret_cast<uint8_t*>(out)) {}

  char* position() const { return reinterpret_cast<char*>(pos_); }

  void write_varint(uint64_t value) {
    while (value >= 0x80) {
      *pos_++ = static_cast<uint8_t>(value | 0x80);
      value >>= 7;
    }
    *pos_++ = static_cast<uint8_t>(value);
  }

  void write_double(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(pos_, &bits, sizeof bits);
    } else {
      for (size_t i = 0; i < 8; ++i) pos_[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    pos_ += 8;
  }

  void write_bytes(std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(pos_, bytes.data(), bytes.size());
    pos_ += bytes.size();
  }

 private:
  uint8_t* pos_;
};

}  // namespace mirta::proto
