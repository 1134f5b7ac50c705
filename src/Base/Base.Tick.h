// The monotonic millisecond tick count that time-outs are measured in.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary fixed point (system start); never goes back.
uint64_t GetTickCount64() noexcept;
