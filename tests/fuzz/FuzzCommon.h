// What every fuzz target shares, the 32-bit pre-memory ones included: the
// bounds of a run and the property check.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzInput.h"
#include "Machine.h"

// The pre-memory module's sideband wait bound in host programs (Sideband.h,
// declared here too so that the targets of either phase can set it).
extern "C" uint32_t KorvanePeiSidebandPollLimit;

namespace fuzz {

// Steps (hardware accesses, processor steps, service calls) above which a
// boot counts as hung. A boot of a correct firmware stays far below it: the
// heaviest one the targets make, a full VPD walk with slow flags on a few
// addresses, takes a few hundred thousand.
constexpr uint64_t BOOT_STEP_LIMIT = 4000000;

// Status reads of the sideband bridge before a message counts as failed, in
// place of the firmware's 0x0FFFFFFF, so a bridge that never goes idle costs
// a little time instead of minutes; the loop is the same.
constexpr uint32_t FUZZ_SIDEBAND_POLLS = 512;

// The process-wide bounds of a fuzzing run: the step bound of one boot and
// the short sideband wait. Call from LLVMFuzzerInitialize.
inline void SetUpFuzzingCommon(uint64_t StepLimit = BOOT_STEP_LIMIT) {
  sim::Machine::AccessLimit = StepLimit;
  KorvanePeiSidebandPollLimit = FUZZ_SIDEBAND_POLLS;
}

// Stops the run with a message when a property does not hold.
inline void Require(bool Holds, const char *What) {
  if (!Holds) {
    std::fprintf(stderr, "korvane fuzz: property broken: %s\n", What);
    std::abort();
  }
}

}  // namespace fuzz
