// Types shared by every layer of the library.
#pragma once

#include <cstdint>

// A machine address, as wide as BFD's addresses whatever the guest.
typedef uint64_t address_t;
