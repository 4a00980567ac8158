// Checks a built firmware image: machine, subsystem, entry point symbol, no
// import table, relocations present, and (for an image that executes in place)
// no writable section. Prints the image's section sizes. --application checks
// a UEFI application (the OVMF test rig) instead of a boot-service driver.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Holds the whole file; U32 and U16 read little-endian and give 0 for any read that would run past
// the end, so a short or damaged header turns into zeros that fail the checks below.
struct Image {
  std::vector<uint8_t> Bytes;
  uint32_t U32(size_t At) const {
    return At + 4 <= Bytes.size() ? Bytes[At] | Bytes[At + 1] << 8 | Bytes[At + 2] << 16 | uint32_t(Bytes[At + 3]) << 24 : 0;
  }
  uint16_t U16(size_t At) const { return At + 2 <= Bytes.size() ? uint16_t(Bytes[At] | Bytes[At + 1] << 8) : 0; }
};

constexpr uint16_t MACHINE_I386 = 0x14C;
constexpr uint16_t MACHINE_X64 = 0x8664;
constexpr uint16_t SUBSYSTEM_EFI_APPLICATION = 10;
constexpr uint16_t SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
constexpr uint32_t SCN_MEM_WRITE = 0x80000000;
constexpr int DIR_IMPORT = 1;
constexpr int DIR_BASERELOC = 5;

// Counts failed checks; main's exit status is 1 when it is nonzero.
int Failures = 0;
void Check(bool Ok, const std::string &What) {
  std::printf("%s %s\n", Ok ? "ok  " : "FAIL", What.c_str());
  if (!Ok) {
    Failures++;
  }
}

