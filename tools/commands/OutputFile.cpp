#include "commands/OutputFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boardfile/Board.h"

namespace korvane {

namespace {

[[noreturn]] void Fail(const std::string &Path, int Error) {
  throw InputError(Path, "", std::string("cannot be written: ") + std::strerror(Error) +
                                 "; expected a writable output path");
}

std::string Folder(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

// Follows symbolic links at Path (a dangling one included) to the path the
// text should land at. Gives up after as many links as the kernel follows.
std::string FollowLinks(const std::string &Path) {
  std::string At = Path;
  for (int Hops = 0; Hops < 40; Hops++) {
    struct stat St;
    if (lstat(At.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) return At;
    char Buf[PATH_MAX];
    ssize_t N = readlink(At.c_str(), Buf, sizeof Buf - 1);
    if (N < 0) Fail(Path, errno);
    std::string Target(Buf, size_t(N));
    At = Target[0] == '/' ? Target : Folder(At) + "/" + Target;
  }
  Fail(Path, ELOOP);
}

// Writes all of Text to an open descriptor; returns 0 or the error.
int WriteAll(int Fd, const std::string &Text) {
  size_t Done = 0;
  while (Done < Text.size()) {
    ssize_t N = write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return errno;
    if (N == 0) return EIO;
    Done += size_t(N);
  }
  return 0;
}

void WriteThrough(const std::string &Path, const std::string &Shown, const std::string &Text) {
  int Fd = open(Path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (Fd < 0) Fail(Shown, errno);
  int Error = WriteAll(Fd, Text);
  if (close(Fd) != 0 && Error == 0) Error = errno;
  if (Error != 0) Fail(Shown, Error);
}

void ReplaceAtomically(const std::string &Path, const std::string &Shown, const std::string &Text, const struct stat *Old) {
  std::string Base = Path.substr(Path.rfind('/') == std::string::npos ? 0 : Path.rfind('/') + 1);
  std::string Temp = Folder(Path) + "/." + Base + ".korvane-sim-XXXXXX";
  int Fd = mkstemp(&Temp[0]);
  if (Fd < 0) Fail(Shown, errno);
  // A replaced file keeps its permissions; a new one gets the usual ones.
  mode_t Mode;
  if (Old != nullptr) {
    Mode = Old->st_mode & 07777;
  } else {
    mode_t Mask = umask(0);
    umask(Mask);
    Mode = 0666 & ~Mask;
  }
  int Error = fchmod(Fd, Mode) != 0 ? errno : 0;
  if (Error == 0) Error = WriteAll(Fd, Text);
  if (Error == 0 && fsync(Fd) != 0) Error = errno;
  if (close(Fd) != 0 && Error == 0) Error = errno;
  if (Error == 0 && rename(Temp.c_str(), Path.c_str()) != 0) Error = errno;
  if (Error != 0) {
    unlink(Temp.c_str());
    Fail(Shown, Error);
  }
}

}  // namespace

void WriteOutputFile(const std::string &Path, const std::string &Text) {
  if (Path.empty()) throw InputError("", "", "option --output: expected a file name, got an empty argument");
  struct stat St;
  // What the path leads to as the kernel follows it: /dev/stdout on a pipe
  // is a link to "pipe:[N]", which names no file but opens the pipe.
  if (stat(Path.c_str(), &St) == 0 && !S_ISREG(St.st_mode) && !S_ISDIR(St.st_mode)) {
    WriteThrough(Path, Path, Text);
    return;
  }
  std::string Target = FollowLinks(Path);
  if (stat(Target.c_str(), &St) == 0) {
    if (S_ISDIR(St.st_mode)) Fail(Path, EISDIR);
    if (!S_ISREG(St.st_mode)) {
      WriteThrough(Target, Path, Text);
      return;
    }
    // Replacing goes through the folder, so a read-only file would be
    // replaced without its permission being asked: it is refused instead.
    if ((St.st_mode & 0222) == 0) {
      throw InputError(Path, "", "is read-only: expected a writable file (make it writable or remove it first)");
    }
    ReplaceAtomically(Target, Path, Text, &St);
    return;
  }
  if (errno != ENOENT) Fail(Path, errno);
  ReplaceAtomically(Target, Path, Text, nullptr);
}

void WriteStream(std::ostream &Out, const std::string &Text, const std::string &Name) {
  Out << Text;
  Out.flush();
  if (!Out) throw InputError(Name, "", "cannot be written: expected a writable output");
}

}  // namespace korvane
