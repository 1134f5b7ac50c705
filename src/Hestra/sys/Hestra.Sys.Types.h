// Value types of the network library's socket layer: endpoints, poll items,
// the result of every socket call and the library's exception family.
#pragma once

#include "Base/Base.Types.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Address families of an endpoint.
constexpr uint8_t HestraFamilyIPv4 = 0;
constexpr uint8_t HestraFamilyIPv6 = 1;

// One socket address. An endpoint always carries a literal address, never a
// host name. An all-default endpoint stands for "no endpoint".
struct TEndpoint {
  uint8_t Family = HestraFamilyIPv4; // 0 = IPv4, 1 = IPv6
  std::string Host;                  // literal address, IPv6 without brackets and zone
  uint16_t Port = 0;                 // host byte order
  uint32_t ScopeId = 0;              // IPv6 zone (interface) index

  bool IsIPv6() const { return Family == HestraFamilyIPv6; }
  bool IsEmpty() const { return Family == HestraFamilyIPv4 && Host.empty() && Port == 0 && ScopeId == 0; }
  bool operator==(const TEndpoint&) const = default;
};

using TEndpointArray = std::vector<TEndpoint>;

// An operating-system socket (a file descriptor on this platform).
using TSocketHandle = int;
constexpr TSocketHandle InvalidSocketHandle = -1;

enum TPollEvent : uint8_t { peRead = 0, peWrite = 1, peError = 2, peHangUp = 3, peInvalid = 4 };
using TPollEvents = TSet<TPollEvent, 8>;

struct TPollItem {
  TSocketHandle Socket = InvalidSocketHandle;
  TPollEvents Events;  // what the caller waits for: peRead, peWrite
  TPollEvents REvents; // what the poll reported
};

using TPollItemArray = std::vector<TPollItem>;

// The outcome of every socket wrapper.
enum THestraSocketResult : uint8_t {
  srOk = 0,
  srWouldBlock = 1,
  srInProgress = 2,
  srDisconnected = 3,
  srInterrupted = 4,
  srTimedOut = 5,
  srOther = 6
};

// The system's text for an error code, without a trailing line break.
std::string SysErrorText(int OsError);

// Root of every exception the network library raises. With a non-zero
// OsError the message reads "<Message> [<OsError>]: <system text>".
class EHestraException : public std::runtime_error {
public:
  explicit EHestraException(const std::string& Message, int osError = 0);
  int OsError;

private:
  static std::string Compose(const std::string& Message, int OsError);
};

#define HESTRA_EXCEPTION_CLASS(Name, Base)                                                                             \
  class Name : public Base {                                                                                           \
  public:                                                                                                              \
    using Base::Base;                                                                                                  \
  }

HESTRA_EXCEPTION_CLASS(EHestraSocketError, EHestraException);
HESTRA_EXCEPTION_CLASS(EHestraConnectError, EHestraException);
HESTRA_EXCEPTION_CLASS(EHestraBindError, EHestraException);
HESTRA_EXCEPTION_CLASS(EHestraSendError, EHestraException);
HESTRA_EXCEPTION_CLASS(EHestraReceiveError, EHestraException);
HESTRA_EXCEPTION_CLASS(EHestraTimeoutError, EHestraException);
HESTRA_EXCEPTION_CLASS(EHestraDisconnected, EHestraException);
HESTRA_EXCEPTION_CLASS(EHestraResolveError, EHestraException);
HESTRA_EXCEPTION_CLASS(EHestraInterrupted, EHestraException);
