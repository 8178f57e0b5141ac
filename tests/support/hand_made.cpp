/*
 * Builds an empty superblock for lifter tests and turns a thrown C string into comparable text.
 */
#include "hand_made.h"

namespace zimro_test {

IRSB* empty_superblock() {
  translate_init();
  return emptyIRSB();
}

std::string thrown_by(const std::function<void()>& body) {
  try {
    body();
  } catch (const char* text) {
    return text;
  }
  return "(nothing thrown)";
}

}  // namespace zimro_test
