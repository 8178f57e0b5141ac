// Comparing lifted IR across liftings: fresh labels and temporaries (L_ and T_ followed by
// a number) are numbered by process-wide counters, which differ between two liftings of
// the same instruction.
#pragma once

#include <string>

namespace zimro_test {

// The text with the number of every fresh label and temporary replaced by "n"; VEX's
// temporaries (T_32t0) keep their names.
std::string without_fresh_numbers(const std::string& text);

}  // namespace zimro_test
