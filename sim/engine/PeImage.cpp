/*
 * Reads a PE32 or PE32+ file, checks its headers and section table, and gathers its base
 * relocations by laying the sections out flat and walking the relocation directory; then, for a
 * path ending in .efi, reads the linker map beside it into Symbols (RVA to name). Load fills every
 * field the other methods use: Layout builds the image memory relocated to a chosen base,
 * Relocations lists the entries that patch memory, and the symbol lookups search Symbols. Every
 * failure is an ImageError whose text begins with the image path.
 */
#include "PeImage.h"

#include "RegularFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

namespace sim::engine {

namespace {

// The shipped images are a few KiB; their linker maps a few hundred.
constexpr size_t IMAGE_FILE_MAX_SIZE = 16u << 20, MAP_FILE_MAX_SIZE = 16u << 20;

constexpr unsigned REL_ABSOLUTE = 0, REL_HIGHLOW = 3, REL_DIR64 = 10;
constexpr unsigned DIRECTORY_BASERELOC = 5;

// Bounds-checked reads: any read past the end throws "truncated", which Load's handler prefixes
// with the path and the expected format.
uint32_t Rd32(const std::vector<uint8_t> &B, size_t O) {
  if (O + 4 > B.size()) throw ImageError("truncated");
  uint32_t V;
  std::memcpy(&V, &B[O], 4);
  return V;
}
uint16_t Rd16(const std::vector<uint8_t> &B, size_t O) {
  if (O + 2 > B.size()) throw ImageError("truncated");
  uint16_t V;
  std::memcpy(&V, &B[O], 2);
  return V;
}
uint64_t Rd64(const std::vector<uint8_t> &B, size_t O) {
  if (O + 8 > B.size()) throw ImageError("truncated");
  uint64_t V;
  std::memcpy(&V, &B[O], 8);
  return V;
}

}  // namespace

PeImage PeImage::Load(const std::string &Path) {
  PeImage I;
  I.Path = Path;
  std::string Bytes;
  switch (ReadRegularFile(Path, IMAGE_FILE_MAX_SIZE, Bytes)) {
    case FileProblem::NONE:
      break;
    case FileProblem::NOT_REGULAR:
      throw ImageError(Path + ": is not a regular file: expected a PE image file");
    case FileProblem::TOO_LARGE:
      throw ImageError(Path + ": is larger than " + SizeText(IMAGE_FILE_MAX_SIZE) + ": expected a PE image file of at most " +
                       std::to_string(IMAGE_FILE_MAX_SIZE) + " bytes");
    case FileProblem::CANNOT_OPEN:
    case FileProblem::READ_FAILED:
      throw ImageError(Path + ": cannot be read: expected a PE image file");
  }
  I.File.assign(Bytes.begin(), Bytes.end());
  try {
    const auto &B = I.File;
    // 0x40 bytes is the DOS header, whose word at 0x3C gives the offset of the PE signature.
    if (B.size() < 0x40 || B[0] != 'M' || B[1] != 'Z') throw ImageError("no MZ header");
    uint32_t Pe = Rd32(B, 0x3C);
    if (Rd32(B, Pe) != 0x00004550) throw ImageError("no PE signature");
    size_t Coff = Pe + 4;
    I.Machine = Rd16(B, Coff);
    unsigned NumSections = Rd16(B, Coff + 2);
    unsigned OptSize = Rd16(B, Coff + 16);
    size_t Opt = Coff + 20;
    uint16_t Magic = Rd16(B, Opt);
    // 0x10B is PE32 and 0x20B is PE32+, which changes the offsets read below.
    if (Magic != 0x10B && Magic != 0x20B) throw ImageError("unknown optional header magic");
    I.Pe32Plus = Magic == 0x20B;
    I.EntryRva = Rd32(B, Opt + 16);
    // PE32+ keeps a 64-bit ImageBase at offset 24; PE32 has BaseOfData there and a 32-bit
    // ImageBase at 28.
    I.PreferredBase = I.Pe32Plus ? Rd64(B, Opt + 24) : Rd32(B, Opt + 28);
    I.SizeOfImage = Rd32(B, Opt + 56);
    I.SizeOfHeaders = Rd32(B, Opt + 60);
    // The image is laid out in memory at its full size: a header claiming
    // gigabytes is refused before anything is allocated for it.
    if (I.SizeOfImage > IMAGE_FILE_MAX_SIZE) throw ImageError("SizeOfImage beyond " + SizeText(IMAGE_FILE_MAX_SIZE));
    size_t Dirs = Opt + (I.Pe32Plus ? 112 : 96);
    // NumberOfRvaAndSizes sits just before the data directories, which start at 96 or 112; with
    // five or fewer entries there is no relocation directory and RelocSize stays 0.
    unsigned NumDirs = Rd32(B, Opt + (I.Pe32Plus ? 108 : 92));
    uint32_t RelocRva = 0, RelocSize = 0;
    if (NumDirs > DIRECTORY_BASERELOC) {
      RelocRva = Rd32(B, Dirs + 8 * DIRECTORY_BASERELOC);
      RelocSize = Rd32(B, Dirs + 8 * DIRECTORY_BASERELOC + 4);
    }
    size_t Sec = Opt + OptSize;
    for (unsigned S = 0; S < NumSections; S++, Sec += 40) {
      PeSection P;
      char Name[9] = {};
      // Each section header is 40 bytes, with an 8-byte name that is not always terminated, hence
      // the 9-byte buffer.
      if (Sec + 40 > B.size()) throw ImageError("truncated section table");
      std::memcpy(Name, &B[Sec], 8);
      P.Name = Name;
      P.VirtualSize = Rd32(B, Sec + 8);
      P.Rva = Rd32(B, Sec + 12);
      P.RawSize = Rd32(B, Sec + 16);
      P.RawOffset = Rd32(B, Sec + 20);
      P.Characteristics = Rd32(B, Sec + 36);
      if (uint64_t(P.RawOffset) + P.RawSize > B.size()) throw ImageError("section " + P.Name + " beyond the file");
      // Up to 0xFFF bytes past SizeOfImage are tolerated: with SizeOfImage 0x3000, a section at
      // 0x2000 with VirtualSize 0x1800 ends at 0x3800 and passes.
      if (uint64_t(P.Rva) + std::max(P.VirtualSize, P.RawSize) > I.SizeOfImage + 0xFFFull) {
        throw ImageError("section " + P.Name + " beyond SizeOfImage");
      }
      I.Sections.push_back(P);
    }
    // Base relocations, read through the section that holds them.
    std::vector<uint8_t> Flat(I.SizeOfImage, 0);
    for (const PeSection &P : I.Sections) {
      // Raw bytes are copied up to VirtualSize (or all of them when VirtualSize is 0), clamped to
      // the flat image.
      size_t N = std::min<size_t>(P.RawSize, P.VirtualSize ? P.VirtualSize : P.RawSize);
      if (P.Rva + N > Flat.size()) N = Flat.size() > P.Rva ? Flat.size() - P.Rva : 0;
      std::memcpy(Flat.data() + P.Rva, B.data() + P.RawOffset, N);
    }
    // Each block has an 8-byte header (page RVA, block size), then 16-bit entries whose top 4 bits
    // are the type and low 12 bits the page offset: page 0x1000 with entry 0xA008 gives type 10
    // (DIR64) at RVA 0x1008.
    for (uint32_t At = RelocRva; RelocSize != 0 && At + 8 <= RelocRva + RelocSize;) {
      uint32_t Page = Rd32(Flat, At), Size = Rd32(Flat, At + 4);
      if (Size < 8 || At + Size > RelocRva + RelocSize) throw ImageError("malformed relocation block");
      for (uint32_t E = At + 8; E + 2 <= At + Size; E += 2) {
        uint16_t Entry = Rd16(Flat, E);
        size_t FileOffset = 0;
        for (const PeSection &P : I.Sections) {
          // FileOffset records where the entry itself lies in the file, taken from the last
          // section whose raw data covers it, or 0.
          if (E >= P.Rva && E + 2 <= P.Rva + P.RawSize) FileOffset = P.RawOffset + (E - P.Rva);
        }
        I.Relocs_.push_back({Page + (Entry & 0xFFFu), unsigned(Entry >> 12), FileOffset});
      }
      At += Size;
    }
  } catch (const ImageError &E) {
    // Messages that already begin with the path are passed on unchanged; the others get the path
    // and the expected format.
    if (std::string(E.what()).rfind(Path, 0) == 0) throw;
    throw ImageError(Path + ": " + E.what() + ": expected a PE32 or PE32+ image");
  }
  std::string MapPath = Path;
  // A missing or unreadable map is not an error here; it leaves Symbols empty, and RequireSymbol
  // reports it.
  if (MapPath.size() > 4 && MapPath.compare(MapPath.size() - 4, 4, ".efi") == 0) {
    MapPath.replace(MapPath.size() - 4, 4, ".map");
    I.MapPath = MapPath;
    I.LoadMap(MapPath);
  }
  return I;
}

std::vector<uint8_t> PeImage::Layout(uint64_t Base) const {
  // The size is rounded up to whole 4 KiB pages: a SizeOfImage of 0x2345 gives 0x3000 bytes.
  std::vector<uint8_t> Mem((SizeOfImage + 0xFFFu) & ~0xFFFu, 0);
  std::memcpy(Mem.data(), File.data(), std::min<size_t>(SizeOfHeaders, std::min(File.size(), Mem.size())));
  for (const PeSection &P : Sections) {
    size_t N = P.VirtualSize != 0 ? std::min(P.RawSize, P.VirtualSize) : P.RawSize;
    if (P.Rva + N > Mem.size()) throw ImageError(Path + ": section " + P.Name + " beyond the image");
    std::memcpy(Mem.data() + P.Rva, File.data() + P.RawOffset, N);
  }
  // Delta wraps as unsigned and 32-bit sites are truncated, so moving down works: preferred base
  // 0x400000 and Base 0xFFE00000 turn a HIGHLOW value of 0x401000 into 0xFFE01000.
  uint64_t Delta = Base - PreferredBase;
  for (const Reloc &R : Relocs_) {
    // ABSOLUTE entries only pad a block; any type other than HIGHLOW or DIR64 stops the layout.
    if (R.Type == REL_ABSOLUTE) continue;
    unsigned Width = R.Type == REL_HIGHLOW ? 4 : R.Type == REL_DIR64 ? 8 : 0;
    if (Width == 0) {
      char Buf[96];
      std::snprintf(Buf, sizeof Buf, ": relocation type %u at RVA 0x%X: expected HIGHLOW or DIR64", R.Type, R.Rva);
      throw ImageError(Path + Buf);
    }
    if (uint64_t(R.Rva) + Width > Mem.size()) throw ImageError(Path + ": relocation outside the image");
    if (Width == 4) {
      uint32_t V;
      std::memcpy(&V, &Mem[R.Rva], 4);
      V = uint32_t(V + Delta);
      std::memcpy(&Mem[R.Rva], &V, 4);
    } else {
      uint64_t V;
      std::memcpy(&V, &Mem[R.Rva], 8);
      V += Delta;
      std::memcpy(&Mem[R.Rva], &V, 8);
    }
  }
  return Mem;
}

std::vector<PeImage::Relocation> PeImage::Relocations() const {
  std::vector<Relocation> Out;
  for (const Reloc &R : Relocs_) {
    if (R.Type != REL_ABSOLUTE) Out.push_back({R.Rva, R.Type, R.FileOffset});
  }
  return Out;
}

bool PeImage::LoadMap(const std::string &MapPath) {
  std::string Text;
  if (ReadRegularFile(MapPath, MAP_FILE_MAX_SIZE, Text) != FileProblem::NONE) return false;
  std::istringstream F(Text);
  std::string Line;
  // Without a "Preferred load address" line, addresses are taken relative to the image's own base.
  uint64_t MapBase = PreferredBase;
  while (std::getline(F, Line)) {
    auto At = Line.find("Preferred load address is ");
    if (At != std::string::npos) {
      // A map whose base is not hex keeps the image's own base.
      std::string Base = Line.substr(At + 26);
      char *End = nullptr;
      unsigned long long V = std::strtoull(Base.c_str(), &End, 16);
      if (End != Base.c_str()) MapBase = V;
      continue;
    }
    // " 0001:00000000       Name                 0000000000400220     Obj"
    std::istringstream S(Line);
    std::string SecOff, Name, Va;
    if (!(S >> SecOff >> Name >> Va)) continue;
    // Keeps only symbol lines: a 13-character section:offset field such as "0001:00000000" and a
    // hex address of at least 8 digits.
    if (SecOff.size() != 13 || SecOff[4] != ':' || Va.size() < 8 ||
        Va.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      continue;
    }
    uint64_t V = std::stoull(Va, nullptr, 16);
    // Addresses below the base cannot be RVAs and are dropped; a later name at the same RVA
    // replaces an earlier one.
    if (V < MapBase) continue;
    Symbols[uint32_t(V - MapBase)] = Name;
  }
  return !Symbols.empty();
}

std::string PeImage::NearestSymbol(uint32_t Rva) const {
  // The greatest symbol at or below Rva names the address: "Foo" at 0x220 gives "Foo+0x10" for
  // 0x230, and an Rva below every symbol gives an empty string.
  auto It = Symbols.upper_bound(Rva);
  if (It == Symbols.begin()) return "";
  --It;
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "+0x%X", Rva - It->first);
  return It->second + Buf;
}

