#include "directory.h"

#include "dos_text.h"
#include "messages.h"

bool switch_directory(platform& p, const std::string& path,
                      const std::string& shown) {
  bool made = true;
  if (p.has_drives() && path.find(':') != std::string::npos) {
    // Any character before a colon is taken as a drive letter: "1:" asks
    // for drive -15, which no system has, and says so.
    int drive = static_cast<short>(upper_ascii(path[0]) - 64);
    p.select_drive(drive);
    if (p.current_drive() + 1 != drive) {
      say(p, "Error changing drive to %c: (%d)\r\n", path[0], drive);
      p.pause_one_second();
      made = false;
    }
  }
  if (!p.change_directory(path)) {
    say(p, "Error changing path to: [%s]\n", shown.c_str());
    p.pause_one_second();
    made = false;
  }
  return made;
}
