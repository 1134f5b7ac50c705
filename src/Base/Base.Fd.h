// An owned file descriptor: closed when the owner goes, so that no path
// through a function forgets the close.
#pragma once

class TUniqueFd {
public:
  TUniqueFd() = default;
  explicit TUniqueFd(int fd) noexcept : Fd(fd) {}
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;
  TUniqueFd(TUniqueFd&& o) noexcept : Fd(o.Release()) {}
  TUniqueFd& operator=(TUniqueFd&& o) noexcept
  {
    if (this != &o)
      Reset(o.Release());
    return *this;
  }
  ~TUniqueFd() { Reset(); }

  int Get() const noexcept { return Fd; }
  bool Valid() const noexcept { return Fd >= 0; }
  explicit operator bool() const noexcept { return Valid(); }
  // Gives the descriptor up without closing it.
  int Release() noexcept
  {
    const int fd = Fd;
    Fd = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and holds fd instead.
  void Reset(int fd = -1) noexcept;
  // Closes now; false (errno set) when the close reported an error, which
  // for a written file can be the first sign of a failed write.
  bool Close() noexcept;

private:
  int Fd = -1;
};

// A descriptor that turns readable for good once Set() is called, so that a
// wait on sockets can watch it as well and end at once. Get() is -1 when
// the system had no descriptor to give: such waits then run their course.
class TStopDescriptor {
public:
  TStopDescriptor() noexcept;
  TStopDescriptor(const TStopDescriptor&) = delete;
  TStopDescriptor& operator=(const TStopDescriptor&) = delete;

  void Set() noexcept;
  int Get() const noexcept { return Fd.Get(); }

private:
  TUniqueFd Fd;
};
