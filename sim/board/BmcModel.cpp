/*
 * Simulates the BMC's IPMI transport. SendCommandService is installed as the PPI's SendCommand and
 * finds the model through the PpiRecord that wraps the PPI. It takes the next scripted status for
 * the request's kind, and only a non-error status lets Carry run the request against Registers.
 * Every request, failed or not, is then appended to Requests and reported to the machine trace.
 */
#include "BmcModel.h"

namespace sim {

BmcModel::BmcModel(Machine &Owner) : M(Owner) {
  // Self sits beside the PPI so the static callback can get back to this object; copying is
  // deleted so the stored pointer stays valid.
  Record_.Ppi.SendCommand = SendCommandService;
  Record_.Self = this;
}

void BmcModel::Apply(const BmcSettings &Settings) {
  Present_ = Settings.Present;
  Registers[CARD_REGISTER] = Settings.Register7;
  // Script appends, so these failures queue behind anything scripted earlier; read failures go to
  // DeviceRead, report failures to DeviceWrite.
  Script(DeviceRead, std::vector<EFI_STATUS>(Settings.ReadFailures, EFI_DEVICE_ERROR));
  Script(DeviceWrite, std::vector<EFI_STATUS>(Settings.ReportFailures, EFI_DEVICE_ERROR));
}

BmcModel::RequestKind BmcModel::KindOf(uint8_t NetFn, uint8_t Command, const std::vector<uint8_t> &Data) {
  if (NetFn == IPMI_NETFN_OEM && Command == OEM_COMMAND) {
    return OemAccess;
  }
  // A Master Write-Read with fewer than 3 data bytes has no read count and falls through to
  // OtherRequest; {bus, address, 1, 7} is DeviceRead, {bus, address, 0, 8, value} is DeviceWrite.
  if (NetFn == IPMI_NETFN_APP && Command == IPMI_APP_MASTER_WRITE_READ && Data.size() >= 3) {
    return Data[2] != 0 ? DeviceRead : DeviceWrite;
  }
  return OtherRequest;
}

std::vector<BmcModel::Request> BmcModel::RequestsOf(RequestKind Kind) const {
  std::vector<Request> Out;
  for (const Request &R : Requests) {
    if (KindOf(R.NetFn, R.Command, R.Data) == Kind) Out.push_back(R);
  }
  return Out;
}

EFI_STATUS EFIAPI BmcModel::SendCommandService(IPMI_TRANSPORT_PPI *This, UINT8 NetFunction, UINT8 Lun,
                                               UINT8 Command, UINT8 *CommandData, UINT32 CommandDataSize,
                                               UINT8 *ResponseData, UINT8 *ResponseDataSize) {
  // Relies on Ppi being the first member of PpiRecord, so the PPI pointer handed out by Ppi() is
  // also the record's address.
  BmcModel &Self = *reinterpret_cast<PpiRecord *>(This)->Self;
  // The capacity is captured here because Carry overwrites *ResponseDataSize with the bytes
  // actually returned.
  Request R{NetFunction, Lun, Command, {}, ResponseDataSize != nullptr ? *ResponseDataSize : uint8_t(0),
            EFI_SUCCESS};
  if (CommandData != nullptr) {
    R.Data.assign(CommandData, CommandData + CommandDataSize);
  }
  // operator[] creates an empty queue for a kind never scripted, which means success.
  std::deque<EFI_STATUS> &Queue = Self.Scripted_[KindOf(NetFunction, Command, R.Data)];
  if (!Queue.empty()) {
    R.Status = Queue.front();
    Queue.pop_front();
  }
  // A failing scripted status skips Carry, so neither the response buffer nor its size is written.
  if (!EFI_ERROR(R.Status)) {
    R.Status = Self.Carry(NetFunction, Command, R.Data, ResponseData, ResponseDataSize);
  }
  Self.Requests.push_back(R);
  // The trace argument packs the three bytes, e.g. NetFunction 0x0A, Lun 1, Command 0x20 gives
  // 0x0A0120.
  Self.M.Service("Ipmi.SendCommand", (uint64_t(NetFunction) << 16) | (uint64_t(Lun) << 8) | Command, R.Status,
                 ServiceKind::Ipmi, [&](ServiceArgs &Args) {
                   Args.push_back(ArgValue("NetFunction", NetFunction));
                   Args.push_back(ArgValue("Lun", Lun));
                   Args.push_back(ArgValue("Command", Command));
                   Args.push_back(ArgBytes("CommandData", CommandData, CommandData != nullptr ? CommandDataSize : 0));
                   Args.push_back(ArgValue("CommandDataSize", CommandDataSize));
                   Args.push_back(ArgValue("ResponseData", ResponseData != nullptr));
                   Args.push_back(ResponseDataSize != nullptr ? ArgValue("ResponseDataSize", R.ResponseCapacity)
                                                              : ArgIdentity("ResponseDataSize", nullptr));
                 });
  return R.Status;
}

EFI_STATUS BmcModel::Carry(uint8_t NetFn, uint8_t Command, const std::vector<uint8_t> &Data, UINT8 *Response,
                           UINT8 *ResponseSize) {
  // Response may be null only when the capacity passed in is 0.
  if (ResponseSize == nullptr || (Response == nullptr && *ResponseSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  switch (KindOf(NetFn, Command, Data)) {
    case OemAccess:
      *ResponseSize = 0;
      return EFI_SUCCESS;
    case DeviceRead:
    case DeviceWrite: {
      if (Data[0] != DEVICE_BUS || Data[1] != DEVICE_ADDRESS) {
        return EFI_DEVICE_ERROR;  // nobody acknowledges on that bus
      }
      uint8_t ReadCount = Data[2];
      // Checked before any register is written, so a too-small buffer leaves the device unchanged.
      if (ReadCount > *ResponseSize) {
        return EFI_BUFFER_TOO_SMALL;
      }
      uint8_t Pointer = 0;
      // Data[3] selects the register, later bytes go to successive registers (wrapping at 256),
      // and reading restarts at the selected register; {bus, address, 0, 8, 5} writes 5 to
      // register 8.
      if (Data.size() > 3) {
        Pointer = Data[3];
        for (size_t I = 4; I < Data.size(); I++) {
          Registers[Pointer] = Data[I];
          DeviceWrites.emplace_back(Pointer, Data[I]);
          Pointer = uint8_t(Pointer + 1);
        }
        Pointer = Data[3];
      }
      // With exactly 3 data bytes no register is selected and reading starts at register 0.
      for (uint8_t I = 0; I < ReadCount; I++) {
        Response[I] = Registers[uint8_t(Pointer + I)];
      }
      *ResponseSize = ReadCount;
      return EFI_SUCCESS;
    }
    case OtherRequest:
      break;
  }
  return EFI_UNSUPPORTED;  // invalid command
}

}  // namespace sim
