// Reading a file a person names on the command line (a board file, a
// firmware image, its linker map): only a regular file of bounded size is
// read. The open does not block (a FIFO with no writer would hold it) and the
// kind and size are checked on the open descriptor, so a device, a FIFO or a
// directory is refused at once and an endless file (/dev/zero) is never
// read to the end.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

enum class FileProblem { NONE, CANNOT_OPEN, NOT_REGULAR, TOO_LARGE, READ_FAILED };

// Reads all of Path into Text; Text is left empty unless the result is NONE.
FileProblem ReadRegularFile(const std::string &Path, size_t MaxSize, std::string &Text);

// "1 MiB", "4 MiB", "512 KiB", "100 bytes": a limit as a person reads it.
std::string SizeText(size_t Bytes);

}  // namespace sim
