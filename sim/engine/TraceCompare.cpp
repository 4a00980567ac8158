#include "TraceCompare.h"

#include <cstring>
#include <map>
#include <sstream>

#include "DriverState.h"

namespace sim::engine {

namespace {

bool Is(const TraceEntry &E, const char *Name) {
  return E.Kind == Op::Service && E.Name != nullptr && std::strcmp(E.Name, Name) == 0;
}

bool PreMemoryHook(const std::string &Hook) { return Hook == "pei-entry" || Hook == "identity" || Hook == "configure"; }

// Numbers values in order of first appearance (0 stays 0).
struct Numbering {
  std::map<uint64_t, uint64_t> Seen;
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
  return Size % PointerSize == 0 ? Size / PointerSize : (Size | (1ull << 63));
}

// The entries of one side with memory addresses replaced by their order of
// first appearance.
std::vector<TraceEntry> Normalise(const TraceSide &S) {
  std::vector<TraceEntry> Out;
  Out.reserve(S.Entries->size());
  Numbering Memory, Code, Identity;
  for (const TracedEntry &T : *S.Entries) {
    TraceEntry E = T.Entry;
    bool PeiPool = Is(E, "AllocatePool") && PreMemoryHook(T.Hook);
    if (Is(E, "FreePool")) E.Address = Memory(E.Address);
    if (Is(E, "Token.GetPtr")) E.Value = Memory(E.Value);
    if (PeiPool) E.Address = PointerUnits(E.Address, S.PeiPointerSize);
    if (E.Args != nullptr) {
      auto Args = std::make_shared<ServiceArgs>(*E.Args);
      for (ServiceArg &A : *Args) {
        if (A.Kind == ArgKind::Code) A.Value = Code(A.Value);
        if (A.Kind == ArgKind::Identity) A.Value = Identity(A.Value);
        if (PeiPool && A.Kind == ArgKind::Value && std::strcmp(A.Name, "Size") == 0) {
          A.Value = PointerUnits(A.Value, S.PeiPointerSize);
        }
      }
      E.Args = std::move(Args);
    }
    Out.push_back(std::move(E));
  }
  return Out;
}

bool SameArg(const ServiceArg &A, const ServiceArg &B) {
  return std::strcmp(A.Name, B.Name) == 0 && A.Kind == B.Kind && A.Value == B.Value && A.Bytes == B.Bytes;
}

bool SameArgs(const TraceEntry &A, const TraceEntry &B) {
  if ((A.Args == nullptr) != (B.Args == nullptr)) return false;
  if (A.Args == nullptr) return true;
  if (A.Args->size() != B.Args->size()) return false;
  for (size_t I = 0; I < A.Args->size(); I++) {
    if (!SameArg((*A.Args)[I], (*B.Args)[I])) return false;
  }
  return true;
}

bool Same(const TraceEntry &A, const TraceEntry &B) {
  if (A.Kind != B.Kind || A.Width != B.Width || A.Address != B.Address || A.Value != B.Value) return false;
  if (A.Repeat != B.Repeat || A.HasGuid != B.HasGuid) return false;
  if (A.HasGuid && std::memcmp(&A.Guid, &B.Guid, sizeof A.Guid) != 0) return false;
  if ((A.Name == nullptr) != (B.Name == nullptr)) return false;
  if (A.Name != nullptr && std::strcmp(A.Name, B.Name) != 0) return false;
  return SameArgs(A, B);
}

bool IsDriverState(const TraceEntry &E) { return Is(E, DRIVER_STATE_ENTRY); }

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
  if (IsDriverState(E)) return "the driver-phase module's state after the hook";
  std::string Text = Describe(E);
  if (E.Args == nullptr) return Text;
  Text += " with ";
  for (size_t I = 0; I < E.Args->size(); I++) Text += (I == 0 ? "" : ", ") + Describe((*E.Args)[I]);
  return Text;
}

// Entry I of a side as the comparison sees it (identities numbered).
std::string Line(const TraceSide &S, const std::vector<TraceEntry> &Normalised, size_t I) {
  if (I >= S.Entries->size()) return "(the trace ends here)";
  const TracedEntry &T = (*S.Entries)[I];
  return "boot " + std::to_string(T.Boot) + " " + T.Hook + ": " + EntryText(Normalised[I]);
}

// What differs between two entries of the same service: the first argument
// that does, by name (for the module's state, the member).
std::string ArgumentDifference(const char *NameA, const TraceEntry &A, const char *NameB, const TraceEntry &B) {
  if (A.Args == nullptr || B.Args == nullptr || A.Kind != B.Kind || A.Name == nullptr || B.Name == nullptr ||
      std::strcmp(A.Name, B.Name) != 0) {
    return "";
  }
  size_t N = std::min(A.Args->size(), B.Args->size());
  for (size_t I = 0; I < N; I++) {
    const ServiceArg &X = (*A.Args)[I], &Y = (*B.Args)[I];
    if (SameArg(X, Y)) continue;
    if (IsDriverState(A) && X.Bytes.size() == Y.Bytes.size()) {
      size_t At = 0;
      while (At < X.Bytes.size() && X.Bytes[At] == Y.Bytes[At]) At++;
      DriverStateField F = DriverStateMember(At);
      auto Value = [&](const std::vector<uint8_t> &Bytes) {
        if (F.Size > 8 || F.Name.empty()) return Hex(Bytes, At - At % 8, 8);
        uint64_t V = 0;
        for (size_t K = F.Size; K-- > 0;) V = V << 8 | Bytes[F.Offset + K];
        return std::to_string(V);
      };
      std::string Where = F.Name.empty() ? "padding at byte " + std::to_string(At)
                          : F.Size > 8   ? F.Name + " (byte " + std::to_string(At - F.Offset) + ")"
                                         : F.Name;
      return "  the module's state differs in " + Where + ":\n    " + NameA + ": " + Value(X.Bytes) + "\n    " +
             NameB + ": " + Value(Y.Bytes) + "\n";
    }
    return "  argument " + std::to_string(I + 1) + " of " + A.Name + " differs:\n    " + NameA + ": " + Describe(X) +
           "\n    " + NameB + ": " + Describe(Y) + "\n";
  }
  if (A.Args->size() != B.Args->size()) {
    return std::string("  ") + A.Name + " has " + std::to_string(A.Args->size()) + " arguments in " + NameA + ", " +
           std::to_string(B.Args->size()) + " in " + NameB + "\n";
  }
  return "";
}

}  // namespace

std::string FirstDifference(const TraceSide &A, const TraceSide &B, size_t Context) {
  std::vector<TraceEntry> NA = Normalise(A), NB = Normalise(B);
  size_t N = std::max(NA.size(), NB.size());
  for (size_t I = 0; I < N; I++) {
    bool Differ = I >= NA.size() || I >= NB.size() || !Same(NA[I], NB[I]);
    if (I < A.Entries->size() && I < B.Entries->size() &&
        ((*A.Entries)[I].Hook != (*B.Entries)[I].Hook || (*A.Entries)[I].Boot != (*B.Entries)[I].Boot)) {
      Differ = true;
    }
    if (!Differ) continue;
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
      for (size_t C = I > Context ? I - Context : 0; C < I; C++) S << "    " << Line(A, NA, C) << "\n";
    }
    return S.str();
  }
  return "";
}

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

std::string FirstTextDifference(const std::string &NameA, const std::string &A, const std::string &NameB,
                                const std::string &B) {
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
