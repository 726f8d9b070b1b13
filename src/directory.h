// Makes a directory current, selecting its drive first where the host has
// drives. Failures are reported with a one-second pause each and are not
// handed back: the run goes on in whatever directory is current.
#pragma once

#include <string>

#include "platform.h"

/// Changes to path (as typed, for the file system); messages show `shown`.
void switch_directory(platform& p, const std::string& path,
                      const std::string& shown);
