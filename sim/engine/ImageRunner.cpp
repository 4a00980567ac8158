/*
 * Connects two emulated firmware images to the host platform cores: a 32-bit pre-memory image and
 * a 64-bit driver-phase image, each run by its own Emulator. The constructor builds the service
 * tables in each engine's static memory, with thunks as their members. Each thunk reads the
 * guest's arguments, turns guest GUIDs, descriptors, pool buffers, handles and interfaces into
 * host forms, calls the host PeiCore or DxeCore, and writes the results back into guest memory.
 * Host callbacks registered for the image are trampolines that find the guest function through
 * per-boot maps and run it with Emulator::Call. A boot runs StartBoot, PeiEntry and the PEI hooks,
 * then StartDxe, DxeEntry and the DXE hooks; EndRun drops the per-boot maps.
 */
#include "ImageRunner.h"

#include <cstddef>
#include <cstring>

#include "Protocol/BoardHooks.h"
#include "Board/ConfigTokens.h"
#include "DriverState.h"
#include "Ppi/IpmiTransportPpi.h"
#include "Protocol/RegisterAccessProtocol.h"
#include "Protocol/SetupItemControl.h"
#include "Protocol/SlotPruneTrigger.h"
#include "Protocol/SmbiosEditProtocol.h"
#include "TokenServices.h"

