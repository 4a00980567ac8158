/*
 * Compares two boots' traces after replacing memory addresses with their order of first
 * appearance, and hashes a trace under the same rule. FirstDifference first walks both traces in
 * step, with one Normaliser per side numbering values as SameAsNormalised checks each pair. Only
 * when that walk finds a mismatch or a length difference does it normalise both traces whole and
 * report the first differing entry, its differing argument or module-state member, and the entries
 * before it. TraceDigest feeds the same normalised fields into an OutcomeHash one entry at a time,
 * numbering in the order Normalise uses: scalars first, then arguments. FirstTextDifference
 * compares two report texts line by line.
 */
#include "TraceCompare.h"

#include <cstring>
#include <map>
#include <sstream>
#include <tuple>

#include "DriverState.h"

namespace sim::engine {

namespace {

// True only for a service entry with that exact name; an entry with a null name never matches.
bool Is(const TraceEntry &E, const char *Name) {
  return E.Kind == Op::Service && E.Name != nullptr && std::strcmp(E.Name, Name) == 0;
}

// Only pool allocations made under these hooks have their size compared in pointer units.
bool PreMemoryHook(const char *Hook) {
  return std::strcmp(Hook, "pei-entry") == 0 || std::strcmp(Hook, "identity") == 0 ||
         std::strcmp(Hook, "configure") == 0;
}

// Hook names are static text, so equal pointers settle it at once; otherwise the text decides, and
// the boot number must match as well.
bool SameHook(const TracedEntry &A, const TracedEntry &B) {
  return A.Boot == B.Boot && (A.Hook == B.Hook || std::strcmp(A.Hook, B.Hook) == 0);
}

// Numbers values in order of first appearance (0 stays 0).
struct Numbering {
  // Maps each value already seen to its number; the map's size is the last number given out.
  std::map<uint64_t, uint64_t> Seen;
  // Example: feeding 0x5000, 0x7000, 0x5000, 0 returns 1, 2, 1, 0. A new value gets Seen.size() +
  // 1, taken before insertion, so numbers start at 1 and never collide with the 0 kept for 0.
  uint64_t operator()(uint64_t V) {
    if (V == 0) return 0;
    auto It = Seen.find(V);
    if (It == Seen.end()) It = Seen.emplace(V, Seen.size() + 1).first;
    return It->second;
  }
};

// A size in pointer-sized units when it is a whole number of them; any other
// size keeps its bytes, marked, so that it never equals a count of units.
uint64_t PointerUnits(uint64_t Size, unsigned PointerSize) {
  // Example: with PointerSize 4, a size of 12 gives 3 and a size of 14 gives 14 with bit 63 set. A
  // 32-bit side's 12 and a 64-bit side's 24 therefore both compare as 3.
  return Size % PointerSize == 0 ? Size / PointerSize : (Size | (1ull << 63));
}

// One side's entries as the comparison sees them, in trace order: memory
// addresses replaced by their order of first appearance.
struct Normaliser {
  // Divisor for PointerUnits on this side.
  unsigned PeiPointerSize;
  // Three independent sequences, for buffer addresses, code arguments and identity arguments; a
  // value numbered in one does not advance the others.
  Numbering Memory, Code, Identity;

