#include "XmlJson/XmlJson.Common.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// ---- streams ----------------------------------------------------------------

int64_t TStream::Size()
{
  const int64_t pos = Seek(0, soCurrent);
  const int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, size_t count)
{
  size_t done = 0;
  while (done < count) {
    const size_t n = Read(static_cast<uint8_t*>(buffer) + done, count - done);
    if (n == 0)
      throw EReadError("Stream read error");
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, size_t count)
{
  size_t done = 0;
  while (done < count) {
    const size_t n = Write(static_cast<const uint8_t*>(buffer) + done, count - done);
    if (n == 0)
      throw EWriteError("Stream write error");
    done += n;
  }
}

size_t TMemoryStream::Read(void* buffer, size_t count)
{
  if (Pos >= Data.size() || count == 0)
    return 0;
  const size_t n = std::min(count, Data.size() - Pos);
  std::memcpy(buffer, Data.data() + Pos, n);
  Pos += n;
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count)
{
  if (count == 0)
    return 0;
  if (Pos + count > Data.size())
    Data.resize(Pos + count);
  std::memcpy(Data.data() + Pos, buffer, count);
  Pos += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
  int64_t base = 0;
  if (origin == soCurrent)
    base = static_cast<int64_t>(Pos);
  else if (origin == soEnd)
    base = static_cast<int64_t>(Data.size());
  const int64_t target = base + offset;
  if (target < 0)
    return -1;
  Pos = static_cast<size_t>(target);
  return target;
}

TFileStream::TFileStream(const std::string& fileName, TFileMode mode)
{
  int flags = O_CLOEXEC;
  switch (mode) {
  case fmOpenRead: flags |= O_RDONLY; break;
  case fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  case fmOpenWrite: flags |= O_WRONLY; break;
  case fmOpenReadWrite: flags |= O_RDWR; break;
  }
  Fd = ::open(fileName.c_str(), flags, 0644);
  if (Fd < 0) {
    const int e = errno;
    throw EFileStreamError((mode == fmCreate ? "Cannot create file \"" : "Cannot open file \"") + fileName +
                               "\". " + std::strerror(e),
                           e);
  }
}

TFileStream::~TFileStream()
{
  if (Fd >= 0)
    ::close(Fd);
}

size_t TFileStream::Read(void* buffer, size_t count)
{
  for (;;) {
    const ssize_t n = ::read(Fd, buffer, count);
    if (n >= 0)
      return static_cast<size_t>(n);
    if (errno != EINTR) {
      Error = errno;
      return 0;
    }
  }
}

size_t TFileStream::Write(const void* buffer, size_t count)
{
  for (;;) {
    const ssize_t n = ::write(Fd, buffer, count);
    if (n >= 0)
      return static_cast<size_t>(n);
    if (errno != EINTR) {
      Error = errno;
      return 0;
    }
  }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(Fd, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

// ---- conversions --------------------------------------------------------------

namespace {

[[noreturn]] void BadUtf8(size_t offset)
{
  throw EXmlJsonUnicodeError("Invalid UTF-8 at byte " + std::to_string(offset));
}

} // namespace

std::u16string Utf8ToUnicode(TByteSpan b, bool skipBOM)
{
  size_t i = 0;
  const size_t n = b.size();
  if (skipBOM && n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
    i = 3;
  std::u16string out;
  out.resize(n);
  size_t o = 0;
  auto cont = [&](size_t at, uint8_t lo, uint8_t hi, size_t start) {
    if (at >= n || b[at] < lo || b[at] > hi)
      BadUtf8(start);
    return static_cast<uint32_t>(b[at] & 0x3F);
  };
  while (i < n) {
    const size_t start = i;
    const uint8_t c = b[i];
    uint32_t cp;
    if (c < 0x80) {
      cp = c;
      i += 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = (uint32_t(c & 0x1F) << 6) | cont(i + 1, 0x80, 0xBF, start);
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      const uint8_t lo = c == 0xE0 ? 0xA0 : 0x80;
      const uint8_t hi = c == 0xED ? 0x9F : 0xBF;
      cp = (uint32_t(c & 0x0F) << 12) | (cont(i + 1, lo, hi, start) << 6) | cont(i + 2, 0x80, 0xBF, start);
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const uint8_t lo = c == 0xF0 ? 0x90 : 0x80;
      const uint8_t hi = c == 0xF4 ? 0x8F : 0xBF;
      cp = (uint32_t(c & 0x07) << 18) | (cont(i + 1, lo, hi, start) << 12) | (cont(i + 2, 0x80, 0xBF, start) << 6) |
           cont(i + 3, 0x80, 0xBF, start);
      i += 4;
    } else {
      BadUtf8(start);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[o++] = static_cast<char16_t>(cp);
    }
  }
  out.resize(o);
  return out;
}

std::u16string Utf8ToUnicode(std::string_view bytes, bool skipBOM)
{
  return Utf8ToUnicode(TByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), skipBOM);
}

std::string UnicodeToUtf8(std::u16string_view t)
{
  std::string out;
  out.resize(t.size() * 3);
  size_t o = 0;
  const size_t n = t.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = t[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= n || t[i + 1] < 0xDC00 || t[i + 1] > 0xDFFF)
        throw EXmlJsonUnicodeError("Invalid UTF-16 at character " + std::to_string(i + 2));
      cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      throw EXmlJsonUnicodeError("Invalid UTF-16 at character " + std::to_string(i + 2));
    }
    if (cp < 0x80) {
      out[o++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      out[o++] = static_cast<char>(0xC0 | (cp >> 6));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out[o++] = static_cast<char>(0xE0 | (cp >> 12));
      out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out[o++] = static_cast<char>(0xF0 | (cp >> 18));
      out[o++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(o);
  return out;
}

void WriteRawBytes(TStream* stream, TByteSpan bytes)
{
  if (stream == nullptr)
    throw EStreamError("Stream is not assigned");
  if (bytes.empty())
    return;
  stream->WriteBuffer(bytes.data(), bytes.size());
}

void WriteRawBytes(TStream* stream, std::string_view bytes)
{
  WriteRawBytes(stream, TByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// ---- builder --------------------------------------------------------------------

void TUnicodeBuilder::Grow(size_t need)
{
  if (need <= Buffer.size())
    return;
  size_t cap = Buffer.empty() ? 64 : Buffer.size();
  if (cap > 0x3FFFFFFF) {
    cap = need;
  } else {
    while (cap < need)
      cap *= 2;
  }
  Buffer.resize(cap);
}

void TUnicodeBuilder::Append(std::u16string_view text)
{
  if (text.empty())
    return;
  Grow(Length + text.size());
  std::copy(text.begin(), text.end(), Buffer.begin() + static_cast<std::ptrdiff_t>(Length));
  Length += text.size();
}

void TUnicodeBuilder::AppendChar(char16_t ch)
{
  Grow(Length + 1);
  Buffer[Length++] = ch;
}