namespace sim::engine {

namespace {

// The two hook-table GUIDs find the board hook tables. The SMBus, IPMI, setup-item and SMBIOS
// identifiers decide which emulated table stands for a host interface. The last two label the
// entries of the driver-phase configuration table.
const EFI_GUID HooksPeiGuid = BOARD_HOOKS_PEI_GUID;
const EFI_GUID HooksDxeGuid = BOARD_HOOKS_DXE_GUID;
const EFI_GUID Smbus2Guid = EFI_PEI_SMBUS2_PPI_GUID;
const EFI_GUID IpmiGuid = IPMI_TRANSPORT_PPI_GUID;
const EFI_GUID SetupItemsGuid = SETUP_ITEM_CONTROL_GUID;
const EFI_GUID SmbiosGuid = SMBIOS_EDIT_PROTOCOL_GUID;
const EFI_GUID DxeServicesGuid = EFI_DXE_SERVICES_TABLE_GUID;
const EFI_GUID HobListGuid = EFI_HOB_LIST_GUID;

// The runner whose boot is in progress. The static trampolines that the host cores call have no
// other way to reach it. StartBoot and StartDxe set it; EndRun and the destructor clear it only
// when it is this runner.
ImageRunner *CurrentRunner = nullptr;

// IA-32 statuses are 32 bits wide, the error bit at bit 31.
uint64_t Status32(EFI_STATUS S) {
  // Example: a host error status carrying code 14 becomes 0x8000000E. A success or warning status
  // keeps only its low 32 bits.
  return EFI_ERROR(S) ? (0x80000000u | (S & 0x7FFFFFFFu)) : (S & 0xFFFFFFFFu);
}
EFI_STATUS StatusFrom32(uint64_t S) {
  // Only the 32 bits the image returned in EAX count, whatever the upper half of the widened value
  // holds.
  S &= 0xFFFFFFFFu;
  // Bit 31 moves to the host error bit and the low 31 bits are kept, so 0x8000000E comes back as
  // EFI_ERROR_BIT | 14, the inverse of Status32 for codes that fit in 31 bits.
  return (S & 0x80000000u) != 0 ? (EFI_ERROR_BIT | (S & 0x7FFFFFFFu)) : S;
}

// IA-32 layouts of the pre-memory structures.
constexpr unsigned PEI_TABLE_SIZE = 136;
// Byte offsets of the services-table members used here, after the 24-byte table header. InstallPpi
// is member 0 at 24, LocatePpi member 2 at 32, NotifyPpi member 3 at 36, and AllocatePool member
// 13 at 24 + 52 = 76.
constexpr unsigned PEI_SLOT_INSTALL_PPI = 24, PEI_SLOT_LOCATE_PPI = 32, PEI_SLOT_NOTIFY_PPI = 36,
                   PEI_SLOT_ALLOCATE_POOL = 24 + 13 * 4;
// Each guest descriptor is three 4-byte words: flags, GUID pointer, and the PPI or notify
// function.
constexpr unsigned PEI_DESCRIPTOR_SIZE = 12;
constexpr unsigned PEI_DESCRIPTOR_LIMIT = 64;  // as the PEI core walks lists

// Plain reinterpretation with no translation. It serves for opaque values such as handles and
// events, and for addresses that mean the same number in guest and host.
void *HostPtr(uint64_t V) { return reinterpret_cast<void *>(uintptr_t(V)); }
uint64_t GuestVal(const void *P) { return uint64_t(reinterpret_cast<uintptr_t>(P)); }

}  // namespace

// Each engine is made and its service tables are built before the symbol checks, so an image
// refused below has already been loaded and mapped. The pre-memory image is mapped read-only and
// the driver image writable.
ImageRunner::ImageRunner(const std::string &PeiPath, const std::string &DxePath)
    : PeiImage(PeImage::Load(PeiPath)), DxeImage(PeImage::Load(DxePath)) {
  Pei = std::make_unique<Emulator>(Arch::Ia32, PeiImage, PEI_IMAGE_BASE, true);
  Dxe = std::make_unique<Emulator>(Arch::X64, DxeImage, DXE_IMAGE_BASE, false);
  BuildPeiPlatform();
  BuildDxePlatform();
  // The images' dead loops are stopped at the pre-memory module's
  // CpuDeadLoop and the driver's state is read at gDxe, both found through
  // the linker maps: without them a boot would loop on to the watchdog and
  // report a state it never read (a frequency of 0 Hz), so an image without
  // its map is refused.
  PeiImage.RequireSymbol("CpuDeadLoop");
  // A plain gDxe symbol is used when present; otherwise the decorated form beginning with ?gDxe@
  // must exist, and its RVA is where DxeState reads the driver's state.
  uint32_t Plain = DxeImage.SymbolRva("gDxe");
  DxeStateRva_ = Plain != 0 ? Plain : DxeImage.RequireSymbol("?gDxe@", true);
}

ImageRunner::~ImageRunner() {
  // The global is cleared only when it still names this runner, so another runner's boot keeps its
  // trampolines working.
  if (CurrentRunner == this) CurrentRunner = nullptr;
}

std::vector<Emulator::StackUse> ImageRunner::StackUses() const {
  // Pre-memory figures come first, then the driver-phase ones, each in the order its engine
  // recorded them.
  std::vector<Emulator::StackUse> Out = Pei->StackUses;
  Out.insert(Out.end(), Dxe->StackUses.begin(), Dxe->StackUses.end());
  return Out;
}

const EFI_GUID *ImageRunner::CopyGuid(Emulator &E, uint64_t Guest) {
  // A null guest pointer stays null. Otherwise the GUID is copied into a new Guids_ entry that
  // lives until ClearBootState, and the host core receives that entry's address.
  if (Guest == 0) return nullptr;
  Guids_.emplace_back();
  E.ReadBytes(Guest, &Guids_.back(), sizeof(EFI_GUID), "GUID");
  return &Guids_.back();
}

uint64_t ImageRunner::TokenMirror(Emulator &E, void *Host, uintptr_t Token) {
  // A null host pointer from the token service is reported to the image as guest address 0.
  if (Host == nullptr) return 0;
  // A size of 0 from ReadSize still mirrors 8 bytes.
  size_t Size = M_->Tokens.ReadSize(Token);
  if (Size == 0) Size = 8;
  auto It = Mirrors_.find(Host);
  // One mirror per host pointer per boot, reused while it is large enough. Example: the same token
  // first mirrored at 4 bytes and then reported at 12 gets a new 12-byte boot buffer, and the old
  // one stays unused until the next boot.
  if (It == Mirrors_.end() || It->second.second < Size) {
    It = Mirrors_.insert_or_assign(Host, std::make_pair(E.AllocBoot(Size, 16), Size)).first;
  }
  // The platform's data as it stands now; the modules only read it.
  E.WriteBytes(It->second.first, Host, Size, "token data");
  return It->second.first;
}

// On IA-32 the status comes back 32 bits wide in EAX and is widened with StatusFrom32; on x64 RAX
// already holds the host form.
EFI_STATUS ImageRunner::Run(Emulator &E, uint64_t Function, std::initializer_list<uint64_t> Args, const char *Hook) {
  uint64_t V = E.Call(Function, Args, Hook);
  return E.Kind == Arch::Ia32 ? StatusFrom32(V) : V;
}

// ---- Pre-memory platform ---------------------------------------------------------

// A guest list of PPI or notify descriptors (flags, GUID pointer, a third
// word each) copied into a host list the PEI core can keep, up to the entry
// that ends the list, the first entry of none of the Kinds, or the limit.
// Make forms the host entry from the guest entry's address, flags, GUID and
// third word (and notes where it came from, once it has its place).
template <typename Descriptor, typename MakeEntry>
const Descriptor *ImageRunner::ShadowList(Emulator &E, uint64_t List, std::deque<std::vector<Descriptor>> &Shadows,
                                          uint64_t Kinds, const char *What, MakeEntry Make) {
  // A null guest list gives a null host list.
  if (List == 0) return nullptr;
  // A new vector per call, placed at the end of a deque, so vectors made by earlier calls keep
  // their addresses.
  std::vector<Descriptor> &Shadow = Shadows.emplace_back();
  // Reserving the limit up front means push_back never reallocates, so the entry addresses stored
  // as keys in ShadowToGuest_ and NotifyToGuest_ stay valid.
  Shadow.reserve(PEI_DESCRIPTOR_LIMIT);  // entries keep their addresses
  for (unsigned I = 0; I < PEI_DESCRIPTOR_LIMIT; I++) {
    uint64_t D = List + PEI_DESCRIPTOR_SIZE * I;
    uint64_t Flags = E.Read(D, 4, What);
    EFI_GUID *Guid = const_cast<EFI_GUID *>(CopyGuid(E, E.Read(D + 4, 4, What)));
    Shadow.push_back({});
    Make(Shadow.back(), D, Flags, Guid, E.Read(D + 8, 4, What));
    // The entry is pushed before the test, so the ending entry is part of the host list. Example:
    // two descriptors, the second flagged TERMINATE_LIST, give two host entries. A first entry
    // with none of the Kinds bits gives a list of one.
    if ((Flags & Kinds) == 0 || (Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) break;
  }
  return Shadow.data();
}

// The table is built once for the engine's life in static memory. The image receives a pointer to
// a word holding the table address, as the services are passed by double pointer.
void ImageRunner::BuildPeiPlatform() {
  Emulator &E = *Pei;
  uint64_t Table = E.AllocStatic(PEI_TABLE_SIZE);
  E.Write(Table, 8, 0x5652455320494550ull, "PEI services");  // "PEI SERV"
  E.Write(Table + 12, 4, PEI_TABLE_SIZE, "PEI services");
  PeiServicesPtr_ = E.AllocStatic(4);
  E.Write(PeiServicesPtr_, 4, Table, "PEI services pointer");
  // Resolved at each call, because PeiCore_ is replaced on every boot.
  auto Services = [this] { return PeiCore_->Services(); };

  // Argument 0 is the services pointer and argument 1 the guest list. Host entries keep the guest
  // PPI address as their interface, and each is mapped back to its guest descriptor for LocatePpi.
  E.Write(Table + PEI_SLOT_INSTALL_PPI, 4, E.AddThunk("InstallPpi", [this, &E, Services] {
    const EFI_PEI_PPI_DESCRIPTOR *HostList =
        ShadowList(E, E.Arg(1), PpiShadows_, EFI_PEI_PPI_DESCRIPTOR_PPI, "PPI descriptor",
                   [this](EFI_PEI_PPI_DESCRIPTOR &Host, uint64_t D, uint64_t Flags, EFI_GUID *Guid, uint64_t Ppi) {
                     Host = {Flags, Guid, HostPtr(Ppi)};
                     ShadowToGuest_[&Host] = D;
                   });
    return Status32((*Services())->InstallPpi(Services(), HostList));
  }), "PEI services");

  // Descriptor and PPI are written back only on success and only where the image gave a place for
  // them. A descriptor not made by the image is reported as 0. The PPI goes through PeiPpiToGuest
  // so platform PPIs appear as their emulated tables.
  E.Write(Table + PEI_SLOT_LOCATE_PPI, 4, E.AddThunk("LocatePpi", [this, &E, Services] {
    const EFI_GUID *Guid = CopyGuid(E, E.Arg(1));
    uint64_t Instance = E.Arg(2), DescOut = E.Arg(3), PpiOut = E.Arg(4);
    EFI_PEI_PPI_DESCRIPTOR *Desc = nullptr;
    VOID *Ppi = nullptr;
    EFI_STATUS S = (*Services())->LocatePpi(Services(), Guid, Instance, DescOut != 0 ? &Desc : nullptr, &Ppi);
    if (!EFI_ERROR(S)) {
      if (PpiOut != 0) E.Write(PpiOut, 4, PeiPpiToGuest(Ppi), "LocatePpi result");
      if (DescOut != 0) {
        auto It = ShadowToGuest_.find(Desc);
        E.Write(DescOut, 4, It != ShadowToGuest_.end() ? It->second : 0, "LocatePpi descriptor");
      }
    }
    return Status32(S);
  }), "PEI services");

  // Host entries get PeiNotifyTrampoline as their function. The guest descriptor address and guest
  // notify function are kept per host entry, so the trampoline can run the image's own callback.
  E.Write(Table + PEI_SLOT_NOTIFY_PPI, 4, E.AddThunk("NotifyPpi", [this, &E, Services] {
    const EFI_PEI_NOTIFY_DESCRIPTOR *HostList = ShadowList(
        E, E.Arg(1), NotifyShadows_, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES, "notify descriptor",
        [this](EFI_PEI_NOTIFY_DESCRIPTOR &Host, uint64_t D, uint64_t Flags, EFI_GUID *Guid, uint64_t Notify) {
          Host = {Flags, Guid, PeiNotifyTrampoline};
          NotifyToGuest_[&Host] = {D, Notify};
        });
    return Status32((*Services())->NotifyPpi(Services(), HostList));
  }), "PEI services");

  // The host core makes the real allocation, and the image gets a separate emulated pool buffer
  // mapped to it in PoolToHost_. No size is recorded here, so CorePoolBytes never redirects into
  // pre-memory buffers.
  E.Write(Table + PEI_SLOT_ALLOCATE_POOL, 4, E.AddThunk("AllocatePool", [this, &E, Services] {
    uint64_t Size = E.Arg(1), Out = E.Arg(2);
    VOID *Buffer = nullptr;
    EFI_STATUS S = (*Services())->AllocatePool(Services(), Size, &Buffer);
    if (!EFI_ERROR(S)) {
      uint64_t G = E.AllocPool(Size);
      PoolToHost_[G] = Buffer;
      E.Write(Out, 4, G, "AllocatePool result");
    }
    return Status32(S);
  }), "PEI services");

  // Configuration token PPI: members 4 (Get64), 5 (GetPtr), 15, 17, 18 (Set8/32/64).
  TokenPpi_ = E.AllocStatic(19 * 4);
  // The 64-bit result reaches the image in EDX:EAX, as the thunk mechanism splits it on IA-32.
  E.Write(TokenPpi_ + 4 * 4, 4, E.AddThunk("Token.Get64", [&E] { return TokenPpi()->Get64(E.Arg(0)); }), "token PPI");
  E.Write(TokenPpi_ + 5 * 4, 4, E.AddThunk("Token.GetPtr", [this, &E] {
    UINTN Token = E.Arg(0);
    return TokenMirror(E, TokenPpi()->GetPtr(Token), Token);
  }), "token PPI");
  E.Write(TokenPpi_ + 15 * 4, 4, E.AddThunk("Token.Set8", [&E] {
    return Status32(TokenPpi()->Set8(E.Arg(0), UINT8(E.Arg(1))));
  }), "token PPI");
  E.Write(TokenPpi_ + 17 * 4, 4, E.AddThunk("Token.Set32", [&E] {
    return Status32(TokenPpi()->Set32(E.Arg(0), UINT32(E.Arg(1))));
  }), "token PPI");
  E.Write(TokenPpi_ + 18 * 4, 4, E.AddThunk("Token.Set64", [&E] {
    // The 64-bit value takes two argument slots on IA-32, starting at slot 1, so it is read with
    // Arg64.
    return Status32(TokenPpi()->Set64(E.Arg(0), E.Arg64(1)));
  }), "token PPI");

  // SMBus2 PPI: Execute, three members the board never calls, the identifier.
  SmbusPpi_ = E.AllocStatic(4 * 4 + sizeof(EFI_GUID));
  E.WriteBytes(SmbusPpi_ + 16, &Smbus2Guid, sizeof Smbus2Guid, "SMBus PPI");
  // Arguments 1 to 6 are the device address, command, operation, PEC flag, length pointer and
  // buffer pointer. At most 256 buffer bytes go through a host copy, and a zero length still
  // copies one byte. Example: length 300 gives a span of 256; length 0 gives 1. The length and
  // buffer are written back after the call.
  E.Write(SmbusPpi_, 4, E.AddThunk("Smbus2.Execute", [this, &E] {
    uint64_t LengthAt = E.Arg(5), BufferAt = E.Arg(6);
    UINTN Length = LengthAt != 0 ? E.Read(LengthAt, 4, "SMBus length") : 0;
    uint8_t Bytes[256] = {};
    size_t Span = Length == 0 ? 1 : std::min<size_t>(Length, sizeof Bytes);
    if (BufferAt != 0) E.ReadBytes(BufferAt, Bytes, Span, "SMBus buffer");
    // Set by PeiPpiToGuest when the image located the platform's SMBus PPI, which is the only way
    // the image obtains this table.
    auto *Ppi = static_cast<EFI_PEI_SMBUS2_PPI *>(HostSmbus_);
    EFI_SMBUS_DEVICE_ADDRESS Address{E.Arg(1)};
    EFI_STATUS S = Ppi->Execute(Ppi, Address, E.Arg(2), EFI_SMBUS_OPERATION(E.Arg(3)), BOOLEAN(E.Arg(4)),
                                LengthAt != 0 ? &Length : nullptr, BufferAt != 0 ? Bytes : nullptr);
    if (LengthAt != 0) E.Write(LengthAt, 4, Length, "SMBus length");
    if (BufferAt != 0) E.WriteBytes(BufferAt, Bytes, Span, "SMBus buffer");
    return Status32(S);
  }), "SMBus PPI");

  // IPMI transport PPI: SendCommand at member 3.
  IpmiPpi_ = E.AllocStatic(4 * 4);
  // The first three arguments are bytes. The request is copied up to 256 bytes. The response
  // buffer starts as the image's own bytes, up to the one-byte size it passed. After the call the
  // size is written back, and the response is copied back at the capacity the image first gave.
  E.Write(IpmiPpi_ + 12, 4, E.AddThunk("Ipmi.SendCommand", [this, &E] {
    uint64_t DataAt = E.Arg(4), ResponseAt = E.Arg(6), SizeAt = E.Arg(7);
    uint32_t DataSize = uint32_t(E.Arg(5));
    std::vector<uint8_t> Data(std::min<uint32_t>(DataSize, 256));
    if (DataAt != 0) E.ReadBytes(DataAt, Data.data(), Data.size(), "IPMI request");
    UINT8 Size = SizeAt != 0 ? UINT8(E.Read(SizeAt, 1, "IPMI response size")) : 0;
    uint8_t Capacity = Size;
    std::vector<uint8_t> Response(256);
    if (ResponseAt != 0) E.ReadBytes(ResponseAt, Response.data(), Capacity, "IPMI response");
    auto *Ppi = static_cast<IPMI_TRANSPORT_PPI *>(HostIpmi_);
    EFI_STATUS S = Ppi->SendCommand(Ppi, UINT8(E.Arg(1)), UINT8(E.Arg(2)), UINT8(E.Arg(3)),
                                    DataAt != 0 ? Data.data() : nullptr, DataSize,
                                    ResponseAt != 0 ? Response.data() : nullptr, SizeAt != 0 ? &Size : nullptr);
    if (SizeAt != 0) E.Write(SizeAt, 1, Size, "IPMI response size");
    if (ResponseAt != 0) E.WriteBytes(ResponseAt, Response.data(), Capacity, "IPMI response");
    return Status32(S);
  }), "IPMI PPI");
}

uint64_t ImageRunner::PeiPpiToGuest(void *Host) {
  // The token PPI always maps to its table. After that, only PPIs the platform installed without a
  // descriptor are matched, and the host pointer is remembered for the thunk that will serve it.
  if (Host == TokenPpi()) return TokenPpi_;
  for (const PeiCore::Ppi &P : PeiCore_->Ppis) {
    if (P.Interface != Host || P.Descriptor != nullptr) continue;
    if (GuidEqual(P.Guid, Smbus2Guid)) {
      HostSmbus_ = Host;
      return SmbusPpi_;
    }
    if (GuidEqual(P.Guid, IpmiGuid)) {
      HostIpmi_ = Host;
      return IpmiPpi_;
    }
  }
  // Anything else is taken as an interface the image installed, since InstallPpi gave the host
  // core guest addresses. A value above 32 bits cannot be one, so it is refused.
  uint64_t V = GuestVal(Host);
  if (V > 0xFFFFFFFFu) {
    throw ImageFault("image engine: the platform's PPI at host address has no form in the pre-memory image's memory");
  }
  return V;  // an interface the image installed: its own address
}

EFI_STATUS EFIAPI ImageRunner::PeiNotifyTrampoline(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor,
                                                  VOID *Ppi) {
  ImageRunner &R = *CurrentRunner;
  // at() throws when the host core passes a descriptor that no NotifyPpi call from the image
  // produced. The guest callback receives the guest services pointer, its own descriptor and the
  // translated PPI.
  const NotifyShadow &N = R.NotifyToGuest_.at(Descriptor);
  return R.Run(*R.Pei, N.GuestNotify, {R.PeiServicesPtr_, N.GuestDescriptor, R.PeiPpiToGuest(Ppi)},
               "PPI notification");
}

// The image's own function and context behind a trampoline the cores were
// handed in their place.
std::pair<uint64_t, uint64_t> ImageRunner::GuestCallback(const void *Function, const void *Context) const {
  // Serves Machine::CallbackOrigin. Events are resolved through their EventContext, PPI
  // notifications through NotifyToGuest_, and any other function and context are reported as they
  // are.
  if (Function == reinterpret_cast<const void *>(&EventTrampoline) && Context != nullptr) {
    const auto *C = static_cast<const EventContext *>(Context);
    return {C->GuestNotify, C->GuestContext};
  }
  if (Function == reinterpret_cast<const void *>(&PeiNotifyTrampoline)) {
    auto It = NotifyToGuest_.find(Context);
    if (It != NotifyToGuest_.end()) return {It->second.GuestNotify, It->second.GuestDescriptor};
  }
  return {GuestVal(Function), GuestVal(Context)};
}

void ImageRunner::StartBoot(Machine &M, PeiCore &Core) {
  // CurrentRunner is set first, so trampolines reached during this boot find this runner.
  CurrentRunner = this;
  M_ = &M;
  PeiCore_ = &Core;
  DxeCore_ = nullptr;
  // Host PPI pointers from the previous boot are forgotten until PeiPpiToGuest meets them again.
  HostSmbus_ = HostIpmi_ = nullptr;
  // Host maps are cleared in step with Pei->StartBoot emptying the boot area and pool they point
  // into.
  ClearBootState();
  Pei->StartBoot(M);
  M.CallbackOrigin = [this](const void *Function, const void *Context) { return GuestCallback(Function, Context); };
  // The PEI core keeps its services pointer just below the IDT.
  Pei->Write(Pei->IdtBase() - 4, 4, PeiServicesPtr_, "IDT");
}

// Drops every host-side copy and map made during a boot: shadows, GUIDs, names, events, pool maps,
// token mirrors and interface copies.
void ImageRunner::ClearBootState() {
  PpiShadows_.clear();
  NotifyShadows_.clear();
  ShadowToGuest_.clear();
  NotifyToGuest_.clear();
  Guids_.clear();
  Names_.clear();
  Events_.clear();
  PoolToHost_.clear();
  PoolSizes_.clear();
  Mirrors_.clear();
  Blobs_.clear();
}

void ImageRunner::EndRun() {
  ClearBootState();
  // The stack figures are cleared too, so StackUses covers a single run.
  Pei->StackUses.clear();
  Dxe->StackUses.clear();
  if (CurrentRunner == this) CurrentRunner = nullptr;
}

// Returns true when the image stopped at CpuDeadLoop; the stop is counted and recorded, and Status
// is left unwritten. The entry is called with 0 as its first argument and the services pointer as
// its second.
bool ImageRunner::PeiEntry(EFI_STATUS *Status) {
  try {
    *Status = Run(*Pei, Pei->ImageAddress(PeiImage.EntryRva), {0, PeiServicesPtr_}, "KorvanePeiEntry");
    return false;
  } catch (const DeadLoopStop &) {
    M_->DeadLoops++;
    M_->Record(Op::Cpu, 0, 0, 0, "CpuDeadLoop");
    return true;
  }
}

// The board hook table is a PPI the image installed, so its guest address is its own. Slot N is
// the 4-byte function pointer at 4 × N. A missing table or a zero slot means the hook is absent.
bool ImageRunner::HasPeiHook(unsigned Slot) {
  uint64_t Table = GuestVal(PeiCore_->Find(HooksPeiGuid));
  return Table != 0 && Pei->Read(Table + 4 * Slot, 4, "BoardHooksPei") != 0;
}

// The 4-byte record and the one-byte done flag share one 8-byte boot buffer, the record at 0 and
// the flag at 4. Slot 3 is called with two zero arguments and the two pointers, and both values
// are copied back afterwards.
EFI_STATUS ImageRunner::GetBoardIdentity(uint8_t *Record, uint8_t *Done) {
  uint64_t Table = GuestVal(PeiCore_->Find(HooksPeiGuid));
  uint64_t Fn = Pei->Read(Table + 4 * 3, 4, "BoardHooksPei");
  uint64_t Buf = Pei->AllocBoot(8);
  Pei->WriteBytes(Buf, Record, 4, "identity record");
  Pei->Write(Buf + 4, 1, *Done, "identity record");
  EFI_STATUS S;
  try {
    S = Run(*Pei, Fn, {0, 0, Buf, Buf + 4}, "slot 3");
  } catch (const DeadLoopStop &) {
    M_->DeadLoop();
  }
  Pei->ReadBytes(Buf, Record, 4, "identity record");
  *Done = uint8_t(Pei->Read(Buf + 4, 1, "identity record"));
  return S;
}

EFI_STATUS ImageRunner::ConfigureBoard(std::vector<uint8_t> &Block) {
  uint64_t Table = GuestVal(PeiCore_->Find(HooksPeiGuid));
  uint64_t Fn = Pei->Read(Table + 4 * 7, 4, "BoardHooksPei");
  // Sixteen spare bytes past the block. The block is copied in, slot 7 receives the services
  // pointer and the buffer, and the image's changes are copied back into Block.
  uint64_t Buf = Pei->AllocBoot(Block.size() + 16);
  Pei->WriteBytes(Buf, Block.data(), Block.size(), "configuration block");
  EFI_STATUS S;
  try {
    S = Run(*Pei, Fn, {PeiServicesPtr_, Buf}, "slot 7");
  } catch (const DeadLoopStop &) {
    M_->DeadLoop();
  }
  Pei->ReadBytes(Buf, Block.data(), Block.size(), "configuration block");
  return S;
}

// ---- Driver-phase platform -------------------------------------------------------

void ImageRunner::BuildDxePlatform() {
  Emulator &E = *Dxe;
  // Resolved at each call, because DxeCore_ is set by every StartDxe.
  auto Bs = [this] { return DxeCore_->BootServices(); };
  // Handles: the image handle is the one value translated; the core's own
  // handles, events and registrations pass through as opaque values.
  auto HandleIn = [this](uint64_t V) -> EFI_HANDLE {
    return V == ImageHandle_ ? DxeCore_->ImageHandle() : HostPtr(V);
  };
  auto HandleOut = [this](EFI_HANDLE H) -> uint64_t {
    return H == DxeCore_->ImageHandle() ? ImageHandle_ : GuestVal(H);
  };

  // The host's EFI_BOOT_SERVICES layout serves as the guest's, with members holding thunk
  // addresses instead of host functions. The whole struct is copied into static memory once every
  // slot is set; members not set here stay zero.
  EFI_BOOT_SERVICES B{};
  B.Hdr.Signature = 0x56524553544F4F42ull;  // "BOOTSERV"
  B.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  auto Slot = [](auto &Member, uint64_t Thunk) { Member = reinterpret_cast<std::remove_reference_t<decltype(Member)>>(Thunk); };

  Slot(B.RaiseTPL, E.AddThunk("RaiseTPL", [&E, Bs] { return Bs()->RaiseTPL(E.Arg(0)); }));
  Slot(B.RestoreTPL, E.AddThunk("RestoreTPL", [&E, Bs] {
    // RestoreTPL has no result, so the thunk returns 0.
    Bs()->RestoreTPL(E.Arg(0));
    return uint64_t(0);
  }));
  Slot(B.AllocatePool, E.AddThunk("AllocatePool", [this, &E, Bs] {
    uint64_t Size = E.Arg(1), Out = E.Arg(2);
    VOID *Buffer = nullptr;
    EFI_STATUS S = Bs()->AllocatePool(EFI_MEMORY_TYPE(E.Arg(0)), Size, Out != 0 ? &Buffer : nullptr);
    if (!EFI_ERROR(S)) {
      // The size is recorded alongside the host buffer so CorePoolBytes can redirect copies into
      // it.
      uint64_t G = E.AllocPool(Size);
      PoolToHost_[G] = Buffer;
      PoolSizes_[G] = Size;
      E.Write(Out, 8, G, "AllocatePool result");
    }
    return S;
  }));
  Slot(B.FreePool, E.AddThunk("FreePool", [this, &E, Bs] {
    uint64_t G = E.Arg(0);
    auto It = PoolToHost_.find(G);
    // A known guest pool address is freed as its host allocation; any other value is passed on
    // raw. Only the size entry is dropped on success, so CopyMem and SetMem stop writing into the
    // freed host bytes, while the PoolToHost_ entry remains until the boot ends.
    EFI_STATUS S = Bs()->FreePool(It != PoolToHost_.end() ? It->second : HostPtr(G));
    if (!EFI_ERROR(S)) PoolSizes_.erase(G);  // the core's allocation is gone
    return S;
  }));
  auto CreateEvent = [this, &E](uint64_t Notify, uint64_t Context, EFI_EVENT_NOTIFY *HostNotify, VOID **HostContext) {
    // Without a notify function the host core gets no callback, and the context passes through as
    // its raw value.
    if (Notify == 0) {
      *HostNotify = nullptr;
      *HostContext = HostPtr(Context);
      return;
    }
    // With a notify function, the host core gets EventTrampoline and an EventContext holding this
    // runner, the guest function and the guest context.
    Events_.push_back({this, Notify, Context});
    *HostNotify = EventTrampoline;
    *HostContext = &Events_.back();
    (void)E;
  };
  // The arguments are type, TPL, notify, context and out pointer. The event handle is opaque and
  // written back as its raw value on success.
  Slot(B.CreateEvent, E.AddThunk("CreateEvent", [&E, Bs, CreateEvent] {
    EFI_EVENT_NOTIFY Notify;
    VOID *Context;
    CreateEvent(E.Arg(2), E.Arg(3), &Notify, &Context);
    uint64_t Out = E.Arg(4);
    EFI_EVENT Event = nullptr;
    EFI_STATUS S = Bs()->CreateEvent(UINT32(E.Arg(0)), E.Arg(1), Notify, Context, Out != 0 ? &Event : nullptr);
    if (!EFI_ERROR(S)) E.Write(Out, 8, GuestVal(Event), "CreateEvent result");
    return S;
  }));
  Slot(B.CreateEventEx, E.AddThunk("CreateEventEx", [this, &E, Bs, CreateEvent] {
    EFI_EVENT_NOTIFY Notify;
    VOID *Context;
    CreateEvent(E.Arg(2), E.Arg(3), &Notify, &Context);
    // The event group GUID is copied into host memory like every other GUID.
    const EFI_GUID *Group = CopyGuid(E, E.Arg(4));
    uint64_t Out = E.Arg(5);
    EFI_EVENT Event = nullptr;
    EFI_STATUS S =
        Bs()->CreateEventEx(UINT32(E.Arg(0)), E.Arg(1), Notify, Context, Group, Out != 0 ? &Event : nullptr);
    if (!EFI_ERROR(S)) E.Write(Out, 8, GuestVal(Event), "CreateEventEx result");
    return S;
  }));
  Slot(B.SignalEvent, E.AddThunk("SignalEvent", [&E, Bs] { return Bs()->SignalEvent(HostPtr(E.Arg(0))); }));
  Slot(B.CloseEvent, E.AddThunk("CloseEvent", [&E, Bs] { return Bs()->CloseEvent(HostPtr(E.Arg(0))); }));
  Slot(B.InstallProtocolInterface, E.AddThunk("InstallProtocolInterface", [this, &E, Bs, HandleIn, HandleOut] {
    uint64_t HandleAt = E.Arg(0);
    // The handle is read through the guest pointer and written back through the same pointer,
    // translated both ways, even when the install fails. The interface stays a guest address,
    // which DxeInterfaceToGuest later hands back unchanged.
    EFI_HANDLE Handle = HandleAt != 0 ? HandleIn(E.Read(HandleAt, 8, "handle")) : nullptr;
    const EFI_GUID *Guid = CopyGuid(E, E.Arg(1));
    EFI_STATUS S = Bs()->InstallProtocolInterface(HandleAt != 0 ? &Handle : nullptr, const_cast<EFI_GUID *>(Guid),
                                                  EFI_INTERFACE_TYPE(E.Arg(2)), HostPtr(E.Arg(3)));
    if (HandleAt != 0) E.Write(HandleAt, 8, HandleOut(Handle), "handle");
    return S;
  }));
  Slot(B.UninstallProtocolInterface, E.AddThunk("UninstallProtocolInterface", [this, &E, Bs, HandleIn] {
    const EFI_GUID *Guid = CopyGuid(E, E.Arg(1));
    return Bs()->UninstallProtocolInterface(HandleIn(E.Arg(0)), const_cast<EFI_GUID *>(Guid), HostPtr(E.Arg(2)));
  }));
  // The event argument is opaque. The registration is written back only on success.
  Slot(B.RegisterProtocolNotify, E.AddThunk("RegisterProtocolNotify", [this, &E, Bs] {
    const EFI_GUID *Guid = CopyGuid(E, E.Arg(0));
    uint64_t Out = E.Arg(2);
    VOID *Registration = nullptr;
    EFI_STATUS S = Bs()->RegisterProtocolNotify(const_cast<EFI_GUID *>(Guid), HostPtr(E.Arg(1)),
                                                Out != 0 ? &Registration : nullptr);
    if (!EFI_ERROR(S)) E.Write(Out, 8, GuestVal(Registration), "registration");
    return S;
  }));
  Slot(B.LocateProtocol, E.AddThunk("LocateProtocol", [this, &E, Bs] {
    const EFI_GUID *Guid = CopyGuid(E, E.Arg(0));
    uint64_t Out = E.Arg(2);
    VOID *Interface = nullptr;
    EFI_STATUS S = Bs()->LocateProtocol(const_cast<EFI_GUID *>(Guid), HostPtr(E.Arg(1)), Out != 0 ? &Interface : nullptr);
    // When the image gave an out pointer it is always written, with 0 on failure.
    if (Out != 0) E.Write(Out, 8, EFI_ERROR(S) ? 0 : DxeInterfaceToGuest(Interface), "LocateProtocol result");
    return S;
  }));
  // A destination in an emulated pool buffer is handed to the core as the
  // core's own allocation behind it (so that the call names the same pool
  // buffer in both engines), and the result copied back.
  Slot(B.CopyMem, E.AddThunk("CopyMem", [this, &E, Bs] {
    uint64_t To = E.Arg(0), Length = E.Arg(2);
    // The source must lie in ordinary memory or the image; otherwise Host throws ImageFault.
    void *Source = E.Host(E.Arg(1), Length, "CopyMem source");
    // Example: a pool buffer at guest G of 32 bytes, with a destination of G + 8 and a length of
    // 16, copies into the host buffer at offset 8 and then mirrors those 16 bytes to guest G + 8.
    void *Core = CorePoolBytes(To, Length);
    Bs()->CopyMem(Core != nullptr ? Core : E.Host(To, Length, "CopyMem destination"), Source, Length);
    if (Core != nullptr) E.WriteBytes(To, Core, Length, "CopyMem destination");
    return uint64_t(0);
  }));
  Slot(B.SetMem, E.AddThunk("SetMem", [this, &E, Bs] {
    uint64_t To = E.Arg(0), Size = E.Arg(1);
    // The same redirection as CopyMem: a fill inside a recorded pool buffer reaches the host
    // allocation first and is then mirrored into the guest.
    void *Core = CorePoolBytes(To, Size);
    Bs()->SetMem(Core != nullptr ? Core : E.Host(To, Size, "SetMem buffer"), Size, UINT8(E.Arg(2)));
    if (Core != nullptr) E.WriteBytes(To, Core, Size, "SetMem buffer");
    return uint64_t(0);
  }));
  uint64_t BsAt = E.AllocStatic(sizeof B);
  E.WriteBytes(BsAt, &B, sizeof B, "boot services");

  // Configuration table: the DXE services table and the HOB list.
  uint64_t DxeServices = E.AllocStatic(128), HobList = E.AllocStatic(128), Runtime = E.AllocStatic(128);
  // The pointer fields hold guest addresses because the struct is copied into guest memory and
  // read only by the image.
  EFI_CONFIGURATION_TABLE Config[2] = {{DxeServicesGuid, HostPtr(DxeServices)}, {HobListGuid, HostPtr(HobList)}};
  uint64_t ConfigAt = E.AllocStatic(sizeof Config);
  E.WriteBytes(ConfigAt, Config, sizeof Config, "configuration table");
  EFI_SYSTEM_TABLE St{};
  St.Hdr.Signature = 0x5453595320494249ull;  // "IBI SYST"
  St.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  St.BootServices = reinterpret_cast<EFI_BOOT_SERVICES *>(BsAt);
  St.RuntimeServices = HostPtr(Runtime);
  St.NumberOfTableEntries = 2;
  St.ConfigurationTable = reinterpret_cast<EFI_CONFIGURATION_TABLE *>(ConfigAt);
  SystemTable_ = E.AllocStatic(sizeof St);
  E.WriteBytes(SystemTable_, &St, sizeof St, "system table");
  // The address of this 16-byte area is the image handle value; HandleIn and HandleOut translate
  // it to and from the core's own handle.
  ImageHandle_ = E.AllocStatic(16);

  // Configuration token protocol.
  TOKEN_PROTOCOL T{};
  // Each getter's result is widened to the 64-bit return register.
  Slot(T.Get8, E.AddThunk("Token.Get8", [&E] { return uint64_t(TokenProtocol()->Get8(E.Arg(0))); }));
  Slot(T.Get32, E.AddThunk("Token.Get32", [&E] { return uint64_t(TokenProtocol()->Get32(E.Arg(0))); }));
  Slot(T.Get64, E.AddThunk("Token.Get64", [&E] { return uint64_t(TokenProtocol()->Get64(E.Arg(0))); }));
  Slot(T.GetPtr, E.AddThunk("Token.GetPtr", [this, &E] {
    UINTN Token = E.Arg(0);
    return TokenMirror(E, TokenProtocol()->GetPtr(Token), Token);
  }));
  Slot(T.GetSize, E.AddThunk("Token.GetSize", [&E] { return uint64_t(TokenProtocol()->GetSize(E.Arg(0))); }));
  TokenProtocol_ = E.AllocStatic(sizeof T);
  E.WriteBytes(TokenProtocol_, &T, sizeof T, "token protocol");

  // Register access protocol: the descriptor is copied in and out.
  REGISTER_ACCESS_PROTOCOL Ra{};
  // The descriptor is copied in before the call and back after it, so changes made by the host
  // service reach the image. A null pointer stays null.
  Slot(Ra.GetAddress, E.AddThunk("RegisterAccess.GetAddress", [this, &E] {
    uint64_t At = E.Arg(0);
    RegAccessDescriptor D{};
    if (At != 0) E.ReadBytes(At, &D, sizeof D, "register access descriptor");
    UINTN Address = DxeCore_->RegisterAccess()->GetAddress(At != 0 ? &D : nullptr);
    if (At != 0) E.WriteBytes(At, &D, sizeof D, "register access descriptor");
    return uint64_t(Address);
  }));
  RegisterAccess_ = E.AllocStatic(sizeof Ra);
  E.WriteBytes(RegisterAccess_, &Ra, sizeof Ra, "register access protocol");

  // Setup-item service: the name is read up to its NUL (64 bytes at most).
  SETUP_ITEM_CONTROL Sc{};
  Slot(Sc.SuppressSetupItem, E.AddThunk("SuppressSetupItem", [this, &E] {
    uint64_t NameAt = E.Arg(0);
    const CHAR8 *Name = nullptr;
    if (NameAt != 0) {
      std::string Text;
      // Names longer than 64 characters are cut at 64. The text is kept in Names_ until the boot
      // state is cleared.
      for (unsigned I = 0; I < 64; I++) {
        char C = char(E.Read(NameAt + I, 1, "setup item name"));
        if (C == '\0') break;
        Text.push_back(C);
      }
      Names_.push_back(Text);
      Name = Names_.back().c_str();
    }
    // HostSetupItems_ was recorded when DxeInterfaceToGuest handed this table to the image.
    return static_cast<SETUP_ITEM_CONTROL *>(HostSetupItems_)->SuppressSetupItem(Name, E.Arg(1));
  }));
  SetupItems_ = E.AllocStatic(sizeof Sc);
  E.WriteBytes(SetupItems_, &Sc, sizeof Sc, "setup-item service");

  // SMBIOS editing service: the copy it hands out becomes emulated pool
  // memory, freed through the core like any pool buffer.
  SMBIOS_EDIT_PROTOCOL Sm{};
  Slot(Sm.DeleteRecordByHandle, E.AddThunk("Smbios.DeleteRecordByHandle", [this, &E] {
    return static_cast<SMBIOS_EDIT_PROTOCOL *>(HostSmbios_)->DeleteRecordByHandle(UINT16(E.Arg(0)));
  }));
  Slot(Sm.FindRecordByType, E.AddThunk("Smbios.FindRecordByType", [this, &E] {
    // The record pointer is in-out. When the service changes it, a non-null record is copied into
    // new pool memory of the returned size and mapped to the host record for FreePool; a null
    // result is written as 0. The size is always written back when asked for.
    uint64_t RecordAt = E.Arg(2), SizeAt = E.Arg(3);
    UINT8 *Record = RecordAt != 0 ? reinterpret_cast<UINT8 *>(HostPtr(E.Read(RecordAt, 8, "record pointer"))) : nullptr;
    UINT8 *Before = Record;
    UINT16 Size = SizeAt != 0 ? UINT16(E.Read(SizeAt, 2, "record size")) : 0;
    EFI_STATUS S = static_cast<SMBIOS_EDIT_PROTOCOL *>(HostSmbios_)->FindRecordByType(
        UINT8(E.Arg(0)), UINT8(E.Arg(1)), RecordAt != 0 ? &Record : nullptr, SizeAt != 0 ? &Size : nullptr);
    if (RecordAt != 0 && Record != Before) {
      uint64_t G = 0;
      if (Record != nullptr) {
        G = E.AllocPool(Size);
        E.WriteBytes(G, Record, Size, "SMBIOS record copy");
        PoolToHost_[G] = Record;
      }
      E.Write(RecordAt, 8, G, "record pointer");
    }
    if (SizeAt != 0) E.Write(SizeAt, 2, Size, "record size");
    return S;
  }));
  Smbios_ = E.AllocStatic(sizeof Sm);
  E.WriteBytes(Smbios_, &Sm, sizeof Sm, "SMBIOS editing service");
}

void *ImageRunner::CorePoolBytes(uint64_t Guest, uint64_t Length) {
  // upper_bound finds the first buffer that starts above Guest; stepping back gives the one
  // starting at or below it.
  auto It = PoolToHost_.upper_bound(Guest);
  if (It == PoolToHost_.begin() || Length == 0) return nullptr;
  --It;
  auto Size = PoolSizes_.find(It->first);
  // Only buffers with a recorded size qualify, and the range must fit. Example: a 0x20-byte buffer
  // at 0x70000, with Guest 0x70018 and length 8, gives host + 0x18; a length of 9 gives null.
  if (Size == PoolSizes_.end() || Guest - It->first > Size->second || Length > Size->second - (Guest - It->first)) {
    return nullptr;
  }
  return static_cast<uint8_t *>(It->second) + (Guest - It->first);
}

uint64_t ImageRunner::DxeInterfaceToGuest(void *Host) {
  // Order of tests: null, the token protocol, register access, then the platform's setup-item and
  // SMBIOS interfaces. For the last two the host pointer is remembered for their thunks.
  if (Host == nullptr) return 0;
  if (Host == TokenProtocol()) return TokenProtocol_;
  if (Host == DxeCore_->RegisterAccess()) return RegisterAccess_;
  for (const DxeCore::Interface &I : DxeCore_->Installed) {
    if (I.Pointer != Host) continue;
    if (GuidEqual(I.Guid, SetupItemsGuid)) {
      HostSetupItems_ = Host;
      return SetupItems_;
    }
    if (GuidEqual(I.Guid, SmbiosGuid)) {
      HostSmbios_ = Host;
      return Smbios_;
    }
  }
  uint64_t V = GuestVal(Host);
  // Values inside guest RAM or the mapped driver image are interfaces the image installed,
  // returned unchanged.
  if (Dxe->InRam(V, 1) || (V >= DXE_IMAGE_BASE && V < DXE_IMAGE_BASE + DxeImage.SizeOfImage)) return V;
  // A platform interface with no members of its own (the slot-pruning
  // trigger): an emulated copy of its first bytes.
  auto It = Blobs_.find(Host);
  if (It == Blobs_.end()) {
    uint64_t G = Dxe->AllocBoot(16);
    Dxe->WriteBytes(G, Host, 8, "interface");
    It = Blobs_.emplace(Host, G).first;
  }
  return It->second;
}

VOID EFIAPI ImageRunner::EventTrampoline(EFI_EVENT Event, VOID *Context) {
  auto *C = static_cast<EventContext *>(Context);
  // The event handle passes as its raw value. A DeadLoopStop or ImageFault thrown by the guest
  // callback propagates out through the host core.
  C->Self->Dxe->Call(C->GuestNotify, {GuestVal(Event), C->GuestContext}, "event notification");
}

void ImageRunner::StartDxe(DxeCore &Core) {
  // Boot maps are not cleared here, so pool, GUID and event entries from the pre-memory phase stay
  // until EndRun or the next StartBoot.
  CurrentRunner = this;
  M_ = &Core.M;
  DxeCore_ = &Core;
  HostSetupItems_ = HostSmbios_ = nullptr;
  Dxe->StartBoot(*M_);
  M_->CallbackOrigin = [this](const void *Function, const void *Context) { return GuestCallback(Function, Context); };
}

// Only the image's writable bytes are restored; the engine's boot memory and registers are left as
// they are.
void ImageRunner::ResetDxeState() { Dxe->ResetImageData(); }

EFI_STATUS ImageRunner::DxeEntry() {
  try {
    // The entry gets the static image handle and the system table built in BuildDxePlatform.
    return Run(*Dxe, Dxe->ImageAddress(DxeImage.EntryRva), {ImageHandle_, SystemTable_}, "KorvaneDxeEntry");
  } catch (const DeadLoopStop &) {
    M_->DeadLoop();
  }
}

// Same as HasPeiHook, with 8-byte slots.
bool ImageRunner::HasDxeHook(unsigned Slot) {
  uint64_t Table = GuestVal(DxeCore_->Find(HooksDxeGuid));
  return Table != 0 && Dxe->Read(Table + 8 * Slot, 8, "BoardHooksDxe") != 0;
}

EFI_STATUS ImageRunner::GetMacAddresses(uint8_t *First, uint8_t *Second) {
  uint64_t Table = GuestVal(DxeCore_->Find(HooksDxeGuid));
  uint64_t Fn = Dxe->Read(Table + 8 * 4, 8, "BoardHooksDxe");
  // Areas of 10 and 19 bytes sit in 16- and 32-byte boot buffers. Slot 4 receives both pointers,
  // and both areas are copied back after the call.
  uint64_t A = Dxe->AllocBoot(16), B = Dxe->AllocBoot(32);
  Dxe->WriteBytes(A, First, 10, "first address area");
  Dxe->WriteBytes(B, Second, 19, "second address area");
  EFI_STATUS S;
  try {
    S = Run(*Dxe, Fn, {A, B}, "slot 4");
  } catch (const DeadLoopStop &) {
    M_->DeadLoop();
  }
  Dxe->ReadBytes(A, First, 10, "first address area");
  Dxe->ReadBytes(B, Second, 19, "second address area");
  return S;
}

std::vector<uint8_t> ImageRunner::DxeState() {
  // DriverStateSize bytes at gDxe inside the writable image, read as the image last left them.
  std::vector<uint8_t> Raw(DriverStateSize());
  Dxe->ReadBytes(Dxe->ImageAddress(DxeStateRva_), Raw.data(), Raw.size(), "module state");
  return Raw;
}

}  // namespace sim::engine
