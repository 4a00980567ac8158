// The bytes of one fuzz input, read from the front as the harness needs
// them. Reads past the end give zeros, so every input is a complete
// description: short inputs simply leave the rest at its zero choice.
// Seed files are written in the same order (little-endian words).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}

  bool Empty() const { return Pos_ >= Size_; }
  // The whole input, whatever has been read of it.
  const uint8_t *Data() const { return Data_; }
  size_t Size() const { return Size_; }
  size_t Left() const { return Empty() ? 0 : Size_ - Pos_; }

  uint8_t U8() { return Empty() ? 0 : Data_[Pos_++]; }
  uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }
  uint32_t U32() { return uint32_t(U16()) | (uint32_t(U16()) << 16); }
  uint64_t U64() { return uint64_t(U32()) | (uint64_t(U32()) << 32); }
  bool Bool() { return (U8() & 1) != 0; }
  // One of N choices.
  unsigned Below(unsigned N) { return N <= 256 ? U8() % N : U16() % N; }
  template <typename T, size_t N>
  T Pick(const T (&Choices)[N]) {
    return Choices[Below(unsigned(N))];
  }

  // A length byte (or word when Max is above 255), then that many bytes.
  std::vector<uint8_t> Bytes(size_t Max) {
    size_t Length = Max > 255 ? U16() % (Max + 1) : U8() % (Max + 1);
    std::vector<uint8_t> Out;
    for (size_t I = 0; I < Length && !Empty(); I++) Out.push_back(U8());
    return Out;
  }
  std::string Text(size_t Max) {
    std::vector<uint8_t> B = Bytes(Max);
    return std::string(B.begin(), B.end());
  }
  // Everything that is left.
  std::vector<uint8_t> Rest() {
    std::vector<uint8_t> Out(Data_ + (Empty() ? Size_ : Pos_), Data_ + Size_);
    Pos_ = Size_;
    return Out;
  }

 private:
  const uint8_t *Data_;
  size_t Size_;
  size_t Pos_ = 0;
};

}  // namespace fuzz
