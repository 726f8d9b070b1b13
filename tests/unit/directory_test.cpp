/*
 * Drives switch_directory against a fake platform that records each call as a line of text, and
 * compares the whole record, so a missing, extra or misplaced call fails as surely as a wrong one.
 * A failed step prints a message and pauses, and a failed drive change does not keep the directory
 * change from being tried.
 */
#include "directory.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

TEST(directory, reports_a_failed_change_and_pauses) {
  fake_platform p;
  p.directories = {"logs"};
  switch_directory(p, "logs", "LOGS");
  switch_directory(p, "nowhere", "NOWHERE");
  EXPECT_EQ(p.events,
            (std::vector<std::string>{
                "chdir logs", "chdir nowhere",
                "print Error changing path to: [NOWHERE]\n", "pause"}));
}

TEST(directory, colon_is_an_ordinary_character_without_drives) {
  fake_platform p;
  p.directories = {"a:b"};
  switch_directory(p, "a:b", "A:B");
  EXPECT_EQ(p.events, (std::vector<std::string>{"chdir a:b"}));
}

TEST(directory, selects_the_drive_first_where_there_are_drives) {
  // The drive number is counted from the first character in upper case, with A as 1: d gives 4, Q
  // gives 17, and the digit 1 gives 49 - 65 + 1 = -15.
  struct case_ {
    const char* path;
    std::vector<std::string> events;
  } cases[] = {
      {"D:\\LOGS", {"select drive 4", "chdir D:\\LOGS"}},
      {"d:\\logs", {"select drive 4", "chdir d:\\logs"}},
      {"LOGS", {"chdir LOGS"}},
      {"Q:",
       {"select drive 17", "print Error changing drive to Q: (17)\r\n", "pause",
        "chdir Q:", "print Error changing path to: [Q:]\n", "pause"}},
      {"q:",
       {"select drive 17", "print Error changing drive to q: (17)\r\n", "pause",
        "chdir q:", "print Error changing path to: [Q:]\n", "pause"}},
      {"1:",
       {"select drive -15", "print Error changing drive to 1: (-15)\r\n",
        "pause", "chdir 1:", "print Error changing path to: [1:]\n", "pause"}},
      {"DX:",
       {"select drive 4", "chdir DX:", "print Error changing path to: [DX:]\n",
        "pause"}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.path);
    fake_platform p;
    p.drives = true;
    p.existing_drives = {2, 3};
    p.directories = {"D:\\LOGS", "d:\\logs", "LOGS"};
    std::string shown = c.path;
    // The drive message shows the path as passed, the directory message this upper-case form.
    for (char& ch : shown) ch = static_cast<char>(std::toupper(ch));
    switch_directory(p, c.path, shown);
    EXPECT_EQ(p.events, c.events);
  }
}
