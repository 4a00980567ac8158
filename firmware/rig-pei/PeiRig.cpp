// Entry of the pre-memory rig and the run after the module's entry.
//
// OVMF's PEI core dispatches the rig in place before memory, right after the
// configuration token PEIM and before KorvanePeiDriver (both are named in the
// volume's a priori file). The rig's entry sets the platform up for the
// scenario: the PCI Express configuration window on, its token service in
// front of the firmware's, the SMBus2 and IPMI transport PPIs installed, the
// card EEPROM bytes written into q35's EEPROMs, a hash of the module's image
// in place. It then waits for BoardHooksPei with a dispatch notification,
// which the core runs when the module's entry has returned. There the rig
// calls the filled slots, prints what each did, gives the firmware's token
// service and every register it changed back, and ends QEMU.
//
// Scenario lines (numbers in hexadecimal):
//   name NAME
//   image GUID            the module's file name in the volume, as 16 file bytes
//   deadloop START END    image offsets of CpuDeadLoop
//   token N VALUE         a token of the rig's service
//   slots S...            the slots to call, in order
//   notoken SLOT          the token service is gone before SLOT is called
//   smbus 0|1             install the SMBus2 PPI
//   ipmi none|script|kcs  no IPMI transport, scripted answers, or QEMU's BMC
//   answer STATUS BYTES   the next scripted answer ("-" for no data bytes)
//   eeprom ADDR BYTES     written into the EEPROM at 7-bit ADDR first
//   block SIZE            size of the configuration block (0xFF filled)
//   set OFFSET BYTE       a configuration block byte the platform set
//   continue              let the firmware's boot go on after the last step
#include "RigPei.h"

using namespace rig;

