// Fixed-capacity, length-prefixed single-byte (CP437) texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

template <std::size_t N>
struct Text {
  static_assert(N <= 255);
  uint8_t length = 0;
  char chars[N] = {};

  static constexpr std::size_t kCapacity = N;
  std::string_view view() const { return {chars, length}; }
};

// Storing a longer value keeps its first N characters.
template <std::size_t N>
void Store(Text<N>& text, std::string_view value) {
  std::size_t n = value.size() < N ? value.size() : N;
  for (std::size_t i = 0; i < n; ++i) text.chars[i] = value[i];
  text.length = static_cast<uint8_t>(n);
}

using AnswerText = Text<255>;
