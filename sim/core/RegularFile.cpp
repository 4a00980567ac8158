/*
 * Reads a file into a string only when it is a regular file no larger than MaxSize, and writes a
 * byte count for people to read. ReadRegularFile checks the kind and size on the opened
 * descriptor. It then reads 64 KiB chunks until end of file, checking the running total again as
 * it grows.
 */
#include "RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

FileProblem ReadRegularFile(const std::string &Path, size_t MaxSize, std::string &Text) {
  Text.clear();
  int Fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) return FileProblem::CANNOT_OPEN;
  struct stat St {};
  FileProblem Problem = FileProblem::NONE;
  if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    Problem = FileProblem::NOT_REGULAR;
  } else if (St.st_size > off_t(MaxSize)) {
    Problem = FileProblem::TOO_LARGE;
  }
  // The size is checked again while reading: the file may grow meanwhile.
  while (Problem == FileProblem::NONE) {
    char Chunk[65536];
    ssize_t Got = read(Fd, Chunk, sizeof Chunk);
    // An interrupted read is retried; any other failure ends the loop with READ_FAILED.
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) Problem = FileProblem::READ_FAILED;
    if (Got <= 0) break;
    Text.append(Chunk, size_t(Got));
    if (Text.size() > MaxSize) Problem = FileProblem::TOO_LARGE;
  }
  close(Fd);
  if (Problem != FileProblem::NONE) Text.clear();
  return Problem;
}

std::string SizeText(size_t Bytes) {
  // Only an exact multiple takes the larger unit: 1048576 gives "1 MiB", but 1536 gives "1536
  // bytes".
  if (Bytes >= (1u << 20) && Bytes % (1u << 20) == 0) return std::to_string(Bytes >> 20) + " MiB";
  if (Bytes >= (1u << 10) && Bytes % (1u << 10) == 0) return std::to_string(Bytes >> 10) + " KiB";
  return std::to_string(Bytes) + " bytes";
}

}  // namespace sim
