// Capturing what the process itself writes to standard output, where VEX prints its
// listings and diagnostics through the driver's log callback, and to standard error,
// where the library reports.
#pragma once

#include <functional>
#include <string>

extern "C" {
#include <libvex_ir.h>
}

namespace zimro_test {

// Everything `body` writes to standard output (file descriptor 1) while it runs.
std::string captured_stdout(const std::function<void()>& body);

// Everything `body` writes to standard error (file descriptor 2) while it runs.
std::string captured_stderr(const std::function<void()>& body);

// VEX's own listing (ppIRSB) of a superblock.
std::string listing(const IRSB* bb);

}  // namespace zimro_test
