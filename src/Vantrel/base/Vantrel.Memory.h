// Memory hints for the engine's large pixel buffers.
#pragma once

#include <cstddef>

// Asks the system to back the untouched buffer at Data (Size bytes) with
// large pages where it can: a picture of many megabytes then costs a few
// page faults instead of thousands. Only a hint; nothing changes if the
// system declines.
void AdviseLargeBuffer(void* Data, size_t Size);
