/*
 * Replaces bytes one for one, so "a-b" and "a+b" both give "a_b".
 */
#include "tests/support/case_name.h"

#include <cctype>

std::string TestName(std::string_view text) {
  std::string name(text);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}
