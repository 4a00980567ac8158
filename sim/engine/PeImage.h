// A PE32 / PE32+ image as the image engine loads it: its sections laid out at
// a chosen base with the base relocations applied, and the public symbols of
// the linker map that lld-link writes next to it.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::engine {

struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PeSection {
  std::string Name;
  uint32_t Rva, VirtualSize, RawSize, RawOffset, Characteristics;
  bool Executable() const { return (Characteristics & 0x20000000u) != 0; }
  bool Writable() const { return (Characteristics & 0x80000000u) != 0; }
};

class PeImage {
 public:
  // Reads the file; throws ImageError naming the file and what is wrong.
  static PeImage Load(const std::string &Path);

  std::string Path;
  uint16_t Machine = 0;  // 0x14C IA-32, 0x8664 x86-64
  bool Pe32Plus = false;
  uint64_t PreferredBase = 0;
  uint32_t EntryRva = 0, SizeOfImage = 0, SizeOfHeaders = 0;
  std::vector<PeSection> Sections;
  std::vector<uint8_t> File;

  // The image as it sits in memory at Base: headers and sections in place,
  // relocations applied. Throws ImageError for a relocation type it does
  // not know or one that points outside the image.
  std::vector<uint8_t> Layout(uint64_t Base) const;
  // The base relocations Layout applies: the RVA each one adjusts and where
  // its entry sits in the file.
  struct Relocation {
    uint32_t Rva;
    unsigned Type;
    size_t FileOffset;
  };
  std::vector<Relocation> Relocations() const;

  // Symbols of the linker map (Path with .map for .efi), RVA to name.
  // Empty when there is no map.
  std::map<uint32_t, std::string> Symbols;
  std::string MapPath;  // the map looked for, "" for a name without .efi
  bool LoadMap(const std::string &MapPath);
  // Throws ImageError naming the image and its map when the map names no
  // Symbol (decorated or, with Prefix, starting so).
  uint32_t RequireSymbol(const std::string &Symbol, bool Prefix = false) const;
  // "Name+0x12" for the nearest symbol at or below Rva, or "" when none.
  std::string NearestSymbol(uint32_t Rva) const;
  // RVA of a public symbol (the map's name, decorated or not), or 0.
  uint32_t SymbolRva(const std::string &Name) const;

 private:
  struct Reloc {
    uint32_t Rva;
    unsigned Type;
    size_t FileOffset;
  };
  std::vector<Reloc> Relocs_;
};

}  // namespace sim::engine
