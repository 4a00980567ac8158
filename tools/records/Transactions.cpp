// Bus transactions by kind and the boot time they are estimated to take.
#include "records/BootResult.h"

namespace korvane {

// Adds each counter of O into the same counter here and returns this object, so per-hook counts
// can be summed with +=; a counter left out here would be dropped from every sum.
Transactions &Transactions::operator+=(const Transactions &O) {
  Config += O.Config;
  Private += O.Private;
  Device += O.Device;
  Io += O.Io;
  DelayPasses += O.DelayPasses;
  Smbus += O.Smbus;
  Ipmi += O.Ipmi;
  Services += O.Services;
  Cpu += O.Cpu;
  return *this;
}

// Equal only when every counter compared here matches.
bool Transactions::operator==(const Transactions &O) const {
  return Config == O.Config && Private == O.Private && Device == O.Device && Io == O.Io &&
         DelayPasses == O.DelayPasses && Smbus == O.Smbus && Ipmi == O.Ipmi && Services == O.Services &&
         Cpu == O.Cpu;
}

// Each count times that kind's cost, summed: 100 config accesses at cost 1.5 and 10 I/O accesses
// at 2.0, others 0, give 170.
double EstimateMicroseconds(const Transactions &T, const TransactionCosts &C) {
  return double(T.Config) * C.Config + double(T.Private) * C.Private + double(T.Device) * C.Device +
         double(T.Io) * C.Io + double(T.DelayPasses) * C.DelayPass + double(T.Smbus) * C.Smbus +
         double(T.Ipmi) * C.Ipmi + double(T.Services) * C.Service + double(T.Cpu) * C.Cpu;
}

}  // namespace korvane
