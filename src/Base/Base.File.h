// Reading files that a user or another program may have put in place of the
// one expected: a FIFO, a device or a link to one is refused at once instead
// of blocking or reading without end, and what is read whole has a cap.
#pragma once

#include "Base/Base.Fd.h"

#include <cstddef>
#include <string>

// Opens path for reading when it is a regular file (links followed), without
// waiting on a FIFO or a device. On failure the result is invalid and error
// (when given) says why.
TUniqueFd OpenRegularFile(const std::string& path, std::string* error = nullptr);

// The whole of a regular file of at most maxBytes bytes. False, with bytes
// empty and error (when given) saying why, for a file that cannot be opened
// or read, is no regular file, or is larger.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& bytes, std::string* error = nullptr);
