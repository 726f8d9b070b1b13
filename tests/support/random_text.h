// Seeded random texts for the tests that compare a fast search with a
// plain one.
#pragma once

#include <cstddef>
#include <random>
#include <string>

/// A text of 0 to `longest` characters drawn from alphabet; repeating a
/// character in alphabet makes it more frequent.
inline std::string random_text(std::mt19937& rng, const std::string& alphabet,
                               std::size_t longest) {
  std::string text(std::uniform_int_distribution<std::size_t>(0, longest)(rng),
                   ' ');
  for (char& c : text)
    c = alphabet[std::uniform_int_distribution<std::size_t>(
        0, alphabet.size() - 1)(rng)];
  return text;
}