uint32_t PeImage::RequireSymbol(const std::string &Symbol, bool Prefix) const {
  // SymbolRva returns 0 for no match, so only a nonzero RVA counts as found; a prefix match then
  // takes the lowest RVA.
  if (uint32_t Rva = SymbolRva(Symbol)) return Rva;
  for (const auto &S : Symbols) {
    if (Prefix && S.second.rfind(Symbol, 0) == 0) return S.first;
  }
  std::string Name = Prefix ? "no symbol starting " + Symbol : "no " + Symbol;
  // The message separates an image with no .map path, a map that is missing or yielded no symbols,
  // and a map that lacks the name.
  if (MapPath.empty()) throw ImageError(Path + ": no linker map: expected an image named .efi with its .map beside it");
  if (Symbols.empty()) {
    throw ImageError(Path + ": no linker map at " + MapPath + ": expected the .map the build writes beside the image");
  }
  throw ImageError(Path + ": its linker map " + MapPath + " names " + Name +
                   ": expected the .map the build writes beside the image");
}

uint32_t PeImage::SymbolRva(const std::string &Name) const {
  for (const auto &S : Symbols) {
    // Also accepts the underscore-prefixed form C names take in 32-bit maps; the lowest-RVA match
    // wins.
    if (S.second == Name || S.second == "_" + Name) return S.first;
  }
  return 0;
}

}  // namespace sim::engine
