#include <string>
#include <vector>

#include "platform.h"
#include "run_driver.h"

int main(int argc, char** argv) {
  std::unique_ptr<platform> host = make_host_platform();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run_driver(*host, args);
}
