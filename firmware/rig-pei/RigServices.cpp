// The services the rig puts in front of the module: a recording token
// service, an SMBus2 PPI over q35's own SMBus controller (00:1f.3) and an
// IPMI transport PPI that answers from the scenario's script or over QEMU's
// simulated BMC on the KCS interface.
#include "RigPei.h"

namespace rig {

namespace {

// ---- Token service ---------------------------------------------------------------

UINT64 TokenValueOf(RigState *S, UINTN Token) {
  // Backs the token, SMBus2 and IPMI transport PPIs with rig functions that record each call in
  // the RigState reached through State(), so a step's reads, writes, SMBus traffic and BMC
  // requests can be reported afterwards. InitTokenService points every TOKEN_PPI slot at a
  // counting stub before wiring the five members the module uses. InitSmbus saves and reprograms
  // the SMBus function's BAR, command and host configuration, and RestoreSmbus writes them back.
  // IpmiSendCommand either replays scripted answers in order or talks to the BMC over KCS.
  for (UINTN I = 0; I < S->TokenCount; I++) {
    if (S->Tokens[I].Token == Token) return S->Tokens[I].Value;
  }
  // An unknown token reads as 0, which cannot be told apart from a stored 0.
  return 0;
}

VOID StoreToken(RigState *S, UINTN Token, UINT32 Width, UINT64 Value) {
  // Every write is logged, repeats included, up to MAX_LOG. The table then updates the token in
  // place or appends it; once MAX_TOKENS are held, a new token is logged but not kept, so later
  // reads of it return 0.
  if (S->WriteCount < MAX_LOG) S->Writes[S->WriteCount++] = {static_cast<UINT32>(Token), Width, Value};
  for (UINTN I = 0; I < S->TokenCount; I++) {
    if (S->Tokens[I].Token == Token) {
      S->Tokens[I].Value = Value;
      return;
    }
  }
  if (S->TokenCount < MAX_TOKENS) S->Tokens[S->TokenCount++] = {static_cast<UINT32>(Token), Value};
}

VOID NoteRead(RigState *S, UINTN Token) {
  // Reads past MAX_LOG are dropped without notice.
  if (S->ReadCount < MAX_LOG) S->Reads[S->ReadCount++] = static_cast<UINT32>(Token);
}

UINT64 EFIAPI TokenGet64(UINTN Token) {
  RigState *S = State();
  NoteRead(S, Token);
  return TokenValueOf(S, Token);
}
VOID *EFIAPI TokenGetPtr(UINTN Token) {
  RigState *S = State();
  NoteRead(S, Token);
  // The read is recorded, but no pointer token is backed, so the caller always gets null.
  return nullptr;
}
EFI_STATUS EFIAPI TokenSet8(UINTN Token, UINT8 Value) {
  // Width records which setter was used (8, 32 or 64); the value is widened to 64 bits.
  StoreToken(State(), Token, 8, Value);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TokenSet32(UINTN Token, UINT32 Value) {
  StoreToken(State(), Token, 32, Value);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TokenSet64(UINTN Token, UINT64 Value) {
  StoreToken(State(), Token, 64, Value);
  return EFI_SUCCESS;
}
// Members the module has no business calling: counted, answered with 0.
UINTN EFIAPI TokenUnexpected() {
  State()->UnknownTokenCalls++;
  return 0;
}

// ---- SMBus: q35's ICH9 controller ------------------------------------------------

constexpr UINT32 SMBUS_DEV = 31, SMBUS_FN = 3;
constexpr UINT32 SMBUS_BAR_REGISTER = 0x20;  // I/O BAR 4
constexpr UINT32 SMBUS_HOST_CONFIG = 0x40;   // bit 0: host controller enable
constexpr UINT16 SMBUS_IO = 0x0E00;
constexpr UINT16 HST_STS = SMBUS_IO + 0, HST_CNT = SMBUS_IO + 2, HST_CMD = SMBUS_IO + 3,
                 XMIT_SLVA = SMBUS_IO + 4, HST_D0 = SMBUS_IO + 5;
constexpr UINT8 STS_BUSY = 0x01, STS_DONE = 0x02, STS_DEV_ERR = 0x04, STS_BUS_ERR = 0x08,
                STS_FAILED = 0x10, STS_ALL = 0xFF;
constexpr UINT8 CNT_START_BYTE_DATA = 0x40 | 0x08;

EFI_STATUS SmbusByteData(UINT8 Address, UINT8 Command, bool Read, UINT8 *Data) {
  // Clearing every status bit first stops a DONE or error left by an earlier transfer from ending
  // this one's poll.
  Out8(HST_STS, STS_ALL);
  // The 7-bit address goes in the upper bits with the read flag in bit 0: a read of address 0x50
  // becomes 0xA1.
  Out8(XMIT_SLVA, static_cast<UINT8>(Address << 1 | (Read ? 1 : 0)));
  Out8(HST_CMD, Command);
  if (!Read) Out8(HST_D0, *Data);
  Out8(HST_CNT, CNT_START_BYTE_DATA);
  for (UINT32 Poll = 0; Poll < 100000; Poll++) {
    UINT8 Sts = In8(HST_STS);
    // Error bits are tested before DONE, so a transfer that reports both counts as failed.
    if (Sts & (STS_DEV_ERR | STS_BUS_ERR | STS_FAILED)) {
      Out8(HST_STS, STS_ALL);
      return EFI_DEVICE_ERROR;
    }
    // Success needs DONE with BUSY clear; on a read the byte is fetched before the status is
    // cleared.
    if ((Sts & STS_DONE) && !(Sts & STS_BUSY)) {
      if (Read) *Data = In8(HST_D0);
      Out8(HST_STS, STS_ALL);
      return EFI_SUCCESS;
    }
  }
  // After 100000 polls with no outcome the status is left as it is; the next transfer clears it
  // first.
  return EFI_TIMEOUT;
}

EFI_STATUS EFIAPI SmbusExecute(const EFI_PEI_SMBUS2_PPI *, EFI_SMBUS_DEVICE_ADDRESS Slave,
                               EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN,
                               UINTN *Length, VOID *Buffer) {
  RigState *S = State();
  UINT8 Address = static_cast<UINT8>(Slave.SmbusDeviceAddress & 0x7F);
  UINT8 *Data = static_cast<UINT8 *>(Buffer);
  // Only single-byte reads and writes with a length of 1 and a one-byte command reach the bus;
  // anything else is counted and refused without bus traffic.
  if ((Operation != EfiSmbusReadByte && Operation != EfiSmbusWriteByte) || Length == nullptr || *Length != 1 ||
      Data == nullptr || Command > 0xFF) {
    S->OtherSmbus++;
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = SmbusByteData(Address, static_cast<UINT8>(Command), Operation == EfiSmbusReadByte, Data);
  if (Operation == EfiSmbusWriteByte) {
    // Every write is logged as a mux write whatever its address, and only the first four are kept.
    if (S->MuxCount < 4) S->Mux[S->MuxCount++] = {Address, *Data, Status};
  } else if (Address >= 0x50 && Address <= 0x57) {
    // Reads of 0x50 to 0x57 are tallied per address, for example 0x52 into Eeprom[2]. FailedAt is
    // written only while negative, so it keeps the first failing offset.
    EepromScan &E = S->Eeprom[Address - 0x50];
    if (EFI_ERROR(Status)) {
      if (E.FailedAt < 0) E.FailedAt = static_cast<INT32>(Command);
    } else {
      E.GoodReads++;
    }
  } else {
    S->OtherSmbus++;
  }
  return Status;
}

// ---- IPMI ---------------------------------------------------------------------------

// KCS interface of QEMU's isa-ipmi-kcs: data port and command/status port.
constexpr UINT16 KCS_DATA = 0xCA2, KCS_STATUS = 0xCA3;
constexpr UINT8 KCS_OBF = 0x01, KCS_IBF = 0x02;
constexpr UINT8 KCS_STATE_MASK = 0xC0, KCS_IDLE = 0x00, KCS_READ = 0x40, KCS_WRITE = 0x80;
constexpr UINT8 KCS_WRITE_START = 0x61, KCS_WRITE_END = 0x62, KCS_READ_BYTE = 0x68;
constexpr UINT32 KCS_POLLS = 1000000;

bool KcsWaitInputClear() {
  for (UINT32 I = 0; I < KCS_POLLS; I++) {
    if ((In8(KCS_STATUS) & KCS_IBF) == 0) return true;
  }
  return false;
}
bool KcsWaitOutputFull() {
  for (UINT32 I = 0; I < KCS_POLLS; I++) {
    if (In8(KCS_STATUS) & KCS_OBF) return true;
  }
  return false;
}
VOID KcsClearOutput() {
  if (In8(KCS_STATUS) & KCS_OBF) In8(KCS_DATA);
}
bool KcsInState(UINT8 Want) { return (In8(KCS_STATUS) & KCS_STATE_MASK) == Want; }

// One request and its response over KCS; Response receives netfn, command,
// completion code and data. Returns the response length, 0 on a protocol error.
UINTN KcsTransfer(const UINT8 *Request, UINTN RequestLength, UINT8 *Response, UINTN Capacity) {
  // The write phase is WRITE_START on the status port, then all but the last byte on the data
  // port, then WRITE_END, then the last byte. After each write, input must drain and the interface
  // must still report the write state. A 3-byte request sends bytes 0 and 1 in the loop and byte 2
  // after WRITE_END. RequestLength must be at least 1.
  if (!KcsWaitInputClear()) return 0;
  // Discards any stale output byte so that only bytes of this exchange are read later.
  KcsClearOutput();
  Out8(KCS_STATUS, KCS_WRITE_START);
  if (!KcsWaitInputClear() || !KcsInState(KCS_WRITE)) return 0;
  KcsClearOutput();
  for (UINTN I = 0; I + 1 < RequestLength; I++) {
    Out8(KCS_DATA, Request[I]);
    if (!KcsWaitInputClear() || !KcsInState(KCS_WRITE)) return 0;
    KcsClearOutput();
  }
  Out8(KCS_STATUS, KCS_WRITE_END);
  if (!KcsWaitInputClear() || !KcsInState(KCS_WRITE)) return 0;
  KcsClearOutput();
  Out8(KCS_DATA, Request[RequestLength - 1]);
  UINTN N = 0;
  // In the read phase, each byte seen in READ state is taken and acknowledged with READ_BYTE. IDLE
  // ends the response after the final byte is drained; any other state, or 64 rounds without IDLE,
  // is a protocol error. Bytes beyond Capacity are dropped, so the result never exceeds Capacity.
  for (UINTN Guard = 0; Guard < 64; Guard++) {
    if (!KcsWaitInputClear()) return 0;
    if (KcsInState(KCS_READ)) {
      if (!KcsWaitOutputFull()) return 0;
      UINT8 B = In8(KCS_DATA);
      if (N < Capacity) Response[N++] = B;
      Out8(KCS_DATA, KCS_READ_BYTE);
    } else if (KcsInState(KCS_IDLE)) {
      if (KcsWaitOutputFull()) In8(KCS_DATA);
      return N;
    } else {
      return 0;
    }
  }
  return 0;
}

EFI_STATUS EFIAPI IpmiSendCommand(IPMI_TRANSPORT_PPI *, UINT8 NetFunction, UINT8 Lun, UINT8 Command,
                                  UINT8 *CommandData, UINT32 CommandDataSize, UINT8 *ResponseData,
                                  UINT8 *ResponseDataSize) {
  RigState *S = State();
  // R keeps only the first 8 data bytes, but Length holds the full size truncated to 8 bits.
  BmcRequest R{};
  R.NetFn = NetFunction;
  R.Command = Command;
  R.Length = static_cast<UINT8>(CommandDataSize);
  for (UINT32 I = 0; I < CommandDataSize && I < sizeof(R.Data); I++) R.Data[I] = CommandData[I];
  // A null size pointer means there is no room for response data.
  UINT8 Capacity = ResponseDataSize != nullptr ? *ResponseDataSize : 0;
  if (S->Ipmi == IpmiMode::Kcs) {
    UINT8 Request[2 + 16];
    UINTN Length = 2;
    // NetFn goes in the upper six bits and the LUN in the low two: NetFn 0x06 with LUN 0 gives
    // 0x18. At most 16 data bytes are sent.
    Request[0] = static_cast<UINT8>(NetFunction << 2 | (Lun & 3));
    Request[1] = Command;
    for (UINT32 I = 0; I < CommandDataSize && I < 16; I++) Request[Length++] = CommandData[I];
    UINT8 Response[3 + 32];
    UINTN Got = KcsTransfer(Request, Length, Response, sizeof(Response));
    // Fewer than 3 bytes means no completion code arrived, so 0xFF is recorded in its place and
    // the caller's size is left untouched.
    if (Got < 3) {
      R.Status = EFI_DEVICE_ERROR;
      R.Completion = 0xFF;
    } else {
      R.Completion = Response[2];
      if (R.Completion != 0) {
        // The BMC refused the command: nothing was carried out.
        R.Status = EFI_DEVICE_ERROR;
        if (ResponseDataSize != nullptr) *ResponseDataSize = 0;
      } else {
        // Data follows the three header bytes; the 35-byte buffer allows at most 32, further cut
        // to Capacity.
        UINTN N = Got - 3;
        if (N > Capacity) N = Capacity;
        for (UINTN I = 0; I < N; I++) ResponseData[I] = Response[3 + I];
        if (ResponseDataSize != nullptr) *ResponseDataSize = static_cast<UINT8>(N);
        R.Status = EFI_SUCCESS;
      }
    }
  } else {
    // Any mode other than Kcs, None included, replays scripted answers in order. Once they run
    // out, the zeroed answer means EFI_SUCCESS with no data.
    BmcAnswer A{};
    if (S->AnswerNext < S->AnswerCount) A = S->Answers[S->AnswerNext++];
    R.Status = A.Status;
    // A scripted error leaves the response buffer and size unchanged.
    if (!EFI_ERROR(A.Status)) {
      UINTN N = A.Length < Capacity ? A.Length : Capacity;
      for (UINTN I = 0; I < N; I++) ResponseData[I] = A.Data[I];
      if (ResponseDataSize != nullptr) *ResponseDataSize = static_cast<UINT8>(N);
    }
  }
  // Only the first MAX_BMC requests are recorded; the status still reaches the caller.
  if (S->BmcCount < MAX_BMC) S->Bmc[S->BmcCount++] = R;
  return R.Status;
}

}  // namespace

VOID InitTokenService(RigState *S) {
  // Treats the PPI as an array of pointers, so every member not set below falls back to
  // TokenUnexpected rather than null. This holds only while TOKEN_PPI contains nothing but
  // pointers.
  VOID **Slots = reinterpret_cast<VOID **>(&S->RigTokenPpi);
  for (UINTN I = 0; I < sizeof(TOKEN_PPI) / sizeof(VOID *); I++) {
    Slots[I] = reinterpret_cast<VOID *>(&TokenUnexpected);
  }
  S->RigTokenPpi.Get64 = &TokenGet64;
  S->RigTokenPpi.GetPtr = &TokenGetPtr;
  S->RigTokenPpi.Set8 = &TokenSet8;
  S->RigTokenPpi.Set32 = &TokenSet32;
  S->RigTokenPpi.Set64 = &TokenSet64;
}

VOID InitSmbus(RigState *S) {
  // Saves the BAR, command and host configuration before changing them so RestoreSmbus can put
  // them back. SmbusByteData needs this call first, because it uses the fixed ports at SMBUS_IO
  // that this BAR write places, with I/O decoding (command bit 0) turned on.
  S->SmbusBar = PciRead32(0, SMBUS_DEV, SMBUS_FN, SMBUS_BAR_REGISTER);
  S->SmbusCommand = PciRead32(0, SMBUS_DEV, SMBUS_FN, 0x04);
  S->SmbusHostConfig = PciRead32(0, SMBUS_DEV, SMBUS_FN, SMBUS_HOST_CONFIG);
  PciWrite32(0, SMBUS_DEV, SMBUS_FN, SMBUS_BAR_REGISTER, SMBUS_IO);
  PciWrite32(0, SMBUS_DEV, SMBUS_FN, 0x04, S->SmbusCommand | 1);
  // Clears the low byte of the host configuration and sets only its enable bit there; the upper
  // bits are kept.
  PciWrite32(0, SMBUS_DEV, SMBUS_FN, SMBUS_HOST_CONFIG, (S->SmbusHostConfig & ~0xFFu) | 1);
  S->SmbusPpi.Execute = &SmbusExecute;
}

VOID RestoreSmbus(RigState *S) {
  // Writes the saved values back in the reverse order of InitSmbus: host configuration first, then
  // command, then the BAR.
  PciWrite32(0, SMBUS_DEV, SMBUS_FN, SMBUS_HOST_CONFIG, S->SmbusHostConfig);
  PciWrite32(0, SMBUS_DEV, SMBUS_FN, 0x04, S->SmbusCommand);
  PciWrite32(0, SMBUS_DEV, SMBUS_FN, SMBUS_BAR_REGISTER, S->SmbusBar);
}

EFI_STATUS SmbusWriteEeprom(UINT8 Address, const UINT8 *Bytes, UINTN Count) {
  for (UINTN I = 0; I < Count; I++) {
    UINT8 B = Bytes[I];
    EFI_STATUS Status = SmbusByteData(Address, static_cast<UINT8>(I), false, &B);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

// Only SendCommand is set here.
VOID InitIpmi(RigState *S) { S->IpmiPpi.SendCommand = &IpmiSendCommand; }

}  // namespace rig
