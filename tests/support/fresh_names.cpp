#include "fresh_names.h"

#include <cctype>

namespace zimro_test {

namespace {

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::string without_fresh_numbers(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const bool fresh_start = (text[i] == 'L' || text[i] == 'T') && i + 1 < text.size() && text[i + 1] == '_' &&
                             (i == 0 || !is_word(text[i - 1]));
    size_t end = i + 2;
    while (fresh_start && end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (fresh_start && end > i + 2 && (end == text.size() || !is_word(text[end]))) {
      out += text.substr(i, 2) + "n";
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace zimro_test