  // Whether T is the pre-memory pool allocation (its size in pointers).
  static bool PeiPool(const TracedEntry &T) { return Is(T.Entry, "AllocatePool") && PreMemoryHook(T.Hook); }
  // The entry's address and value as compared.
  std::pair<uint64_t, uint64_t> Scalars(const TracedEntry &T) {
    const TraceEntry &E = T.Entry;
    uint64_t Address = E.Address, Value = E.Value;
    // FreePool's address and Token.GetPtr's value share the Memory sequence, so the same address
    // seen in both gets the same number. Numbering advances here, so each entry must pass through
    // Scalars once and in trace order on both sides for the numbers to line up.
    if (Is(E, "FreePool")) Address = Memory(Address);
    if (Is(E, "Token.GetPtr")) Value = Memory(Value);
    // The pre-memory pool allocation carries its size in Address.
    if (PeiPool(T)) Address = PointerUnits(Address, PeiPointerSize);
    return {Address, Value};
  }
  // An argument's value as compared (call in argument order, after Scalars).
  uint64_t ArgValue(const ServiceArg &A, bool PeiPool) {
    // Only Code and Identity arguments and the pre-memory pool's Size are rewritten; every other
    // argument is compared as recorded.
    if (A.Kind == ArgKind::Code) return Code(A.Value);
    if (A.Kind == ArgKind::Identity) return Identity(A.Value);
    if (PeiPool && A.Kind == ArgKind::Value && std::strcmp(A.Name, "Size") == 0) {
      return PointerUnits(A.Value, PeiPointerSize);
    }
    return A.Value;
  }
};

// The entries of one side with memory addresses replaced by their order of
// first appearance.
std::vector<TraceEntry> Normalise(const TraceSide &S) {
  std::vector<TraceEntry> Out;
  Out.reserve(S.Entries->size());
  // A fresh Normaliser for each call, so numbering always starts from 1 at the side's first entry.
  Normaliser N{S.PeiPointerSize, {}, {}, {}};
  for (const TracedEntry &T : *S.Entries) {
    TraceEntry E = T.Entry;
    bool PeiPool = Normaliser::PeiPool(T);
    std::tie(E.Address, E.Value) = N.Scalars(T);
    if (E.Args != nullptr) {
      // E still points at the original entry's argument list, so the values are rewritten in a
      // fresh copy and the side's trace is left as recorded.
      auto Args = std::make_shared<ServiceArgs>(*E.Args);
      for (ServiceArg &A : *Args) A.Value = N.ArgValue(A, PeiPool);
      E.Args = std::move(Args);
    }
    Out.push_back(std::move(E));
  }
  return Out;
}

// Bytes are compared raw; only Value has been normalised.
bool SameArg(const ServiceArg &A, const ServiceArg &B) {
  return std::strcmp(A.Name, B.Name) == 0 && A.Kind == B.Kind && A.Value == B.Value && A.Bytes == B.Bytes;
}

bool SameArgs(const TraceEntry &A, const TraceEntry &B) {
  // One side with arguments and the other without is a difference; both without is a match.
  if ((A.Args == nullptr) != (B.Args == nullptr)) return false;
  if (A.Args == nullptr) return true;
  if (A.Args->size() != B.Args->size()) return false;
  for (size_t I = 0; I < A.Args->size(); I++) {
    if (!SameArg((*A.Args)[I], (*B.Args)[I])) return false;
  }
  return true;
}

// Every field is compared, with names compared as text rather than as pointers.
bool Same(const TraceEntry &A, const TraceEntry &B) {
  if (A.Kind != B.Kind || A.Width != B.Width || A.Address != B.Address || A.Value != B.Value) return false;
  if (A.Repeat != B.Repeat || A.HasGuid != B.HasGuid) return false;
  if (A.HasGuid && std::memcmp(&A.Guid, &B.Guid, sizeof A.Guid) != 0) return false;
  if ((A.Name == nullptr) != (B.Name == nullptr)) return false;
  if (A.Name != nullptr && std::strcmp(A.Name, B.Name) != 0) return false;
  return SameArgs(A, B);
}

bool IsDriverState(const TraceEntry &E) { return Is(E, DRIVER_STATE_ENTRY); }

// Clips the range to the vector's end and separates bytes with single spaces. Example: bytes {01,
// AB, 02} with From 1 and Count 5 give "AB 02". Buf holds " XX" and its terminator.
std::string Hex(const std::vector<uint8_t> &Bytes, size_t From, size_t Count) {
  std::string Out;
  char Buf[4];
  for (size_t I = From; I < From + Count && I < Bytes.size(); I++) {
    std::snprintf(Buf, sizeof Buf, I == From ? "%02X" : " %02X", Bytes[I]);
    Out += Buf;
  }
  return Out;
}

std::string EntryText(const TraceEntry &E) {
  // The state's bytes are left out of this line; NormalisedTrace appends them in hex.
  if (IsDriverState(E)) return "the driver-phase module's state after the hook";
  std::string Text = Describe(E);
  if (E.Args == nullptr) return Text;
  Text += " with ";
  for (size_t I = 0; I < E.Args->size(); I++) Text += (I == 0 ? "" : ", ") + Describe((*E.Args)[I]);
  return Text;
}

// Entry I of a side as the comparison sees it (identities numbered).
std::string Line(const TraceSide &S, const std::vector<TraceEntry> &Normalised, size_t I) {
  // A placeholder for an index past the end lets FirstDifference print the side whose trace ran
  // out.
  if (I >= S.Entries->size()) return "(the trace ends here)";
  const TracedEntry &T = (*S.Entries)[I];
  // Boot and hook come from the recorded entry, and the text from the normalised one.
  return "boot " + std::to_string(T.Boot) + " " + T.Hook + ": " + EntryText(Normalised[I]);
}

// What differs between two entries of the same service: the first argument
// that does, by name (for the module's state, the member).
std::string ArgumentDifference(const char *NameA, const TraceEntry &A, const char *NameB, const TraceEntry &B) {
  // Arguments are compared one by one only for two entries of the same kind and service that both
  // have arguments; otherwise the caller prints just the two entry lines.
  if (A.Args == nullptr || B.Args == nullptr || A.Kind != B.Kind || A.Name == nullptr || B.Name == nullptr ||
      std::strcmp(A.Name, B.Name) != 0) {
    return "";
  }
  size_t N = std::min(A.Args->size(), B.Args->size());
  for (size_t I = 0; I < N; I++) {
    const ServiceArg &X = (*A.Args)[I], &Y = (*B.Args)[I];
    if (SameArg(X, Y)) continue;
    // For the module's state, At becomes the first differing byte and DriverStateMember maps it to
    // a member. When the two states differ in length, the generic argument message is given
    // instead.
    if (IsDriverState(A) && X.Bytes.size() == Y.Bytes.size()) {
      size_t At = 0;
      while (At < X.Bytes.size() && X.Bytes[At] == Y.Bytes[At]) At++;
      DriverStateField F = DriverStateMember(At);
      auto Value = [&](const std::vector<uint8_t> &Bytes) {
        // Members wider than 8 bytes, and padding, show the 8-byte window that holds At: At 13
        // shows bytes 8 to 15.
        if (F.Size > 8 || F.Name.empty()) return Hex(Bytes, At - At % 8, 8);
        uint64_t V = 0;
        // Assembled from the highest byte down, so the member reads as a little-endian integer:
        // bytes 34 12 give 0x1234, printed as 4660.
        for (size_t K = F.Size; K-- > 0;) V = V << 8 | Bytes[F.Offset + K];
        return std::to_string(V);
      };
      // Example: a difference at byte 13 of a 16-byte member at offset 8 is reported as that
      // member's "(byte 5)".
      std::string Where = F.Name.empty() ? "padding at byte " + std::to_string(At)
                          : F.Size > 8   ? F.Name + " (byte " + std::to_string(At - F.Offset) + ")"
                                         : F.Name;
      return "  the module's state differs in " + Where + ":\n    " + NameA + ": " + Value(X.Bytes) + "\n    " +
             NameB + ": " + Value(Y.Bytes) + "\n";
    }
    return "  argument " + std::to_string(I + 1) + " of " + A.Name + " differs:\n    " + NameA + ": " + Describe(X) +
           "\n    " + NameB + ": " + Describe(Y) + "\n";
  }
  // Reached when every shared argument matches, so only the argument count is left to report.
  if (A.Args->size() != B.Args->size()) {
    return std::string("  ") + A.Name + " has " + std::to_string(A.Args->size()) + " arguments in " + NameA + ", " +
           std::to_string(B.Args->size()) + " in " + NameB + "\n";
  }
  return "";
}

}  // namespace

namespace {

// Whether entries T of side NA and U of side NB are the same, as Same()
// tells for the normalised entries, numbering their addresses on the way
// (nothing is copied).
bool SameAsNormalised(Normaliser &NA, const TracedEntry &T, Normaliser &NB, const TracedEntry &U) {
  // Applies the same tests as Same, but numbers values through the two Normalisers instead of
  // copying the entries.
  const TraceEntry &A = T.Entry, &B = U.Entry;
  if (A.Kind != B.Kind || A.Width != B.Width || A.Repeat != B.Repeat || A.HasGuid != B.HasGuid) return false;
  if (A.HasGuid && std::memcmp(&A.Guid, &B.Guid, sizeof A.Guid) != 0) return false;
  if ((A.Name == nullptr) != (B.Name == nullptr)) return false;
  if (A.Name != nullptr && std::strcmp(A.Name, B.Name) != 0) return false;
  // Scalars and ArgValue number values as they go. A return after they run leaves the two
  // Normalisers out of step, which does no harm: the walk stops at the first mismatch, and the
  // report normalises both traces afresh.
  if (NA.Scalars(T) != NB.Scalars(U)) return false;
  if ((A.Args == nullptr) != (B.Args == nullptr)) return false;
  if (A.Args == nullptr) return true;
  if (A.Args->size() != B.Args->size()) return false;
  bool PoolA = Normaliser::PeiPool(T), PoolB = Normaliser::PeiPool(U);
  for (size_t I = 0; I < A.Args->size(); I++) {
    const ServiceArg &X = (*A.Args)[I], &Y = (*B.Args)[I];
    // Names, kinds and bytes are compared raw, as in SameArg; only values pass through numbering.
    if (std::strcmp(X.Name, Y.Name) != 0 || X.Kind != Y.Kind || X.Bytes != Y.Bytes) return false;
    if (NA.ArgValue(X, PoolA) != NB.ArgValue(Y, PoolB)) return false;
  }
  return true;
}

}  // namespace

std::string FirstDifference(const TraceSide &A, const TraceSide &B, size_t Context) {
  // Most comparisons find no difference: they walk both traces once,
  // numbering as they go. Only a difference is described, from the traces
  // normalised whole.
  {
    Normaliser NA{A.PeiPointerSize, {}, {}, {}}, NB{B.PeiPointerSize, {}, {}, {}};
    const std::vector<TracedEntry> &EA = *A.Entries, &EB = *B.Entries;
    size_t I = 0;
    while (I < EA.size() && I < EB.size() && SameHook(EA[I], EB[I]) && SameAsNormalised(NA, EA[I], NB, EB[I])) I++;
    // Agreement requires both traces to end together; a trace that is a prefix of the other falls
    // through to the report.
    if (I == EA.size() && I == EB.size()) return "";
  }
  std::vector<TraceEntry> NA = Normalise(A), NB = Normalise(B);
  size_t N = std::max(NA.size(), NB.size());
  for (size_t I = 0; I < N; I++) {
    // An index past the end of either side counts as a difference, so a shorter trace is reported
    // at the entry where it ends.
    bool Differ = I >= NA.size() || I >= NB.size() || !Same(NA[I], NB[I]);
    // The same entry recorded under another boot or hook is also a difference.
    if (I < A.Entries->size() && I < B.Entries->size() && !SameHook((*A.Entries)[I], (*B.Entries)[I])) Differ = true;
    if (!Differ) continue;
    // Takes the boot and hook from whichever side still has entry I.
    const std::vector<TracedEntry> &Where = I < A.Entries->size() ? *A.Entries : *B.Entries;
    std::ostringstream S;
    S << "the traces differ at entry " << I + 1;
    if (I < Where.size()) S << " (boot " << Where[I].Boot << ", hook \"" << Where[I].Hook << "\")";
    S << ":\n";
    S << "  " << A.Name << ": " << Line(A, NA, I) << "\n";
    S << "  " << B.Name << ": " << Line(B, NB, I) << "\n";
    if (I < NA.size() && I < NB.size()) S << ArgumentDifference(A.Name, NA[I], B.Name, NB[I]);
    if (I > 0) {
      S << "  after (both):\n";
      // The context entries are equal on both sides, so only side A's are printed. Example: with
      // Context 4 and I 10, entries 6 to 9 (0-based) are shown.
      for (size_t C = I > Context ? I - Context : 0; C < I; C++) S << "    " << Line(A, NA, C) << "\n";
    }
    return S.str();
  }
  return "";
}

// Each line holds boot, hook and normalised entry; for module-state entries, the first argument's
// bytes are appended in hex.
std::string NormalisedTrace(const TraceSide &S) {
  std::vector<TraceEntry> N = Normalise(S);
  std::string Out;
  for (size_t I = 0; I < N.size(); I++) {
    Out += Line(S, N, I);
    if (IsDriverState(N[I]) && N[I].Args != nullptr && !N[I].Args->empty()) {
      const std::vector<uint8_t> &State = (*N[I].Args)[0].Bytes;
      Out += ": " + Hex(State, 0, State.size());
    }
    Out += "\n";
  }
  return Out;
}

// The length is fed first, so splitting the same bytes across two calls gives a different hash.
// Whole 8-byte words are read in host byte order, and a short tail is zero-padded into one last
// word; the length tells that padding apart from real zero bytes.
void OutcomeHash::Bytes(const void *Data, size_t Size) {
  const uint8_t *B = static_cast<const uint8_t *>(Data);
  Word(Size);
  size_t I = 0;
  for (; I + 8 <= Size; I += 8) {
    uint64_t W;
    std::memcpy(&W, B + I, 8);
    Word(W);
  }
  if (I < Size) {
    uint64_t W = 0;
    std::memcpy(&W, B + I, Size - I);
    Word(W);
  }
}

void OutcomeHash::Text(const char *S) {
  if (S == nullptr) {
    // A null text feeds one all-ones word instead of a length and bytes.
    Word(~0ull);
    return;
  }
  Bytes(S, std::strlen(S));
}

// The numbering, the running hash and the entry count, kept between calls to Add.
struct TraceDigest::State {
  Normaliser N;
  OutcomeHash H;
  uint64_t Entries = 0;
};

TraceDigest::TraceDigest(unsigned PeiPointerSize) : S_(new State{{PeiPointerSize, {}, {}, {}}, {}}) {}
TraceDigest::~TraceDigest() = default;

void TraceDigest::Add(unsigned Boot, const char *Hook, const TraceEntry &E) {
  Normaliser &N = S_->N;
  OutcomeHash &H = S_->H;
  S_->Entries++;
  // Numbered in the order Normalise numbers: the entry's scalars, then its
  // arguments in order.
  const TracedEntry T{Boot, Hook, E};
  auto [Address, Value] = N.Scalars(T);
  H.Word(Boot);
  H.Text(Hook);
  // Kind, width, service and HasGuid are packed into one word at 8-bit steps.
  H.Word(uint64_t(E.Kind) | uint64_t(E.Width) << 8 | uint64_t(E.Service) << 16 | uint64_t(E.HasGuid) << 24);
  H.Word(Address);
  H.Word(Value);
  H.Word(E.Repeat);
  H.Text(E.Name);
  if (E.HasGuid) H.Bytes(&E.Guid, sizeof E.Guid);
  if (E.Args == nullptr) {
    // An all-ones word marks "no arguments", distinct from an empty list, which feeds a count of
    // 0.
    H.Word(~0ull);
    return;
  }
  H.Word(E.Args->size());
  bool PeiPool = Normaliser::PeiPool(T);
  for (const ServiceArg &A : *E.Args) {
    H.Text(A.Name);
    H.Word(uint64_t(A.Kind));
    // ArgValue runs after Scalars, in argument order, matching Normalise's numbering.
    H.Word(N.ArgValue(A, PeiPool));
    H.Bytes(A.Bytes.data(), A.Bytes.size());
  }
}

// Finishes a copy of the hash, so the digest can be read and Add still called afterwards.
uint64_t TraceDigest::Value() const {
  OutcomeHash H = S_->H;
  // Folding in the entry count separates traces that differ only in length.
  H.Word(S_->Entries);
  return H.Value();
}

// Feeds a kept trace through TraceDigest in order, giving the same value the boot would get by
// feeding each entry as it was recorded.
uint64_t NormalisedTraceDigest(const TraceSide &S) {
  TraceDigest D(S.PeiPointerSize);
  for (const TracedEntry &T : *S.Entries) D.Add(T.Boot, T.Hook, T.Entry);
  return D.Value();
}

std::string FirstTextDifference(const std::string &NameA, const std::string &A, const std::string &NameB,
                                const std::string &B) {
  // Once the texts differ, the loop always returns at the first differing line or where both run
  // out.
  if (A == B) return "";
  std::istringstream SA(A), SB(B);
  std::string LA, LB;
  for (size_t N = 1;; N++) {
    bool HasA = bool(std::getline(SA, LA)), HasB = bool(std::getline(SB, LB));
    if (!HasA) LA = "(ends here)";
    if (!HasB) LB = "(ends here)";
    if (LA != LB || (!HasA && !HasB)) {
      return "the reports differ at line " + std::to_string(N) + ":\n  " + NameA + ": " + LA + "\n  " + NameB + ": " +
             LB + "\n";
    }
  }
}

}  // namespace sim::engine
