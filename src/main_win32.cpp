// Windows hands the arguments over in the ANSI code page, which cannot hold
// every name; the wide ones, split by the runtime's own DOS quoting rules,
// reach the program as UTF-8 instead.
#include <windows.h>

#include <string>
#include <vector>

// main.cpp's main, renamed by the build on Windows.
int quorvel_main(int argc, char** argv);

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr,
                                nullptr);
    std::string arg(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
    if (n > 0)
      WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr,
                          nullptr);
    arg.pop_back();  // the terminating zero, which the string holds anyway
    args.push_back(std::move(arg));
  }
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return quorvel_main(argc, pointers.data());
}
