// Writing a finished report where the person asked for it.
#pragma once

#include <iosfwd>
#include <string>

namespace korvane {

// Writes Text to the file at Path. A regular file (or a path that does not
// exist yet) is replaced atomically: the text goes to a uniquely named
// temporary in the same folder, which is then renamed over the target, so a
// reader sees the old file or the new one and nothing of the person's is
// overwritten on the way. A symbolic link is followed and its target
// replaced; anything else that exists (a FIFO, a terminal, /dev/stdout,
// /dev/null) is opened and written straight through. Throws InputError
// naming Path when anything cannot be written (a full disk included).
void WriteOutputFile(const std::string &Path, const std::string &Text);

// Writes Text to an already open stream and checks that it arrived.
void WriteStream(std::ostream &Out, const std::string &Text, const std::string &Name);

}  // namespace korvane
