// The primitives of the board file loader: typed reads of JSON values whose
// failures name the file, the JSON path of the field and what was expected.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "boardfile/Board.h"

namespace korvane {

using nlohmann::json;

inline const char *TypeName(const json &J) {
  switch (J.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a fractional number";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "something else";
  }
}

inline std::string Shown(const json &J) {
  std::string S = J.dump();
  return S.size() > 40 ? S.substr(0, 37) + "..." : S;
}

// Walks one board document, keeping the file name for messages.
class BoardReader {
 public:
  explicit BoardReader(std::string File) : File_(std::move(File)) {}

  [[noreturn]] void Fail(const std::string &Path, const std::string &Expected) const {
    throw InputError(File_, Path, Expected);
  }

  // An object whose keys must all be among Allowed.
  const json &Object(const json &J, const std::string &Path, std::initializer_list<const char *> Allowed) const {
    return Object(J, Path, std::vector<const char *>(Allowed));
  }
  const json &Object(const json &J, const std::string &Path, const std::vector<const char *> &Allowed) const {
    if (!J.is_object()) {
      Fail(Path, std::string("expected an object, got ") + TypeName(J));
    }
    for (auto It = J.begin(); It != J.end(); ++It) {
      bool Known = false;
      for (const char *A : Allowed) Known = Known || It.key() == A;
      if (!Known) {
        std::string List;
        for (const char *A : Allowed) List += std::string(List.empty() ? "" : ", ") + A;
        Fail(Path + "." + It.key(), "unknown field; expected one of: " + List);
      }
    }
    return J;
  }

  // An object whose keys the caller checks one by one.
  const json &AnyObject(const json &J, const std::string &Path) const {
    if (!J.is_object()) Fail(Path, std::string("expected an object, got ") + TypeName(J));
    return J;
  }

  const json &Array(const json &J, const std::string &Path, size_t MaxItems = 4096) const {
    if (!J.is_array()) {
      Fail(Path, std::string("expected an array, got ") + TypeName(J));
    }
    if (J.size() > MaxItems) {
      Fail(Path, "expected at most " + std::to_string(MaxItems) + " items, got " + std::to_string(J.size()));
    }
    return J;
  }

  bool Bool(const json &J, const std::string &Path) const {
    if (!J.is_boolean()) Fail(Path, std::string("expected true or false, got ") + TypeName(J));
    return J.get<bool>();
  }

  // An optional boolean field of Object; when absent, Out keeps its default.
  void OptionalBool(const json &Object, const std::string &Path, const char *Name, bool &Out) const {
    if (Object.contains(Name)) Out = Bool(Object[Name], Path + "." + Name);
  }

  std::string String(const json &J, const std::string &Path, size_t MaxLength = 4096) const {
    if (!J.is_string()) Fail(Path, std::string("expected a string, got ") + TypeName(J));
    std::string S = J.get<std::string>();
    if (S.size() > MaxLength) {
      Fail(Path, "expected a string of at most " + std::to_string(MaxLength) + " bytes, got " +
                     std::to_string(S.size()));
    }
    return S;
  }

  // An unsigned integer in [Min, Max], written as a JSON integer or as a
  // hexadecimal string "0x...".
  uint64_t Number(const json &J, const std::string &Path, uint64_t Min, uint64_t Max) const {
    uint64_t Value = 0;
    std::string Range = RangeText(Min, Max);
    if (J.is_number_unsigned()) {
      Value = J.get<uint64_t>();
    } else if (J.is_number_integer() && J.get<int64_t>() == 0) {
      Value = 0;  // -0 is zero
    } else if (J.is_number_integer()) {
      Fail(Path, "expected an integer in " + Range + ", got " + Shown(J));
    } else if (J.is_number_float() && std::fabs(J.get<double>()) >= 9.2e18) {
      // JSON integers beyond 64 bits arrive as floating point.
      Fail(Path, "expected an integer in " + Range + ", got a number too large for 64 bits");
    } else if (J.is_string()) {
      Value = Hex(J.get<std::string>(), Path, Range);
    } else {
      Fail(Path, "expected an integer in " + Range + " (or a hex string \"0x...\"), got " + TypeName(J));
    }
    if (Value < Min || Value > Max) {
      Fail(Path, "value " + Shown(J) + " out of range: expected " + Range);
    }
    return Value;
  }

  uint64_t Hex(const std::string &S, const std::string &Path, const std::string &Range) const {
    bool Ok = S.size() > 2 && S.size() <= 18 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X');
    for (size_t I = 2; Ok && I < S.size(); I++) Ok = std::isxdigit(static_cast<unsigned char>(S[I])) != 0;
    if (!Ok) {
      Fail(Path, "malformed hex \"" + S + "\": expected \"0x\" followed by 1 to 16 hex digits, a value in " +
                     Range);
    }
    return std::stoull(S.substr(2), nullptr, 16);
  }

