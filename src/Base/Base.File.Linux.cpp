#include "Base/Base.File.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void SetError(std::string* error, const std::string& text)
{
  if (error)
    *error = text;
}

} // namespace

TUniqueFd OpenRegularFile(const std::string& path, std::string* error)
{
  // O_NONBLOCK: opening a FIFO for reading returns at once instead of waiting
  // for a writer; the type check then refuses it.
  TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    SetError(error, "Cannot open \"" + path + "\": " + std::strerror(errno));
    return fd;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    SetError(error, "Cannot read \"" + path + "\": " + std::strerror(errno));
    return TUniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(error, "\"" + path + "\" is not a regular file");
    return TUniqueFd();
  }
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0)
    (void)::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& bytes, std::string* error)
{
  bytes.clear();
  const TUniqueFd fd = OpenRegularFile(path, error);
  if (!fd)
    return false;
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      SetError(error, "Cannot read \"" + path + "\": " + std::strerror(errno));
      return false;
    }
    if (n == 0)
      break;
    // The size is checked as the bytes come: a file that grows while it is
    // read is held to the cap too.
    if (data.size() + static_cast<size_t>(n) > maxBytes) {
      SetError(error, "\"" + path + "\" is larger than " + std::to_string(maxBytes) + " bytes");
      return false;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  bytes = std::move(data);
  return true;
}
