// Where each network address slot 4 wrote came from, taken from what the
// network controller models answered during the hook.
#pragma once

#include <cstdint>
#include <vector>

#include "NetworkController.h"
#include "records/BootResult.h"

namespace korvane {

// Fills Boot.Macs from the two areas slot 4 wrote (bytes the hook left
// alone still hold 0xEE) and the controllers' journal of the hook.
//
// The hook reads a port's address from its controller in port order, six
// bytes from the register window or the serial number, and only for ports
// the VPD text did not supply. So the answered reads, cut into six-byte
// runs in order, are matched to the ports in order by their bytes: a port
// whose address is the next run's bytes came from that run ("register" or
// "serial-number"); a port of all ones that no run gave came from no
// controller at all ("all-ones"); any other address came from the VPD text
// ("vpd-text"), which a controller must then have delivered.
void ClassifyAddressSources(BootResult &Boot, const uint8_t *First, const uint8_t *Second,
                            const std::vector<sim::AnsweredRead> &Journal);

}  // namespace korvane