// The entry symbol's address as the linker's map file gives it, or 0.
uint32_t MapSymbolRva(const std::string &MapPath, const std::string &Symbol, uint32_t ImageBase) {
  // Every whitespace-separated word of every line is compared, the underscore-prefixed form
  // included, and the next word is read as hex and made relative to ImageBase. With base
  // 0x10000000 and column "10001234" the result is 0x1234. The first match at or above the base
  // wins; 0 means not found, which the entry check counts as a failure.
  std::ifstream Map(MapPath);
  std::string Line;
  while (std::getline(Map, Line)) {
    std::istringstream Words(Line);
    std::vector<std::string> W{std::istream_iterator<std::string>(Words), std::istream_iterator<std::string>()};
    for (size_t I = 0; I < W.size(); I++) {
      if ((W[I] == Symbol || W[I] == "_" + Symbol) && I + 1 < W.size()) {
        // "Section:Offset  Symbol  Rva+Base  Object": the column after the
        // symbol is its virtual address.
        unsigned long long Va = std::strtoull(W[I + 1].c_str(), nullptr, 16);
        if (Va >= ImageBase) {
          return uint32_t(Va - ImageBase);
        }
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string Machine, Entry, MapPath, Path;
  bool NoWritable = false;
  bool Application = false;
  for (int I = 1; I < argc; I++) {
    std::string A = argv[I];
    if (A == "--machine" && I + 1 < argc) Machine = argv[++I];
    else if (A == "--entry" && I + 1 < argc) Entry = argv[++I];
    else if (A == "--map" && I + 1 < argc) MapPath = argv[++I];
    else if (A == "--no-writable") NoWritable = true;
    else if (A == "--application") Application = true;
    else Path = A;
  }
  // Exit status 2 for bad usage, 1 for an unreadable image or any failed check, 0 otherwise. An
  // empty --entry is accepted; the entry is compared only when --map is given.
  if (Path.empty() || (Machine != "i386" && Machine != "x64")) {
    std::fprintf(stderr, "usage: korvane-pecheck --machine i386|x64 --entry SYMBOL [--map FILE] [--no-writable] [--application] IMAGE\n");
    return 2;
  }
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    std::fprintf(stderr, "%s: cannot open the image\n", Path.c_str());
    return 1;
  }
  Image Pe{std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {})};
  std::printf("%s (%zu bytes)\n", Path.c_str(), Pe.Bytes.size());

  Check(Pe.U16(0) == 0x5A4D, "DOS header");
  // The dword at 0x3C locates the PE signature. The COFF header follows its 4 bytes (machine +4,
  // section count +6, optional header size +20), and the optional header follows at +24.
  uint32_t PeAt = Pe.U32(0x3C);
  Check(Pe.U32(PeAt) == 0x00004550, "PE signature");
  uint16_t MachineType = Pe.U16(PeAt + 4);
  uint16_t Sections = Pe.U16(PeAt + 6);
  uint16_t OptSize = Pe.U16(PeAt + 20);
  size_t Opt = PeAt + 24;
  uint16_t Magic = Pe.U16(Opt);
  // 0x20B marks PE32+, whose later optional-header fields sit at different offsets than PE32's.
  bool Plus = Magic == 0x20B;

  char Buf[160];
  uint16_t WantMachine = Machine == "i386" ? MACHINE_I386 : MACHINE_X64;
  std::snprintf(Buf, sizeof Buf, "machine 0x%X (want 0x%X)", MachineType, WantMachine);
  Check(MachineType == WantMachine, Buf);
  std::snprintf(Buf, sizeof Buf, "optional header magic 0x%X (%s)", Magic, Plus ? "PE32+" : "PE32");
  Check(Magic == (Machine == "i386" ? 0x10B : 0x20B), Buf);
  // The subsystem field is at offset 68 in both PE32 and PE32+.
  uint16_t Subsystem = Pe.U16(Opt + 68);
  std::snprintf(Buf, sizeof Buf, "subsystem %u (%s)", Subsystem, Application ? "EFI application" : "EFI boot-service driver");
  Check(Subsystem == (Application ? SUBSYSTEM_EFI_APPLICATION : SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER), Buf);

  uint32_t EntryRva = Pe.U32(Opt + 16);
  // PE32+ keeps an 8-byte ImageBase at 24, of which only the low dword is read; PE32 keeps a
  // 4-byte one at 28, after BaseOfData.
  uint32_t ImageBase = Plus ? Pe.U32(Opt + 24) : Pe.U32(Opt + 28);
  if (!MapPath.empty()) {
    uint32_t SymbolRva = MapSymbolRva(MapPath, Entry, ImageBase);
    std::snprintf(Buf, sizeof Buf, "entry point RVA 0x%X is %s (map: 0x%X)", EntryRva, Entry.c_str(), SymbolRva);
    Check(SymbolRva != 0 && SymbolRva == EntryRva, Buf);
  }

  // The directory count precedes the directories, which are 8 bytes each with the size at +4. An
  // index at or past the count reads as size 0, so an image declaring fewer than six directories
  // fails the relocation check.
  size_t Dirs = Opt + (Plus ? 112 : 96);
  uint32_t DirCount = Pe.U32(Opt + (Plus ? 108 : 92));
  auto DirSize = [&](int Index) { return uint32_t(Index) < DirCount ? Pe.U32(Dirs + 8 * Index + 4) : 0u; };
  Check(DirSize(DIR_IMPORT) == 0, "no import table");
  std::snprintf(Buf, sizeof Buf, "base relocations present (%u bytes)", DirSize(DIR_BASERELOC));
  Check(DirSize(DIR_BASERELOC) != 0, Buf);

  // Section headers start where the COFF header's optional-header size ends and are 40 bytes each.
  // Names fill 8 bytes without a terminator, hence the ninth zero byte.
  size_t Sec = Opt + OptSize;
  bool AnyWritable = false;
  std::printf("sections:\n");
  for (uint16_t I = 0; I < Sections; I++, Sec += 40) {
    char Name[9] = {};
    std::memcpy(Name, &Pe.Bytes[Sec], 8);
    uint32_t VirtualSize = Pe.U32(Sec + 8);
    uint32_t RawSize = Pe.U32(Sec + 16);
    uint32_t Flags = Pe.U32(Sec + 36);
    bool Writable = (Flags & SCN_MEM_WRITE) != 0;
    AnyWritable |= Writable;
    std::printf("  %-8s %7u bytes (file %7u)%s\n", Name, VirtualSize, RawSize, Writable ? "  writable" : "");
  }
  // Writable sections are always listed, but they only fail the run with --no-writable.
  if (NoWritable) {
    Check(!AnyWritable, "no writable section (executes in place)");
  }
  return Failures == 0 ? 0 : 1;
}
