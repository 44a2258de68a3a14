// Line rates through the kernel's termios2 interface, for rates that have no B-constant
// (14400, 56000, 128000, ...). Kept apart because <asm/termbits.h> clashes with
// <termios.h>.
#pragma once

#include <cstdint>
#include <optional>

namespace vornel {

// Sets input and output rate to any value (BOTHER). False with errno set on failure.
bool SetLineRate(int fd, uint32_t rate);

// The output rate the driver holds, in bits per second.
std::optional<uint32_t> GetLineRate(int fd);

}  // namespace vornel
