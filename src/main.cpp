#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"
#include "run_driver.h"

int main(int argc, char** argv) {
  std::unique_ptr<platform> host = make_host_platform();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int code = run_driver(*host, args);
  // Every message and the echoed report went to standard output; when that
  // failed (a full disk, a closed pipe) the run must not look successful.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fputs("Cannot write standard output\n", stderr);
    if (code == 0) code = 2;
  }
  return code;
}