namespace {

constexpr EFI_GUID TokenPpiGuid = KORVANE_TOKEN_PPI_GUID;
constexpr EFI_GUID HooksGuid = BOARD_HOOKS_PEI_GUID;
// The rig's own name for the token service while it is hidden.
constexpr EFI_GUID HiddenTokenGuid = {0x3F0C7A1E, 0x52B4, 0x4E8D, {0x9C, 0x61, 0x0A, 0x7B, 0x2D, 0x44, 0xE5, 0x19}};
constexpr UINT8 SECTION_PE32 = 0x10;
constexpr UINTN SCENARIO_CAPACITY = 4096;
constexpr UINT32 ECAM = 0xB0000000;
constexpr UINT32 MCH_PCIEXBAR = 0x60;
constexpr UINT32 DISK_DEV = 31, DISK_FN = 2;

// The volume services the module never calls (its headers keep them opaque):
// the volume by instance, a file by name, a section's data by type.
typedef EFI_STATUS(EFIAPI *FIND_NEXT_VOLUME)(const EFI_PEI_SERVICES **, UINTN, VOID **);
typedef EFI_STATUS(EFIAPI *FIND_FILE_BY_NAME)(const EFI_GUID *, VOID *, VOID **);
typedef EFI_STATUS(EFIAPI *FIND_SECTION_DATA)(const EFI_PEI_SERVICES **, UINTN, VOID *, VOID **);

// ---- Scenario text ------------------------------------------------------------------

struct Cursor {
  const char *P;
  const char *End;
  bool AtLineEnd() const { return P >= End || *P == '\n'; }
  VOID Spaces() {
    while (P < End && (*P == ' ' || *P == '\r' || *P == '\t')) P++;
  }
  bool Word(char *Out, UINTN Capacity) {
    Spaces();
    UINTN N = 0;
    while (P < End && *P != ' ' && *P != '\n' && *P != '\r' && *P != '\t') {
      if (N + 1 >= Capacity) return false;
      Out[N++] = *P++;
    }
    Out[N] = 0;
    return N > 0;
  }
  bool Number(UINT64 &V) {
    char W[20];
    if (!Word(W, sizeof(W))) return false;
    V = 0;
    for (const char *C = W; *C; C++) {
      UINT64 D;
      if (*C >= '0' && *C <= '9') D = UINT64(*C - '0');
      else if (*C >= 'a' && *C <= 'f') D = UINT64(*C - 'a' + 10);
      else if (*C >= 'A' && *C <= 'F') D = UINT64(*C - 'A' + 10);
      else return false;
      V = V << 4 | D;
    }
    return true;
  }
  // Hex pairs written together ("56554E2D"), or "-" for none.
  bool HexBytes(UINT8 *Out, UINTN Capacity, UINTN &Count) {
    Spaces();
    Count = 0;
    if (P < End && *P == '-') {
      P++;
      return true;
    }
    while (P + 1 < End && *P != '\n' && *P != ' ' && *P != '\r') {
      UINT8 B = 0;
      for (int I = 0; I < 2; I++, P++) {
        char C = *P;
        B = static_cast<UINT8>(B << 4);
        if (C >= '0' && C <= '9') B |= UINT8(C - '0');
        else if (C >= 'a' && C <= 'f') B |= UINT8(C - 'a' + 10);
        else if (C >= 'A' && C <= 'F') B |= UINT8(C - 'A' + 10);
        else return false;
      }
      if (Count >= Capacity) return false;
      Out[Count++] = B;
    }
    return Count > 0;
  }
  VOID NextLine() {
    while (P < End && *P != '\n') P++;
    if (P < End) P++;
  }
};

bool Is(const char *A, const char *B) {
  for (; *A != 0 || *B != 0; A++, B++) {
    if (*A != *B) return false;
  }
  return true;
}

VOID RigError(const char *What, const char *Detail) {
  {
    Line L("rig-error");
    L.Str("what", What);
    L.Str("detail", Detail);
  }
  ExitQemu(EXIT_RIG_ERROR);
}

// ---- Steps --------------------------------------------------------------------------

VOID PrintTokenRecords(Line &L, RigState *S) {
  L.Key("token_reads");
  Line::Raw("[");
  for (UINTN I = 0; I < S->ReadCount; I++) {
    if (I) Line::Raw(",");
    Line::RawDec(S->Reads[I]);
  }
  Line::Raw("]");
  L.Key("token_writes");
  Line::Raw("[");
  for (UINTN I = 0; I < S->WriteCount; I++) {
    Line::Raw(I ? ",[" : "[");
    Line::RawDec(S->Writes[I].Token);
    Line::Raw(",");
    Line::RawDec(S->Writes[I].Width);
    Line::Raw(",\"");
    Line::RawHex(S->Writes[I].Value);
    Line::Raw("\"]");
  }
  Line::Raw("]");
  L.Dec("token_other_calls", S->UnknownTokenCalls);
}

VOID PrintBusRecords(Line &L, RigState *S) {
  L.Key("eeprom_reads");
  Line::Raw("[");
  bool First = true;
  for (UINTN A = 0; A < 8; A++) {
    const EepromScan &E = S->Eeprom[A];
    if (E.GoodReads == 0 && E.FailedAt < 0) continue;
    Line::Raw(First ? "[" : ",[");
    First = false;
    Line::RawDec(0x50 + A);
    Line::Raw(",");
    Line::RawDec(E.GoodReads);
    Line::Raw(",");
    if (E.FailedAt < 0) Line::Raw("-1");
    else Line::RawDec(UINT32(E.FailedAt));
    Line::Raw("]");
  }
  Line::Raw("]");
  L.Key("smbus_writes");
  Line::Raw("[");
  for (UINTN I = 0; I < S->MuxCount; I++) {
    Line::Raw(I ? ",[" : "[");
    Line::RawDec(S->Mux[I].Address);
    Line::Raw(",");
    Line::RawDec(S->Mux[I].Data);
    Line::Raw(",\"");
    Line::RawHex(S->Mux[I].Status);
    Line::Raw("\"]");
  }
  Line::Raw("]");
  L.Dec("smbus_other", S->OtherSmbus);
  L.Key("bmc_requests");
  Line::Raw("[");
  for (UINTN I = 0; I < S->BmcCount; I++) {
    const BmcRequest &R = S->Bmc[I];
    Line::Raw(I ? ",[" : "[");
    Line::RawDec(R.NetFn);
    Line::Raw(",");
    Line::RawDec(R.Command);
    Line::Raw(",\"");
    static const char Digits[] = "0123456789ABCDEF";
    for (UINTN B = 0; B < R.Length && B < sizeof(R.Data); B++) {
      char Pair[4] = {B ? ' ' : '\0', Digits[R.Data[B] >> 4], Digits[R.Data[B] & 15], 0};
      Line::Raw(B ? Pair : Pair + 1);
    }
    Line::Raw("\",\"");
    Line::RawHex(R.Status);
    Line::Raw("\",");
    Line::RawDec(R.Completion);
    Line::Raw("]");
  }
  Line::Raw("]");
}

UINT8 InitialBlockByte(RigState *S, UINT32 Offset) {
  UINT8 V = 0xFF;
  for (UINTN I = 0; I < S->PresetCount; I++) {
    if (S->Presets[I].Offset == Offset) V = S->Presets[I].Value;
  }
  return V;
}

VOID FillBlock(RigState *S) {
  for (UINT32 I = 0; I < S->BlockSize; I++) S->Block[I] = InitialBlockByte(S, I);
}

VOID PrintBlockChanges(Line &L, RigState *S) {
  L.Key("block_changes");
  Line::Raw("[");
  bool First = true;
  for (UINT32 I = 0; I < S->BlockSize; I++) {
    UINT8 Old = InitialBlockByte(S, I);
    if (S->Block[I] == Old) continue;
    Line::Raw(First ? "[" : ",[");
    First = false;
    Line::RawDec(I);
    Line::Raw(",");
    Line::RawDec(Old);
    Line::Raw(",");
    Line::RawDec(S->Block[I]);
    Line::Raw("]");
  }
  Line::Raw("]");
}

VOID CallSlot(RigState *S, const BOARD_HOOKS_PEI *Hooks, UINT8 Slot) {
  const EFI_PEI_SERVICES **PeiServices = S->PeiServices;
  if (S->HideTokensBeforeSlot == Slot) {
    EFI_STATUS Status = (*PeiServices)->ReInstallPpi(PeiServices, &S->RigTokenDescriptor, &S->HiddenTokenDescriptor);
    VOID *Found = nullptr;
    EFI_STATUS Locate = (*PeiServices)->LocatePpi(PeiServices, &TokenPpiGuid, 0, nullptr, &Found);
    Line L("hide-tokens");
    L.Hex("reinstall", Status);
    L.Hex("locate", Locate);
  }
  ResetRecords(S);
  S->CurrentSlot = Slot;
  const VOID *const *Table = reinterpret_cast<const VOID *const *>(Hooks);
  if (Table[Slot] == nullptr) {
    Line L("slot");
    L.Dec("slot", Slot);
    L.Bool("filled", false);
    return;
  }
  UINT8 Out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  UINT8 Done = 0xEE;
  UINT64 Result = 0;
  ArmStopTimer(S);
  switch (Slot) {
    case 0:
      Result = Hooks->QueryFalse();
      break;
    case 4:
      Result = Hooks->QueryTrue();
      break;
    case 3:
      Result = Hooks->GetBoardIdentity(nullptr, nullptr, Out, &Done);
      break;
    case 6:
      Result = Hooks->GetFeatureFlags(nullptr, nullptr, Out);
      break;
    case 7:
      FillBlock(S);
      Result = Hooks->ConfigureBoard(PeiServices, S->Block);
      break;
    default:
      DisarmStopTimer(S);
      RigError("slot", "the rig does not know how to call this slot");
  }
  DisarmStopTimer(S);
  Line L("slot");
  L.Dec("slot", Slot);
  L.Bool("filled", true);
  if (Slot == 0 || Slot == 4) {
    L.Dec("answer", Result & 0xFF);
  } else {
    L.Hex("status", Result & 0xFFFFFFFFu);
  }
  if (Slot == 3) {
    L.Bytes("record", Out, 4);
    L.Bytes("after_record", Out + 4, 1);
    L.Bytes("done", &Done, 1);
  }
  if (Slot == 6) L.Bytes("flags", Out, 6);
  if (Slot == 7) PrintBlockChanges(L, S);
  PrintTokenRecords(L, S);
  PrintBusRecords(L, S);
}

EFI_STATUS EFIAPI RigRun(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
  RigState *S = State();
  const EFI_PEI_SERVICES **PeiServices = S->PeiServices;
  const BOARD_HOOKS_PEI *Hooks = static_cast<const BOARD_HOOKS_PEI *>(Ppi);
  {
    Line L("entry");
    L.Hex("hooks", reinterpret_cast<UINTN>(Hooks));
    L.Bool("hooks_in_module", reinterpret_cast<const UINT8 *>(Hooks) >= S->Image &&
                                  reinterpret_cast<const UINT8 *>(Hooks) < S->Image + S->ImageSize);
    L.Hex("disk_40", PciRead32(0, DISK_DEV, DISK_FN, 0x40));
    L.Hex("disk_44", PciRead32(0, DISK_DEV, DISK_FN, 0x44));
    PrintTokenRecords(L, S);
    PrintBusRecords(L, S);
  }
  PciWrite32(0, DISK_DEV, DISK_FN, 0x40, S->DiskBase40);
  PciWrite32(0, DISK_DEV, DISK_FN, 0x44, S->DiskBase44);
  {
    Line L("restore-disk");
    L.Hex("disk_40", PciRead32(0, DISK_DEV, DISK_FN, 0x40));
    L.Hex("disk_44", PciRead32(0, DISK_DEV, DISK_FN, 0x44));
    L.Hex("disk_40_before", S->DiskBase40);
    L.Hex("disk_44_before", S->DiskBase44);
  }
  {
    Line L("slots");
    L.Key("filled");
    Line::Raw("[");
    const VOID *const *Table = reinterpret_cast<const VOID *const *>(Hooks);
    bool First = true;
    for (UINTN I = 0; I < 11; I++) {
      if (Table[I] == nullptr) continue;
      if (!First) Line::Raw(",");
      First = false;
      Line::RawDec(I);
    }
    Line::Raw("]");
  }
  for (UINTN I = 0; I < S->SlotCount; I++) CallSlot(S, Hooks, S->Slots[I]);
  {
    UINT32 After = Fnv1a(S->Image, S->ImageSize);
    Line L("image");
    L.Hex("base", reinterpret_cast<UINTN>(S->Image));
    L.Dec("size", S->ImageSize);
    L.Hex("hash_before", S->HashBefore);
    L.Hex("hash_after", After);
  }
  {
    // The firmware's own token service back in its place before any of the
    // firmware's modules reads a setting again.
    const EFI_PEI_PPI_DESCRIPTOR *Current =
        S->HideTokensBeforeSlot >= 0 ? &S->HiddenTokenDescriptor : &S->RigTokenDescriptor;
    EFI_STATUS Status = (*PeiServices)->ReInstallPpi(PeiServices, Current, S->FirmwareTokenDescriptor);
    VOID *Found = nullptr;
    EFI_STATUS Locate = (*PeiServices)->LocatePpi(PeiServices, &TokenPpiGuid, 0, nullptr, &Found);
    Line L("give-back-tokens");
    L.Hex("reinstall", Status);
    L.Hex("locate", Locate);
    L.Bool("firmware_service", !EFI_ERROR(Locate) && Found == S->FirmwareTokenDescriptor->Ppi);
  }
  RestoreSmbus(S);
  PciWrite32(0, 0, 0, MCH_PCIEXBAR, S->EcamBefore);
  {
    Line L("done");
    L.Hex("ecam_register", PciRead32(0, 0, 0, MCH_PCIEXBAR));
    L.Bool("continue", S->Continue);
  }
  RemoveTraps(S);
  if (!S->Continue) ExitQemu(EXIT_DONE);
  // The firmware's boot goes on with everything given back.
  return EFI_SUCCESS;
}

}  // namespace

