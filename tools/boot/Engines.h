// The engines korvane-sim boots the firmware with: the modules built into
// the program (host), the shipped images on emulated processors (image), or
// both, one boot after the other on identical boards (compared by
// commands/EngineCompare.h).
#pragma once

#include <memory>
#include <string>

#include "boardfile/Board.h"
#include "boot/Simulation.h"
#include "TraceCompare.h"

namespace sim::engine {
class ImageRunner;
}

namespace korvane {

constexpr int EXIT_ENGINES_DIFFER = 4;  // --engine both: the engines did not do the same

struct Engines {
  std::string Mode = "host";  // host, image or both
  std::unique_ptr<sim::engine::ImageRunner> Image;
  // The two traces of the last comparison (commands/EngineCompare.h): each
  // comparison empties them and keeps their storage.
  std::vector<sim::engine::TracedEntry> HostTrace, ImageTrace;
  Engines();
  ~Engines();
  // The runner a single-engine boot uses (null: the host build).
  sim::ModuleRunner *Runner() const;
};

// Loads the images for image and both; InputError for an image that cannot
// be used (the message names the file and what was expected).
std::unique_ptr<Engines> MakeEngines(const std::string &Mode, const std::string &PeiImage,
                                     const std::string &DxeImage);

// The stack each call into the images used in the last image boot.
std::string StackText(const Engines &E);

}  // namespace korvane
