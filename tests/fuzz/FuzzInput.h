// Decoding of fuzz inputs: a cursor over the input bytes that never fails. Past the end every
// read gives zero, so every input, however short, decodes to some sequence of actions.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>

namespace fuzz {

class FuzzInput {
public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : Data(data), Size(size) {}
  explicit FuzzInput(std::span<const std::uint8_t> bytes) : FuzzInput(bytes.data(), bytes.size()) {}

  bool Empty() const { return Pos >= Size; }
  std::size_t Remaining() const { return Pos < Size ? Size - Pos : 0; }

  std::uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
  bool Bool() { return (Byte() & 1) != 0; }
  // A value in [0, n) (0 when n is 0).
  std::size_t Pick(std::size_t n) { return n == 0 ? 0 : Byte() % n; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  std::uint64_t U64() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      value |= static_cast<std::uint64_t>(Byte()) << (8 * i);
    }
    return value;
  }

  // The next n bytes (fewer at the end of the input).
  std::span<const std::uint8_t> Bytes(std::size_t n) {
    const std::size_t take = n < Remaining() ? n : Remaining();
    std::span<const std::uint8_t> bytes(Data + Pos, take);
    Pos += take;
    return bytes;
  }

  // Any double, weighted towards the values a caller would pass (small multiples of a quarter)
  // but reaching every special value: signed zeros, NaN, infinities, subnormals, the extremes,
  // and any bit pattern at all.
  double Double() {
    const std::uint8_t mode = Byte();
    if (mode < 128) {
      return static_cast<double>(static_cast<std::int8_t>(Byte())) / 4.0;
    }
    if (mode < 224) {
      static constexpr double specials[] = {
          0.0,
          -0.0,
          1.0,
          -1.0,
          std::numeric_limits<double>::quiet_NaN(),
          -std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::denorm_min(),
          -std::numeric_limits<double>::denorm_min(),
          1e-310,
          DBL_MIN,
          DBL_MAX,
          -DBL_MAX,
          DBL_EPSILON,
          2.2e-16,
          1e-300,
          1e300,
          1e6,
          -1e6,
          1.0 / 60.0,
          1.0 / 120.0,
          0.5,
          10.0,
          100.0,
          1000.0,
          -9.8,
          1e-9,
          1e9,
          1e-30,
          1e30,
          0.1,
      };
      return specials[(mode - 128) % (sizeof specials / sizeof specials[0])];
    }
    const std::uint64_t bits = U64();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  // A double that is mostly positive and moderate: sizes, times, masses.
  double PositiveDouble() {
    const std::uint8_t mode = Byte();
    if (mode < 192) {
      return static_cast<double>(Byte() + 1) / 8.0;
    }
    return Double();
  }

private:
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Pos = 0;
};

// A broken rule of a target: says what and where, then aborts (the fuzzer saves the input).
[[noreturn]] inline void Violation(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz oracle violated: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

} // namespace fuzz