namespace rig {

VOID ResetRecords(RigState *S) {
  S->WriteCount = 0;
  S->ReadCount = 0;
  S->UnknownTokenCalls = 0;
  for (EepromScan &E : S->Eeprom) E = {0, -1};
  S->MuxCount = 0;
  S->OtherSmbus = 0;
  S->BmcCount = 0;
}

bool ParseScenario(RigState *S, const char *Text, UINTN Size) {
  Cursor C{Text, Text + Size};
  char Word[32];
  while (C.P < C.End) {
    if (!C.Word(Word, sizeof(Word))) {
      C.NextLine();
      continue;
    }
    UINT64 A = 0, B = 0;
    bool Ok = true;
    if (Is(Word, "name")) {
      Ok = C.Word(S->Name, sizeof(S->Name));
    } else if (Is(Word, "image")) {
      UINTN N = 0;
      Ok = C.HexBytes(reinterpret_cast<UINT8 *>(&S->ImageFile), 16, N) && N == 16;
    } else if (Is(Word, "deadloop")) {
      Ok = C.Number(A) && C.Number(B);
      S->DeadLoopStart = static_cast<UINT32>(A);
      S->DeadLoopEnd = static_cast<UINT32>(B);
    } else if (Is(Word, "token")) {
      Ok = C.Number(A) && C.Number(B) && S->TokenCount < MAX_TOKENS;
      if (Ok) S->Tokens[S->TokenCount++] = {static_cast<UINT32>(A), B};
    } else if (Is(Word, "slots")) {
      while (Ok && !C.AtLineEnd()) {
        C.Spaces();
        if (C.AtLineEnd()) break;
        Ok = C.Number(A) && A < 11 && S->SlotCount < MAX_SLOTS;
        if (Ok) S->Slots[S->SlotCount++] = static_cast<UINT8>(A);
      }
    } else if (Is(Word, "notoken")) {
      Ok = C.Number(A) && A < 11;
      S->HideTokensBeforeSlot = static_cast<INT32>(A);
    } else if (Is(Word, "smbus")) {
      Ok = C.Number(A);
      S->Smbus = A != 0;
    } else if (Is(Word, "ipmi")) {
      char Mode[8];
      Ok = C.Word(Mode, sizeof(Mode));
      S->Ipmi = Is(Mode, "kcs") ? IpmiMode::Kcs : Is(Mode, "script") ? IpmiMode::Script : IpmiMode::None;
      Ok = Ok && (Is(Mode, "kcs") || Is(Mode, "script") || Is(Mode, "none"));
    } else if (Is(Word, "answer")) {
      Ok = C.Number(A) && S->AnswerCount < MAX_BMC;
      if (Ok) {
        BmcAnswer &Ans = S->Answers[S->AnswerCount++];
        Ans.Status = A == 0 ? EFI_SUCCESS : EFIERR(A);
        UINTN N = 0;
        Ok = C.HexBytes(Ans.Data, MAX_ANSWER, N);
        Ans.Length = static_cast<UINT8>(N);
      }
    } else if (Is(Word, "eeprom")) {
      UINT8 Bytes[128];
      UINTN N = 0;
      Ok = C.Number(A) && A >= 0x50 && A <= 0x57 && C.HexBytes(Bytes, sizeof(Bytes), N);
      if (Ok) {
        EFI_STATUS Status = SmbusWriteEeprom(static_cast<UINT8>(A), Bytes, N);
        Line L("eeprom-write");
        L.Dec("address", A);
        L.Dec("bytes", N);
        L.Hex("status", Status);
      }
    } else if (Is(Word, "continue")) {
      S->Continue = true;
    } else if (Is(Word, "block")) {
      Ok = C.Number(A) && A >= 0x12CE && A <= 0x4000;
      S->BlockSize = static_cast<UINT32>(A);
    } else if (Is(Word, "set")) {
      Ok = C.Number(A) && C.Number(B) && B <= 0xFF && S->PresetCount < MAX_PRESETS;
      if (Ok) S->Presets[S->PresetCount++] = {static_cast<UINT32>(A), static_cast<UINT8>(B)};
    } else {
      Ok = false;
    }
    if (!Ok) {
      RigError("scenario", Word);
      return false;
    }
    C.NextLine();
  }
  return true;
}

}  // namespace rig

