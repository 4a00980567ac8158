// Whether two runs' results are the same, member by member, without writing
// their reports: --engine both compares the reports of the two engines only
// when this finds a difference (a report is written from the result alone,
// so two results that are the same give the same report).
//
// Every member of every type of the result takes part: each type lists its
// members by a structured binding of their exact number (a member added to
// a type and not counted here stops the build), and the comparison and its
// test walk what that binding gives. Numbers compare by value, floating
// point ones by their bits (the sign of a zero is written in a report);
// a static text compares by where it is (the same place: the same text).
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>
#include <array>

#include "records/BootResult.h"

namespace korvane {

// m0, m1, ... m(N-1): the names a structured binding of N members gives.
#define KORVANE_MEMBERS_1 m0
#define KORVANE_MEMBERS_2 KORVANE_MEMBERS_1, m1
#define KORVANE_MEMBERS_3 KORVANE_MEMBERS_2, m2
#define KORVANE_MEMBERS_4 KORVANE_MEMBERS_3, m3
#define KORVANE_MEMBERS_5 KORVANE_MEMBERS_4, m4
#define KORVANE_MEMBERS_6 KORVANE_MEMBERS_5, m5
#define KORVANE_MEMBERS_7 KORVANE_MEMBERS_6, m6
#define KORVANE_MEMBERS_8 KORVANE_MEMBERS_7, m7
#define KORVANE_MEMBERS_9 KORVANE_MEMBERS_8, m8
#define KORVANE_MEMBERS_10 KORVANE_MEMBERS_9, m9
#define KORVANE_MEMBERS_11 KORVANE_MEMBERS_10, m10
#define KORVANE_MEMBERS_12 KORVANE_MEMBERS_11, m11
#define KORVANE_MEMBERS_13 KORVANE_MEMBERS_12, m12
#define KORVANE_MEMBERS_14 KORVANE_MEMBERS_13, m13
#define KORVANE_MEMBERS_15 KORVANE_MEMBERS_14, m14
#define KORVANE_MEMBERS_16 KORVANE_MEMBERS_15, m15
#define KORVANE_MEMBERS_17 KORVANE_MEMBERS_16, m16
#define KORVANE_MEMBERS_18 KORVANE_MEMBERS_17, m17
#define KORVANE_MEMBERS_19 KORVANE_MEMBERS_18, m18
#define KORVANE_MEMBERS_20 KORVANE_MEMBERS_19, m19
#define KORVANE_MEMBERS_21 KORVANE_MEMBERS_20, m20
#define KORVANE_MEMBERS_22 KORVANE_MEMBERS_21, m21
#define KORVANE_MEMBERS_23 KORVANE_MEMBERS_22, m22
#define KORVANE_MEMBERS_24 KORVANE_MEMBERS_23, m23
#define KORVANE_MEMBERS_25 KORVANE_MEMBERS_24, m24
#define KORVANE_MEMBERS_26 KORVANE_MEMBERS_25, m25
#define KORVANE_MEMBERS_27 KORVANE_MEMBERS_26, m26
#define KORVANE_MEMBERS_28 KORVANE_MEMBERS_27, m27
#define KORVANE_MEMBERS_29 KORVANE_MEMBERS_28, m28
#define KORVANE_MEMBERS_30 KORVANE_MEMBERS_29, m29
#define KORVANE_MEMBERS_31 KORVANE_MEMBERS_30, m30
#define KORVANE_MEMBERS_32 KORVANE_MEMBERS_31, m31
#define KORVANE_MEMBERS_33 KORVANE_MEMBERS_32, m32
#define KORVANE_MEMBERS_34 KORVANE_MEMBERS_33, m33
#define KORVANE_MEMBERS_35 KORVANE_MEMBERS_34, m34
#define KORVANE_MEMBERS_36 KORVANE_MEMBERS_35, m35
#define KORVANE_MEMBERS_37 KORVANE_MEMBERS_36, m36
#define KORVANE_MEMBERS_38 KORVANE_MEMBERS_37, m37
#define KORVANE_MEMBERS_39 KORVANE_MEMBERS_38, m38
#define KORVANE_MEMBERS_40 KORVANE_MEMBERS_39, m39
#define KORVANE_MEMBERS_41 KORVANE_MEMBERS_40, m40
#define KORVANE_MEMBERS_42 KORVANE_MEMBERS_41, m41
#define KORVANE_MEMBERS_43 KORVANE_MEMBERS_42, m42
#define KORVANE_MEMBERS_44 KORVANE_MEMBERS_43, m43
#define KORVANE_MEMBERS_45 KORVANE_MEMBERS_44, m44
#define KORVANE_MEMBERS_46 KORVANE_MEMBERS_45, m45
#define KORVANE_MEMBERS_47 KORVANE_MEMBERS_46, m46
#define KORVANE_MEMBERS_48 KORVANE_MEMBERS_47, m47
#define KORVANE_MEMBERS_49 KORVANE_MEMBERS_48, m48
#define KORVANE_MEMBERS_50 KORVANE_MEMBERS_49, m49
#define KORVANE_MEMBERS_51 KORVANE_MEMBERS_50, m50
#define KORVANE_MEMBERS_52 KORVANE_MEMBERS_51, m51
#define KORVANE_MEMBERS_53 KORVANE_MEMBERS_52, m52
#define KORVANE_MEMBERS_54 KORVANE_MEMBERS_53, m53
#define KORVANE_MEMBERS_55 KORVANE_MEMBERS_54, m54
#define KORVANE_MEMBERS_56 KORVANE_MEMBERS_55, m55
#define KORVANE_MEMBERS_57 KORVANE_MEMBERS_56, m56
#define KORVANE_MEMBERS_58 KORVANE_MEMBERS_57, m57
#define KORVANE_MEMBERS_59 KORVANE_MEMBERS_58, m58
#define KORVANE_MEMBERS_60 KORVANE_MEMBERS_59, m59
#define KORVANE_MEMBERS_61 KORVANE_MEMBERS_60, m60
#define KORVANE_MEMBERS_62 KORVANE_MEMBERS_61, m61
#define KORVANE_MEMBERS_63 KORVANE_MEMBERS_62, m62
#define KORVANE_MEMBERS_64 KORVANE_MEMBERS_63, m63

// Members(X): a tuple of references to every member of X, in declaration
// order, for a type of Count members.
#define KORVANE_RESULT_MEMBERS(Type, Count)                 \
  inline auto Members(const Type &X) {                      \
    const auto &[KORVANE_MEMBERS_##Count] = X;              \
    return std::tie(KORVANE_MEMBERS_##Count);               \
  }                                                         \
  inline auto Members(Type &X) {                            \
    auto &[KORVANE_MEMBERS_##Count] = X;                    \
    return std::tie(KORVANE_MEMBERS_##Count);               \
  }

KORVANE_RESULT_MEMBERS(RunResult, 4)
KORVANE_RESULT_MEMBERS(BootResult, 61)
KORVANE_RESULT_MEMBERS(Transactions, 9)
KORVANE_RESULT_MEMBERS(HookRun, 5)
KORVANE_RESULT_MEMBERS(BlockChange, 5)
KORVANE_RESULT_MEMBERS(TokenWrite, 3)
KORVANE_RESULT_MEMBERS(MacPort, 3)
KORVANE_RESULT_MEMBERS(BootResult::SidebandTimeout, 3)
KORVANE_RESULT_MEMBERS(BootResult::PadWords, 4)
KORVANE_RESULT_MEMBERS(BootResult::EepromRead, 8)
KORVANE_RESULT_MEMBERS(Evidence, 19)
KORVANE_RESULT_MEMBERS(PciPlace, 3)
KORVANE_RESULT_MEMBERS(LinkStatusRead, 4)
KORVANE_RESULT_MEMBERS(SecondaryBusRead, 8)
KORVANE_RESULT_MEMBERS(VpdHandshake, 5)
KORVANE_RESULT_MEMBERS(CapabilityWalk, 3)
KORVANE_RESULT_MEMBERS(FailedService, 3)
KORVANE_RESULT_MEMBERS(BusNumberAccess, 4)
KORVANE_RESULT_MEMBERS(LocationCheck, 3)
KORVANE_RESULT_MEMBERS(SasLook, 11)

namespace result_detail {
template <typename T>
struct IsList : std::false_type {};
template <typename T, typename A>
struct IsList<std::vector<T, A>> : std::true_type {};
template <typename T, size_t N>
struct IsList<std::array<T, N>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
}  // namespace result_detail

template <typename T>
bool SameMember(const T &A, const T &B);

template <typename Tuple, size_t... I>
bool SameMembers(const Tuple &A, const Tuple &B, std::index_sequence<I...>) {
  return (SameMember(std::get<I>(A), std::get<I>(B)) && ...);
}

// A and B the same: scalars by value (floating point by bits), text, lists
// and maps element by element, any other type member by member (a type with
// no Members here does not compile).
template <typename T>
bool SameMember(const T &A, const T &B) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::memcmp(&A, &B, sizeof A) == 0;
  } else if constexpr (std::is_scalar_v<T> || std::is_same_v<T, std::string>) {
    return A == B;
  } else if constexpr (result_detail::IsList<T>::value) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); I++) {
      if (!SameMember(A[I], B[I])) return false;
    }
    return true;
  } else if constexpr (result_detail::IsMap<T>::value) {
    if (A.size() != B.size()) return false;
    for (auto I = A.begin(), J = B.begin(); I != A.end(); ++I, ++J) {
      if (!SameMember(I->first, J->first) || !SameMember(I->second, J->second)) return false;
    }
    return true;
  } else {
    using Tuple = decltype(Members(A));
    return SameMembers(Members(A), Members(B), std::make_index_sequence<std::tuple_size_v<Tuple>>());
  }
}

// Two runs' results the same in every member (then their reports are too).
bool SameResult(const RunResult &A, const RunResult &B);

}  // namespace korvane
