#include "TraceCompare.h"

#include <cstring>
#include <map>
#include <sstream>

namespace sim::engine {

namespace {

bool Is(const TraceEntry &E, const char *Name) {
  return E.Kind == Op::Service && E.Name != nullptr && std::strcmp(E.Name, Name) == 0;
}

bool PreMemoryHook(const std::string &Hook) { return Hook == "pei-entry" || Hook == "identity" || Hook == "configure"; }

// The entries of one side with memory addresses replaced by their order of
// first appearance.
std::vector<TraceEntry> Normalise(const TraceSide &S) {
  std::vector<TraceEntry> Out;
  std::map<uint64_t, uint64_t> Pointers;
  auto Number = [&](uint64_t V) -> uint64_t {
    if (V == 0) return 0;
    auto It = Pointers.find(V);
    if (It == Pointers.end()) It = Pointers.emplace(V, Pointers.size() + 1).first;
    return It->second;
  };
  for (const TracedEntry &T : *S.Entries) {
    TraceEntry E = T.Entry;
    if (Is(E, "FreePool")) E.Address = Number(E.Address);
    if (Is(E, "Token.GetPtr")) E.Value = Number(E.Value);
    if (Is(E, "AllocatePool") && PreMemoryHook(T.Hook) && E.Address % S.PeiPointerSize == 0) {
      E.Address /= S.PeiPointerSize;
    }
    Out.push_back(E);
  }
  return Out;
}

bool Same(const TraceEntry &A, const TraceEntry &B) {
  if (A.Kind != B.Kind || A.Width != B.Width || A.Address != B.Address || A.Value != B.Value) return false;
  if (A.Repeat != B.Repeat || A.HasGuid != B.HasGuid) return false;
  if (A.HasGuid && std::memcmp(&A.Guid, &B.Guid, sizeof A.Guid) != 0) return false;
  if ((A.Name == nullptr) != (B.Name == nullptr)) return false;
  return A.Name == nullptr || std::strcmp(A.Name, B.Name) == 0;
}

std::string Line(const TraceSide &S, size_t I) {
  if (I >= S.Entries->size()) return "(the trace ends here)";
  const TracedEntry &T = (*S.Entries)[I];
  return "boot " + std::to_string(T.Boot) + " " + T.Hook + ": " + Describe(T.Entry);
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
    S << "  " << A.Name << ": " << Line(A, I) << "\n";
    S << "  " << B.Name << ": " << Line(B, I) << "\n";
    if (I > 0) {
      S << "  after (both):\n";
      for (size_t C = I > Context ? I - Context : 0; C < I; C++) S << "    " << Line(A, C) << "\n";
    }
    return S.str();
  }
  return "";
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
