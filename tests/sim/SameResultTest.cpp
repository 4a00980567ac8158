// The member-by-member comparison of two runs' results, which decides
// whether --engine both writes and compares the reports: a change of any
// member at any depth (a value, a text, a list one longer, a map with one
// more entry, and every member of an element of each list and map) must
// make the results differ, and the same change made to both must not.
#include <gtest/gtest.h>

#include <string>

#include "boardfile/Board.h"
#include "boot/Simulation.h"
#include "records/SameResult.h"
#include "report/Report.h"

namespace {

using korvane::RunResult;

// Walks two equal copies of a result in step: each leaf of A is changed,
// the roots must differ, it is put back, the roots must agree again. A list
// and a map are each made one longer on one side (must differ), then on
// both with the same new element, whose members are walked in turn.
struct Walk {
  RunResult &RootA;
  const RunResult &RootB;
  std::vector<std::string> &Missed;  // paths whose change was not seen
  size_t Leaves = 0;

  void Expect(bool Differ, const std::string &Path) {
    if (korvane::SameResult(RootA, RootB) == Differ) Missed.push_back(Path + (Differ ? " changed" : " put back"));
  }

  template <typename T>
  void Change(T &X) {
    if constexpr (std::is_same_v<T, bool>) {
      X = !X;
    } else if constexpr (std::is_floating_point_v<T>) {
      X = X + 1.5;
    } else if constexpr (std::is_pointer_v<T>) {
      static const char Other[] = "another text";
      X = X == Other ? nullptr : Other;
    } else if constexpr (std::is_same_v<T, std::string>) {
      X += "x";
    } else {
      X = T(X ^ 1);
    }
  }

  template <typename T>
  void Visit(T &A, T &B, const std::string &Path) {
    if constexpr (std::is_scalar_v<T> || std::is_same_v<T, std::string>) {
      Leaves++;
      const T Kept = A;
      Change(A);
      Expect(true, Path);
      A = Kept;
      Expect(false, Path);
    } else if constexpr (korvane::result_detail::IsList<T>::value) {
      if constexpr (std::is_same_v<T, std::vector<typename T::value_type>>) {
        A.emplace_back();
        Expect(true, Path + " one longer");
        B.emplace_back();
        Expect(false, Path + " one longer on both");
        Visit(A.back(), B.back(), Path + "[last]");
        A.pop_back();
        B.pop_back();
      } else {
        for (size_t I = 0; I < A.size(); I++) Visit(A[I], B[I], Path + "[" + std::to_string(I) + "]");
      }
    } else if constexpr (korvane::result_detail::IsMap<T>::value) {
      typename T::key_type Key{};
      while (A.count(Key) != 0) Key++;
      A[Key];
      Expect(true, Path + " one more entry");
      B[Key];
      Expect(false, Path + " one more entry on both");
      // The same entry under another key, on one side.
      typename T::key_type Other = Key;
      do Other++;
      while (A.count(Other) != 0);
      auto Value = A[Key];
      A.erase(Key);
      A[Other] = Value;
      Expect(true, Path + " key");
      A.erase(Other);
      A[Key] = Value;
      Expect(false, Path + " key put back");
      Visit(A[Key], B[Key], Path + "[entry]");
      A.erase(Key);
      B.erase(Key);
    } else {
      auto MA = korvane::Members(A);
      auto MB = korvane::Members(B);
      VisitMembers(MA, MB, Path, std::make_index_sequence<std::tuple_size_v<decltype(MA)>>());
    }
  }

  template <typename Tuple, size_t... I>
  void VisitMembers(Tuple &A, Tuple &B, const std::string &Path, std::index_sequence<I...>) {
    (Visit(std::get<I>(A), std::get<I>(B), Path + "." + std::to_string(I)), ...);
  }
};

TEST(SameResult, EveryMemberAtEveryDepthIsCompared) {
  // A real run (lists and maps with elements) and an empty one.
  for (RunResult Base : {korvane::RunBoard(korvane::DefaultBoard()), RunResult{}}) {
    Base.Boots.emplace_back();
    RunResult A = Base, B = Base;
    ASSERT_TRUE(korvane::SameResult(A, B));
    std::vector<std::string> Missed;
    Walk W{A, B, Missed};
    W.Visit(A, B, "run");
    EXPECT_TRUE(Missed.empty()) << testing::PrintToString(Missed);
    // Every scalar and text member of the boot result and of everything in
    // it was reached (far more than the boot result's own 61).
    EXPECT_GT(W.Leaves, 150u);
    EXPECT_TRUE(korvane::SameResult(A, Base));
  }
}

TEST(SameResult, NumbersCompareAsTheReportWritesThem) {
  RunResult A, B;
  A.Boots.emplace_back();
  B.Boots.emplace_back();
  A.Boots[0].EstimatedUs = 0.0;
  B.Boots[0].EstimatedUs = -0.0;
  EXPECT_FALSE(korvane::SameResult(A, B)) << "the sign of a zero is written in a report";
  // Texts compare by what they hold.
  A.Boots[0].CardBranch = std::string("A");
  B.Boots[0].CardBranch = std::string("A");
  B.Boots[0].EstimatedUs = 0.0;
  EXPECT_TRUE(korvane::SameResult(A, B));
}

TEST(SameResult, ResultsTheComparisonCallsTheSameGiveTheSameReport) {
  korvane::Board Board = korvane::DefaultBoard();
  RunResult A = korvane::RunBoard(Board), B = korvane::RunBoard(Board);
  ASSERT_TRUE(korvane::SameResult(A, B));
  EXPECT_EQ(korvane::ReportJson(A).dump(1), korvane::ReportJson(B).dump(1));
  B.Boots[0].Macs.at(0).Address[5] ^= 1;
  EXPECT_FALSE(korvane::SameResult(A, B));
  EXPECT_NE(korvane::ReportJson(A).dump(1), korvane::ReportJson(B).dump(1));
}

}  // namespace
