/*
 * Replays the firmware's walk over the captured VPD bytes to find where and why the walk stopped
 * and which address entries it copied. The Byte accessor reads an uncaptured address as 0. Any
 * address at or past the VPD limit also reads as 0 and sets a sticky Past flag. The walk probes
 * each resource's last byte before using it, so a resource that overruns the address space ends
 * the walk as PastAddressSpace. Entries land in VPD_AREA_ENTRIES slots of VPD_ENTRY_SIZE zero
 * bytes, so an uncopied slot stays all zeros.
 */
#include "report/VpdWalk.h"

#include "IndustryStandard/Pci.h"

namespace korvane {

namespace {

constexpr uint32_t VPD_LIMIT = PCI_VPD_ADDRESS_LIMIT;
constexpr uint8_t VPD_TAG_IDENTIFIER = 0x82, VPD_TAG_READ_ONLY = 0x90, VPD_TAG_READ_WRITE = 0x91,
                  VPD_TAG_END = 0x78;

}  // namespace

VpdWalk WalkVpd(const std::map<uint16_t, uint8_t> &Bytes) {
  VpdWalk W;
  W.Entries.assign(VPD_AREA_ENTRIES, std::string(VPD_ENTRY_SIZE, '\0'));
  W.EntryLengths.assign(VPD_AREA_ENTRIES, 0);
  bool Past = false;
  // Once Past is set it is never cleared, and the walk checks it only after a probe.
  auto Byte = [&](uint32_t At) -> uint8_t {
    if (At >= VPD_LIMIT) {
      Past = true;
      return 0;
    }
    auto It = Bytes.find(uint16_t(At));
    return It == Bytes.end() ? 0 : It->second;
  };
  // A little-endian 16-bit length: the low byte comes first.
  auto Word = [&](uint32_t At) { return uint32_t(Byte(At) | (Byte(At + 1) << 8)); };
  if (Byte(0) != VPD_TAG_IDENTIFIER) {
    W.End = VpdWalk::FirstTagNotIdentifier;
    W.Tag = Byte(0);
    return W;
  }
  // The identifier string is a tag byte, a two-byte length and its data, so the next resource
  // starts at 3 + length. A length of 0x10 puts it at 0x13.
  uint32_t Position = 3 + Word(1);
  unsigned EntryCount = 0;
  // Guard caps the number of resources walked at the size of the address space.
  for (uint32_t Guard = 0; Guard < VPD_LIMIT; Guard++) {
    uint8_t Tag = Byte(Position);
    // The end tag is read with no length field.
    uint32_t Length = Tag == VPD_TAG_END ? 0 : Word(Position + 1);
    // A resource that runs past the VPD address space ends the walk there.
    auto StopPast = [&]() {
      W.End = VpdWalk::PastAddressSpace;
      W.TagAt = Position;
      W.Tag = Tag;
      W.Length = Length;
      return W;
    };
    // An unexpected tag is reported only while no byte has run past the limit. Otherwise the
    // overrun is what gets reported.
    if (!Past && Tag != VPD_TAG_END && Tag != VPD_TAG_READ_ONLY && Tag != VPD_TAG_READ_WRITE) {
      W.End = VpdWalk::TagNotResource;
      W.TagAt = Position;
      W.Tag = Tag;
      return W;
    }
    // Position + 2 + Length is the resource's last data byte: the tag, two length bytes, then
    // Length bytes of data. Probing it sets Past if the resource overruns.
    if (!Past && Length != 0) Byte(Position + 2 + Length);
    if (Past) return StopPast();
    // The end tag and a zero-length resource both end the walk as Ended.
    if (Tag == VPD_TAG_END || Length == 0) break;
    if (Tag == VPD_TAG_READ_ONLY) {
      bool HaveV2 = false;
      uint32_t V2 = 0;
      // The scan starts at the resource's own tag and length bytes. A later "VA" overwrites an
      // earlier one, so the last one wins. The count character sits at I + 3, after the two
      // keyword bytes and the field's length byte.
      for (uint32_t I = 0; I + 1 < Length; I++) {
        uint8_t First = Byte(Position + I), Second = Byte(Position + I + 1);
        if (First == 'V' && Second == 'A') {
          W.HaveCount = true;
          W.CountByte = Byte(Position + I + 3);
          // The subtraction wraps in eight bits: '/' gives 255, which the cap on Count then limits
          // to VPD_AREA_ENTRIES.
          EntryCount = uint8_t(W.CountByte - '0');
        } else if (First == 'V' && Second == '2') {
          V2 = Position + I;
          HaveV2 = true;
        }
      }
      if (!HaveV2) break;
      W.HaveV2 = true;
      W.Announced = EntryCount;
      W.Count = EntryCount < VPD_AREA_ENTRIES ? EntryCount : VPD_AREA_ENTRIES;
      uint32_t At = V2;
      // Each field is two keyword bytes, a length byte and its data, so the next field starts 3 +
      // FieldLength bytes on.
      for (unsigned K = 0; K < W.Count; K++) {
        uint32_t FieldLength = Byte(At + 2);
        // EntryLengths keeps the field's full length, even when only the first VPD_ENTRY_SIZE
        // characters are copied.
        W.EntryLengths[K] = FieldLength;
        Byte(At + 2 + FieldLength);
        // A field shorter than twelve characters leaves the rest of its slot zero-filled.
        for (uint32_t I = 0; I < FieldLength && I < VPD_ENTRY_SIZE; I++) W.Entries[K][I] = char(Byte(At + 3 + I));
        At += 3 + FieldLength;
      }
      // A field that overruns the address space is reported only after every field has been
      // copied.
      if (Past) return StopPast();
    }
    Position += 3 + Length;
  }
  return W;
}

}  // namespace korvane
