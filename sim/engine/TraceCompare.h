// The comparison of two boots of the same board: every recorded hardware
// access, processor event and service call with all its arguments, and the
// driver-phase module's state after each of its hooks, under the hook that
// made it.
//
// Values that are addresses of memory, not of hardware, differ between a
// host build and an emulated image and are compared by identity instead: the
// buffer FreePool is handed, the data Token.GetPtr returns, and the function,
// context, interface and handle arguments are numbered in order of first
// appearance. The size of the pre-memory pool allocation (a PPI descriptor,
// three pointer-sized members) is compared in pointer-sized units, as the
// host build of the pre-memory module is 64-bit; a size that is not a whole
// number of pointers is compared as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Machine.h"

namespace sim::engine {

struct TracedEntry {
  unsigned Boot;
  const char *Hook;  // the hook's name, static text
  TraceEntry Entry;
};

struct TraceSide {
  const char *Name;  // "host" or "image"
  const std::vector<TracedEntry> *Entries;
  unsigned PeiPointerSize;  // of the pre-memory module in this engine
};

// Empty when the traces agree; otherwise the first difference: boot, hook,
// the two entries and a few entries of context before it.
std::string FirstDifference(const TraceSide &A, const TraceSide &B, size_t Context = 4);

// The entries of one side as the comparison sees them (identities numbered),
// one line each with every argument and the module's state bytes: two
// boots that give the same text did the same.
std::string NormalisedTrace(const TraceSide &S);

// A digest of a boot's trace as the comparison sees it, fed an entry at a
// time as the boot records it (nothing of the trace kept) or made from a
// kept trace: every field of every entry (its boot and hook, kind, width,
// address, value, name, repeat count, GUID, each argument's name, kind,
// value and bytes), memory addresses numbered as NormalisedTrace numbers
// them. Two boots with the same digest did the same, up to a 64-bit hash.
class TraceDigest {
 public:
  explicit TraceDigest(unsigned PeiPointerSize);
  ~TraceDigest();
  TraceDigest(const TraceDigest &) = delete;
  TraceDigest &operator=(const TraceDigest &) = delete;
  void Add(unsigned Boot, const char *Hook, const TraceEntry &E);
  uint64_t Value() const;

 private:
  struct State;
  std::unique_ptr<State> S_;
};
uint64_t NormalisedTraceDigest(const TraceSide &S);

// A 64-bit hash fed a field at a time (each step a bijection of the state,
// so that two feeds differing in one field always differ).
class OutcomeHash {
 public:
  void Word(uint64_t W) {
    H_ = ((H_ << 23 | H_ >> 41) ^ W) * 0x9E3779B97F4A7C15ull;
  }
  void Bytes(const void *Data, size_t Size);
  // A NUL-terminated text with its length (null: a text of its own).
  void Text(const char *S);
  uint64_t Value() const { return H_ ^ H_ >> 29; }

 private:
  uint64_t H_ = 0xCBF29CE484222325ull;
};

// Empty when the two texts agree; otherwise the first differing line of each.
std::string FirstTextDifference(const std::string &NameA, const std::string &A, const std::string &NameB,
                                const std::string &B);

}  // namespace sim::engine
