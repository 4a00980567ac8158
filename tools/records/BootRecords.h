// Collecting what happened during a boot: the transactions of each hook,
// counted from the machine's record as it is made, the hook headings of the
// trace, and what the report infers from the records (the card branch, the
// configuration block changes, where each network address came from).
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Machine.h"
#include "records/BootResult.h"
#include "TraceCompare.h"

namespace korvane {

// Counts every recorded entry into the transactions of the hook running now,
// and keeps what the report needs from the stream (TSC reads, the slot 4
// reads that tell where each address came from).
class Counter {
 public:
  explicit Counter(sim::Machine &M) : M_(M) {
    M.Observers.push_back([this](const sim::TraceEntry &E) { Observe(E); });
  }

  Transactions *Into = nullptr;
  std::vector<uint64_t> TscReads;
  bool WatchPads = false;
  std::vector<std::pair<uint64_t, uint32_t>> PrivateWrites;  // address, value
  // The trace: lines of the hook running now go to TraceOut as they happen.
  std::ostream *TraceOut = nullptr;
  const std::vector<std::string> *TraceHooks = nullptr;  // hooks traced (null or empty: all)
  bool Traced(const char *Hook) const;
  // The pad whose configuration the firmware wrote last, and the sideband
  // waits that ran to the poll bound while it was being locked.
  uint32_t LastPadConfigured = 0;
  std::vector<BootResult::SidebandTimeout> SidebandTimeouts;
  // The input level of each strap pad as each hook last read it.
  std::string Hook;  // the hook running now
  std::map<std::string, std::map<uint32_t, unsigned>> StrapLevels;
  // When set, the value of every single-byte memory-mapped read goes here.
  std::vector<uint8_t> *ByteReads = nullptr;

 private:
  void Observe(const sim::TraceEntry &E);
  sim::Machine &M_;
};

// Runs one hook with its transactions counted and, when tracing, its part of
// the trace printed under a heading.
class HookScope {
 public:
  // Record, when given, keeps the hook's part of the trace (the engines'
  // comparison); Digest is fed the same entries as they are made.
  HookScope(BootResult &Boot, Counter &C, sim::Machine &M, std::ostream *Trace, const char *Name,
            std::vector<sim::engine::TracedEntry> *Record = nullptr, sim::engine::TraceDigest *Digest = nullptr)
      : Boot_(Boot), C_(C), M_(M), Record_(Record), Name_(Name), Start_(M.Trace.size()) {
    Boot_.Hooks.push_back(HookRun{Name, true, false, 0, {}});
    if (Digest != nullptr) {
      DigestAt_ = M.Observers.size();
      M.Observers.push_back([Digest, Number = Boot.Number, Name](const sim::TraceEntry &E) { Digest->Add(Number, Name, E); });
    }
    C_.Into = &Boot_.Hooks.back().Tx;
    C_.Hook = Name;
    if (Trace != nullptr && C_.Traced(Name)) {
      *Trace << "== boot " << Boot.Number << ": " << Name << "\n";
      C_.TraceOut = Trace;
    }
  }
  ~HookScope() {
    M_.FlushFold();
    if (DigestAt_ != NO_DIGEST) M_.Observers.erase(M_.Observers.begin() + DigestAt_);
    C_.Into = nullptr;
    C_.Hook.clear();
    if (Record_ != nullptr) {
      for (size_t I = Start_; I < M_.Trace.size(); I++) Record_->push_back({Boot_.Number, Name_, M_.Trace[I]});
    }
    if (C_.TraceOut != nullptr) C_.TraceOut->flush();
    C_.TraceOut = nullptr;
  }
  void Status(uint64_t S) {
    Boot_.Hooks.back().HasStatus = true;
    Boot_.Hooks.back().Status = S;
  }

 private:
  BootResult &Boot_;
  Counter &C_;
  sim::Machine &M_;
  std::vector<sim::engine::TracedEntry> *Record_;
  const char *Name_;
  size_t Start_;
  static constexpr size_t NO_DIGEST = ~size_t(0);
  size_t DigestAt_ = NO_DIGEST;  // the digest's place among the machine's observers
};

// The GPIO pad whose DW0 register is at a private-space address (0 if none).
uint32_t PadAtDw0(uint64_t Address);

// A hook the boot did not reach.
void SkipHook(BootResult &Boot, const char *Name);

// The card branch the configuration hook took, as its effects show.
std::string InferBranch(const BootResult &Boot, const std::vector<uint8_t> &Block);

// The configuration block fields that changed, in block order.
std::vector<BlockChange> DiffBlock(const std::vector<uint8_t> &Before, const std::vector<uint8_t> &After);

// The straps as the firmware read them, from the levels each hook read.
void StrapsAsRead(BootResult &Boot, const std::map<std::string, std::map<uint32_t, unsigned>> &Levels);

}  // namespace korvane