  // Bytes written as hex pairs, optionally separated by spaces, dashes or colons.
  std::vector<uint8_t> Bytes(const json &J, const std::string &Path, size_t MaxBytes) const {
    std::string S = String(J, Path, MaxBytes * 3 + 16);
    std::vector<uint8_t> Out;
    std::string Digits;
    for (char C : S) {
      if (C == ' ' || C == '-' || C == ':') {
        continue;
      }
      if (!std::isxdigit(static_cast<unsigned char>(C))) {
        Fail(Path, std::string("malformed hex bytes: '") + C + "' is not a hex digit; expected pairs like \"56 55 4E\"");
      }
      Digits += C;
    }
    if (Digits.size() % 2 != 0) {
      Fail(Path, "malformed hex bytes: an odd number of hex digits; expected whole bytes like \"56 55 4E\"");
    }
    for (size_t I = 0; I < Digits.size(); I += 2) Out.push_back(uint8_t(std::stoul(Digits.substr(I, 2), nullptr, 16)));
    if (Out.size() > MaxBytes) {
      Fail(Path, "expected at most " + std::to_string(MaxBytes) + " bytes, got " + std::to_string(Out.size()));
    }
    return Out;
  }

  // An object key that is a number ("117", "0x4A4").
  uint64_t Key(const std::string &K, const std::string &Path, uint64_t Min, uint64_t Max) const {
    return Number(K.rfind("0x", 0) == 0 || K.rfind("0X", 0) == 0 ? json(K) : KeyAsNumber(K, Path, Min, Max), Path,
                  Min, Max);
  }

 private:
  json KeyAsNumber(const std::string &K, const std::string &Path, uint64_t Min, uint64_t Max) const {
    bool Ok = !K.empty() && K.size() <= 19;
    for (char C : K) Ok = Ok && std::isdigit(static_cast<unsigned char>(C)) != 0;
    if (!Ok) {
      Fail(Path, "malformed key \"" + K + "\": expected a decimal number or \"0x\" hex in " + RangeText(Min, Max));
    }
    return json(std::stoull(K));
  }

  static std::string RangeText(uint64_t Min, uint64_t Max) {
    std::ostringstream S;
    if (Max > 255 || Min > 15) {
      S << std::hex << std::uppercase << "0x" << Min << "..0x" << Max;
    } else {
      S << Min << ".." << Max;
    }
    return S.str();
  }

  std::string File_;
};

// One setting of a model's settings struct S: its key in the section and how
// its value is read (the path given is the field's, Section.key).
template <class S>
struct Field {
  const char *Key;
  void (*Read)(const BoardReader &R, const json &J, const std::string &Path, S &Out);
};

template <class T>
struct MemberOf;
template <class S, class V>
struct MemberOf<V S::*> {
  using Owner = S;
};
// The struct the first member of a chain belongs to.
template <auto First, auto...>
struct OwnerOf {
  using Type = typename MemberOf<decltype(First)>::Owner;
};

// The setting a chain of members names: Out.*First.*Rest...
template <auto First, auto... Rest, class S>
auto &At(S &Out) {
  if constexpr (sizeof...(Rest) == 0) {
    return Out.*First;
  } else {
    return At<Rest...>(Out.*First);
  }
}

// A setting that is true or false.
template <auto... Members>
void BoolField(const BoardReader &R, const json &J, const std::string &Path,
               typename OwnerOf<Members...>::Type &Out) {
  At<Members...>(Out) = R.Bool(J, Path);
}

// A setting that is an integer in [Min, Max].
template <uint64_t Min, uint64_t Max, auto... Members>
void NumberField(const BoardReader &R, const json &J, const std::string &Path,
                 typename OwnerOf<Members...>::Type &Out) {
  auto &Setting = At<Members...>(Out);
  Setting = std::remove_reference_t<decltype(Setting)>(R.Number(J, Path, Min, Max));
}

// A section that is an object of the settings in Fields: any other key is
// refused (the message lists the fields in table order), and the fields
// present are read in table order.
template <class S, size_t N>
void ReadFields(const BoardReader &R, const json &J, const std::string &Path, const Field<S> (&Fields)[N], S &Out) {
  std::vector<const char *> Keys;
  for (const Field<S> &F : Fields) Keys.push_back(F.Key);
  R.Object(J, Path, Keys);
  for (const Field<S> &F : Fields) {
    if (J.contains(F.Key)) F.Read(R, J[F.Key], Path + "." + F.Key, Out);
  }
}

// One section of a board file into the board; Path is the section's JSON path.
using SectionReader = void (*)(const BoardReader &R, const json &J, const std::string &Path, Board &B);

void ReadStraps(const BoardReader &R, const json &J, const std::string &Path, Board &B);
void ReadPads(const BoardReader &R, const json &J, const std::string &Path, Board &B);
void ReadChipset(const BoardReader &R, const json &J, const std::string &Path, Board &B);
void ReadConfigBlock(const BoardReader &R, const json &J, const std::string &Path, Board &B);
void ReadTokens(const BoardReader &R, const json &J, const std::string &Path, Board &B);
void ReadSmbus(const BoardReader &R, const json &J, const std::string &Path, Board &B);
void ReadBmc(const BoardReader &R, const json &J, const std::string &Path, Board &B);
void ReadPci(const BoardReader &R, const json &J, const std::string &Path, Board &B);
void ReadCmos(const BoardReader &R, const json &J, const std::string &Path, Board &B);
void ReadSmbios(const BoardReader &R, const json &J, const std::string &Path, Board &B);
void ReadServices(const BoardReader &R, const json &J, const std::string &Path, Board &B);
void ReadFailures(const BoardReader &R, const json &J, const std::string &Path, Board &B);
void ReadTimer(const BoardReader &R, const json &J, const std::string &Path, Board &B);

}  // namespace korvane
