// The baseboard management controller as the pre-memory phase sees it: the
// platform's IPMI transport PPI, and behind the BMC a device at 7-bit address
// 0x33 on its private I2C bus 6 (channel 0), reached with Application Master
// Write-Read requests (IPMI 2.0: bus byte, 8-bit slave address, read count,
// bytes to write). The first byte written selects a device register; further
// bytes are written from there on, then the read count is read from there on.
// Register 7 is the card byte the board reads, register 8 receives the
// board's port-kind report.
//
// Every request is recorded in Requests (network function, LUN, command, data,
// the response capacity passed in, the status) and in the machine trace as
// service "Ipmi.SendCommand" with argument (netfn << 16) | (lun << 8) | command.
//
// Scripted failures: each request of a kind takes the next status queued for
// that kind; a queued EFI_SUCCESS lets that attempt through, an empty queue
// means success. A failing request writes neither the response nor its size.
//
//   sim::BmcModel Bmc(M);
//   Pei.Install(IpmiGuid, Bmc.Ppi());
//   Bmc.Registers[sim::BmcModel::CARD_REGISTER] = 0x3B;
//   Bmc.Script(sim::BmcModel::DeviceRead, {EFI_DEVICE_ERROR, EFI_SUCCESS});
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "Board/BoardIoMap.h"
#include "Ppi/IpmiTransportPpi.h"
#include "Machine.h"

namespace sim {

// What a board file sets of the BMC: whether the platform has the IPMI
// transport, the card byte in the device's register 7, and how many of the
// first reads of it and writes of the report fail.
struct BmcSettings {
  bool Present = true;
  uint8_t Register7 = 0;
  unsigned ReadFailures = 0;    // first N Master Write-Read reads of register 7 fail
  unsigned ReportFailures = 0;  // first N writes of the report fail
};

class BmcModel {
 public:
  static constexpr uint8_t DEVICE_BUS = BMC_DEVICE_BUS;
  static constexpr uint8_t DEVICE_ADDRESS = BMC_DEVICE_ADDRESS;
  static constexpr uint8_t CARD_REGISTER = BMC_DEVICE_CARD_REGISTER;
  static constexpr uint8_t REPORT_REGISTER = BMC_DEVICE_REPORT_REGISTER;
  static constexpr uint8_t OEM_COMMAND = BMC_OEM_DEVICE_ACCESS;

  enum RequestKind {
    OemAccess,    // OEM 0x30 / 0x70
    DeviceRead,   // Master Write-Read with a read count
    DeviceWrite,  // Master Write-Read that only writes
    OtherRequest,
  };

  struct Request {
    uint8_t NetFn;
    uint8_t Lun;
    uint8_t Command;
    std::vector<uint8_t> Data;
    uint8_t ResponseCapacity;  // the response size as passed in
    EFI_STATUS Status;
    bool operator==(const Request &O) const {
      return NetFn == O.NetFn && Lun == O.Lun && Command == O.Command && Data == O.Data;
    }
  };

  explicit BmcModel(Machine &M);
  BmcModel(const BmcModel &) = delete;
  BmcModel &operator=(const BmcModel &) = delete;

  // The PPI to install under IPMI_TRANSPORT_PPI_GUID.
  IPMI_TRANSPORT_PPI *Ppi() { return &Record_.Ppi; }

  // A board's settings, all at once: the card register and the scripted
  // failures (each failing attempt answers EFI_DEVICE_ERROR).
  void Apply(const BmcSettings &Settings);
  // Whether the platform installs the transport PPI.
  bool Present() const { return Present_; }

  void Script(RequestKind Kind, std::vector<EFI_STATUS> Statuses) {
    Scripted_[Kind].insert(Scripted_[Kind].end(), Statuses.begin(), Statuses.end());
  }
  static RequestKind KindOf(uint8_t NetFn, uint8_t Command, const std::vector<uint8_t> &Data);

  std::array<uint8_t, 256> Registers{};  // the device behind the BMC
  std::vector<std::pair<uint8_t, uint8_t>> DeviceWrites;  // register, value
  std::vector<Request> Requests;
  // Requests of one kind, in order.
  std::vector<Request> RequestsOf(RequestKind Kind) const;

  Machine &M;

 private:
  struct PpiRecord {
    IPMI_TRANSPORT_PPI Ppi;
    BmcModel *Self;
  };
  static EFI_STATUS EFIAPI SendCommandService(IPMI_TRANSPORT_PPI *This, UINT8 NetFunction, UINT8 Lun,
                                              UINT8 Command, UINT8 *CommandData, UINT32 CommandDataSize,
                                              UINT8 *ResponseData, UINT8 *ResponseDataSize);
  EFI_STATUS Carry(uint8_t NetFn, uint8_t Command, const std::vector<uint8_t> &Data, UINT8 *Response,
                   UINT8 *ResponseSize);

  PpiRecord Record_{};
  std::map<RequestKind, std::deque<EFI_STATUS>> Scripted_;
  bool Present_ = true;
};

}  // namespace sim
