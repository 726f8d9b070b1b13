// Searches over a block that look at 16 bytes at a time: the places where
// two given bytes stand a given distance apart, and the carriage returns
// that are not part of a line end. They use the compiler's generic vector
// types, which every target turns into its own instructions (SSE2 on
// x86-64, which all such processors have) or into plain code.
#pragma once

#include <cstddef>

/// The first p[i] == first with p[i + distance] == last, i + distance < q;
/// nullptr if none.
const char* find_byte_pair(const char* p, const char* q, char first, char last,
                           std::size_t distance);

/// The first carriage return in [p, q) followed by a byte other than a
/// line feed within [p, q); nullptr if none.
const char* find_lone_cr(const char* p, const char* q);
