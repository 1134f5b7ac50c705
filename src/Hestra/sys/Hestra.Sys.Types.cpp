/*
 * Turns system error codes into text and builds exception messages from it once, at construction,
 * so what() needs no further lookup.
 */
#include "Hestra/sys/Hestra.Sys.Types.h"

#include <cstring>

std::string SysErrorText(int OsError)
{
  char buf[256];
  buf[0] = 0;
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(OsError, buf, sizeof buf);
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
    s.pop_back();
  return s;
}

std::string EHestraException::Compose(const std::string& Message, int OsError)
{
  if (OsError == 0)
    return Message;
  // Message "open" with code 2 gives "open [2]: No such file or directory" in the C locale.
  return Message + " [" + std::to_string(OsError) + "]: " + SysErrorText(OsError);
}

EHestraException::EHestraException(const std::string& Message, int osError)
    : std::runtime_error(Compose(Message, osError)), OsError(osError)
{
}
