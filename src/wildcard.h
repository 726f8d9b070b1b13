// The file-name wildcard of DOS users, for hosts whose system has none:
// '*' matches any run of characters, dots included, '?' exactly one, every
// other character itself, ASCII-case-insensitively; "*.*" matches every
// name, with or without a dot.
#pragma once

#include <string_view>

bool wildcard_match(std::string_view pattern, std::string_view name);
