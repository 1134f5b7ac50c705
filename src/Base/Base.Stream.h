// Byte streams: the stream contract, a stream over memory and one over a
// file, and the errors they raise.
#pragma once

#include "Base/Base.Fd.h"
#include "Base/Base.Types.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// Failures of a stream: a read or write that could not move every byte, a
// file that could not be opened, a missing stream.
class EStreamError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFileStreamError : public EStreamError {
public:
  EFileStreamError(const std::string& msg, int errorCode) : EStreamError(msg), ErrorCode(errorCode) {}
  int ErrorCode;
};

enum TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// A byte stream with a position. Read and Write move what they can and
// return the count; ReadBuffer and WriteBuffer move everything or raise.
class TStream {
public:
  virtual ~TStream() = default;
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t count) = 0;
  // The new position, or -1 when the stream cannot seek there.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
  virtual int64_t Size();

  // Raise EReadError "Stream read error" / EWriteError "Stream write error"
  // when fewer bytes than asked for move.
  void ReadBuffer(void* buffer, size_t count);
  void WriteBuffer(const void* buffer, size_t count);
  void WriteBuffer(TByteSpan bytes) { WriteBuffer(bytes.data(), bytes.size()); }
};

// A stream over a byte array in memory.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(TBytes data) : Data(std::move(data)) {}
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(Data.size()); }

  const TBytes& Bytes() const { return Data; }
  std::string Text() const { return std::string(Data.begin(), Data.end()); }
  void Clear()
  {
    Data.clear();
    Pos = 0;
  }

private:
  TBytes Data;
  size_t Pos = 0;
};

enum TFileMode : uint8_t { fmOpenRead = 0, fmCreate = 1, fmOpenWrite = 2, fmOpenReadWrite = 3 };

// A stream over a file descriptor. Every Write goes straight to the file,
// so a full disk or a closed descriptor shows at the call that failed.
class TFileStream : public TStream {
public:
  // fmCreate creates or truncates the file (mode 0644 before the umask).
  // Failure raises EFileStreamError with the system's reason.
  TFileStream(const std::string& fileName, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // The error code of the last failed Read or Write, 0 when none failed.
  int LastError() const { return Error; }

private:
  TUniqueFd Fd;
  int Error = 0;
};
