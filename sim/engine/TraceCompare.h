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

// Empty when the two texts agree; otherwise the first differing line of each.
std::string FirstTextDifference(const std::string &NameA, const std::string &A, const std::string &NameB,
                                const std::string &B);

}  // namespace sim::engine
