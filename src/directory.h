// Makes a directory current, selecting its drive first where the host has
// drives. Failures are reported with a one-second pause each; the run goes
// on in whatever directory is current, and only --strict asks whether.
#pragma once

#include <string>

#include "platform.h"

/// Changes to path (as typed, for the file system); messages show `shown`.
/// False where the drive or the directory could not be made current.
bool switch_directory(platform& p, const std::string& path,
                      const std::string& shown);
