// korvane-sim: boots the Korvane board firmware on a simulated board.
#include <iostream>
#include <string>
#include <vector>

#include "commands/Cli.h"

int main(int argc, char **argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  return korvane::RunCli(Args, std::cout, std::cerr);
}