extern "C" EFI_STATUS EFIAPI RigPeiEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  VOID *Memory = nullptr;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, sizeof(RigState), &Memory))) {
    ExitQemu(EXIT_RIG_ERROR);
  }
  RigState *S = static_cast<RigState *>(Memory);
  UINT8 *Raw = static_cast<UINT8 *>(Memory);
  for (UINTN I = 0; I < sizeof(RigState); I++) Raw[I] = 0;
  S->PeiServices = PeiServices;
  S->HideTokensBeforeSlot = -1;
  S->Smbus = true;
  S->Ipmi = IpmiMode::Script;
  S->BlockSize = 0x1300;
  ResetRecords(S);
  if (!InstallTraps(S, PeiServices)) ExitQemu(EXIT_RIG_ERROR);

  // The configuration window, and the two registers of 00:1f.2 the module's
  // entry writes, as the firmware left them.
  S->EcamBefore = PciRead32(0, 0, 0, MCH_PCIEXBAR);
  PciWrite32(0, 0, 0, MCH_PCIEXBAR + 4, 0);
  PciWrite32(0, 0, 0, MCH_PCIEXBAR, ECAM | 1);
  S->DiskBase40 = PciRead32(0, DISK_DEV, DISK_FN, 0x40);
  S->DiskBase44 = PciRead32(0, DISK_DEV, DISK_FN, 0x44);
  InitSmbus(S);

  VOID *Text = nullptr;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, SCENARIO_CAPACITY, &Text))) {
    RigError("memory", "no pool for the scenario");
  }
  UINTN Size = ReadFwCfgFile("opt/korvane/scenario", static_cast<char *>(Text), SCENARIO_CAPACITY);
  if (Size == 0) RigError("scenario", "fw_cfg file opt/korvane/scenario missing or too large");
  ParseScenario(S, static_cast<const char *>(Text), Size);

  VOID *Block = nullptr;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, S->BlockSize, &Block))) {
    RigError("memory", "no pool for the configuration block");
  }
  S->Block = static_cast<UINT8 *>(Block);

  // The module's image where it runs.
  auto FindVolume = reinterpret_cast<FIND_NEXT_VOLUME>((*PeiServices)->FfsFindNextVolume);
  auto FindFile = reinterpret_cast<FIND_FILE_BY_NAME>((*PeiServices)->FfsFindFileByName);
  auto FindSection = reinterpret_cast<FIND_SECTION_DATA>((*PeiServices)->FfsFindSectionData);
  VOID *Data = nullptr;
  for (UINTN V = 0; V < 8 && Data == nullptr; V++) {
    VOID *Volume = nullptr;
    VOID *File = nullptr;
    if (EFI_ERROR(FindVolume(PeiServices, V, &Volume))) break;
    if (EFI_ERROR(FindFile(&S->ImageFile, Volume, &File))) continue;
    if (EFI_ERROR(FindSection(PeiServices, SECTION_PE32, File, &Data))) Data = nullptr;
  }
  if (Data == nullptr) RigError("image", "KorvanePeiDriver not found in any firmware volume");
  const UINT8 *Header = static_cast<const UINT8 *>(Data) - 4;
  S->Image = static_cast<const UINT8 *>(Data);
  S->ImageSize = (UINT32(Header[0]) | UINT32(Header[1]) << 8 | UINT32(Header[2]) << 16) - 4;
  S->HashBefore = Fnv1a(S->Image, S->ImageSize);
  UINT32 PeOffset = *reinterpret_cast<const UINT32 *>(S->Image + 0x3C);
  UINT32 LinkedBase = *reinterpret_cast<const UINT32 *>(S->Image + PeOffset + 24 + 28);

  // The rig's token service in front of the firmware's.
  InitTokenService(S);
  S->RigTokenDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                           const_cast<EFI_GUID *>(&TokenPpiGuid), &S->RigTokenPpi};
  S->HiddenTokenDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                              const_cast<EFI_GUID *>(&HiddenTokenGuid), &S->RigTokenPpi};
  VOID *FirmwarePpi = nullptr;
  EFI_STATUS Locate =
      (*PeiServices)->LocatePpi(PeiServices, &TokenPpiGuid, 0, &S->FirmwareTokenDescriptor, &FirmwarePpi);
  if (EFI_ERROR(Locate)) RigError("tokens", "the firmware publishes no token service to stand in front of");
  EFI_STATUS Swap = (*PeiServices)->ReInstallPpi(PeiServices, S->FirmwareTokenDescriptor, &S->RigTokenDescriptor);

  // SMBus2 and IPMI transport, as the scenario has them.
  InitIpmi(S);
  static constexpr EFI_GUID SmbusGuid = EFI_PEI_SMBUS2_PPI_GUID;
  static constexpr EFI_GUID IpmiGuid = IPMI_TRANSPORT_PPI_GUID;
  UINTN Count = 0;
  if (S->Smbus) S->ServiceDescriptors[Count++] = {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID *>(&SmbusGuid), &S->SmbusPpi};
  if (S->Ipmi != IpmiMode::None) S->ServiceDescriptors[Count++] = {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID *>(&IpmiGuid), &S->IpmiPpi};
  EFI_STATUS Install = EFI_SUCCESS;
  if (Count > 0) {
    S->ServiceDescriptors[Count - 1].Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    Install = (*PeiServices)->InstallPpi(PeiServices, S->ServiceDescriptors);
  }

  // Run once the module's entry has returned.
  S->HooksNotify = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                    const_cast<EFI_GUID *>(&HooksGuid), &RigRun};
  EFI_STATUS Notify = (*PeiServices)->NotifyPpi(PeiServices, &S->HooksNotify);
  {
    Line L("setup");
    L.Hex("ecam_register_before", S->EcamBefore);
    L.Hex("ecam_register", PciRead32(0, 0, 0, MCH_PCIEXBAR));
    L.Hex("image", reinterpret_cast<UINTN>(S->Image));
    L.Hex("image_linked_base", LinkedBase);
    L.Dec("image_size", S->ImageSize);
    L.Hex("hash_before", S->HashBefore);
    L.Hex("firmware_tokens", reinterpret_cast<UINTN>(FirmwarePpi));
    L.Hex("token_swap", Swap);
    L.Hex("services_install", Install);
    L.Hex("notify", Notify);
    L.Hex("disk_40", S->DiskBase40);
    L.Hex("disk_44", S->DiskBase44);
  }
  ResetRecords(S);
  return EFI_SUCCESS;
}
