// Bit fields of register words, described once and read the same way by the
// board modules, the simulator's hardware models and the tools.
//
//   namespace PciConfigAddressFields {
//   using Register = BitField<UINT32, 0, 12>;
//   using Bus = BitField<UINT32, 20, 8>;
//   }
//   UINT32 Bus = PciConfigAddressFields::Bus::Get(Word);
//   UINT32 Word = PciConfigAddressFields::Bus::Place(0x3A) | PciConfigAddressFields::Register::Place(0x140);
//
// Everything here folds at compile time; nothing but the compiler's own types
// is used, so module code (freestanding) and host code share it.
#pragma once
#include "KorvaneBase.h"

// A field of Width bits whose lowest bit is bit Low of an unsigned Word.
template <typename Word, unsigned Low, unsigned Width>
struct BitField {
  static_assert(Width >= 1 && Low + Width <= 8 * sizeof(Word), "the field lies inside its word");

  static constexpr unsigned LOW = Low;
  static constexpr unsigned WIDTH = Width;
  // The largest value the field holds, and the field's bits in place.
  static constexpr Word LIMIT = static_cast<Word>(static_cast<Word>(~Word(0)) >> (8 * sizeof(Word) - Width));
  static constexpr Word MASK = static_cast<Word>(LIMIT << Low);

  // The field's value in Value.
  static constexpr Word Get(Word Value) { return static_cast<Word>((Value >> Low) & LIMIT); }
  // Field moved to its place, cut to its width; every other bit 0.
  static constexpr Word Place(Word Field) { return static_cast<Word>((Field & LIMIT) << Low); }
  // Value with the field replaced by Field.
  static constexpr Word Set(Word Value, Word Field) { return static_cast<Word>((Value & ~MASK) | Place(Field)); }
};

// A single bit.
template <typename Word, unsigned Bit>
using BitFlag = BitField<Word, Bit, 1>;

static_assert(BitField<UINT32, 20, 8>::Place(0x13A) == 0x03A00000, "a placed value is cut to its width");
static_assert(BitField<UINT32, 24, 8>::Get(0xAB123456) == 0xAB, "top field");
static_assert(BitField<UINT32, 0, 32>::LIMIT == 0xFFFFFFFF, "a field as wide as its word");
static_assert(BitField<UINT32, 8, 4>::Set(0xFFFFFFFF, 2) == 0xFFFFF2FF, "replace leaves the other bits");
static_assert(BitField<uint64_t, 56, 1>::MASK == (1ull << 56), "64-bit words");
