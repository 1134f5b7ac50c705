// The bottom of the network library: thin, stateless wrappers over BSD
// sockets, poll and getaddrinfo that never raise and return a
// THestraSocketResult, with the system error left in SysLastError(); endpoint
// conversion and classification; and the id generator of protocol
// transaction ids.
#pragma once

#include "Hestra/sys/Hestra.Sys.Types.h"

#include <cstdint>
#include <string>

// Socket calls. Counts above 2147483647 are clamped to it.
THestraSocketResult SysSocketOpen(bool IsIPv6, bool IsDatagram, TSocketHandle& Socket);
THestraSocketResult SysConnect(TSocketHandle Socket, const TEndpoint& Endpoint);
THestraSocketResult SysBind(TSocketHandle Socket, const TEndpoint& Endpoint);
THestraSocketResult SysSend(TSocketHandle Socket, const void* Data, int64_t Count, int64_t& Sent);
// Received = 0 with srOk means the peer closed the stream.
THestraSocketResult SysRecv(TSocketHandle Socket, void* Buffer, int64_t Size, int64_t& Received);
THestraSocketResult SysSendTo(TSocketHandle Socket, const TEndpoint& Endpoint, const void* Data, int64_t Count,
                              int64_t& Sent);
THestraSocketResult SysRecvFrom(TSocketHandle Socket, void* Buffer, int64_t Size, int64_t& Received, TEndpoint& From);
THestraSocketResult SysCloseSocket(TSocketHandle Socket);
// Shuts both directions of a stream socket down; a call that blocks on it in
// another thread returns (a receive reads the end of the stream).
THestraSocketResult SysShutdownSocket(TSocketHandle Socket);
THestraSocketResult SysSetNonBlocking(TSocketHandle Socket, bool Value);
THestraSocketResult SysSetSockOpt(TSocketHandle Socket, int Level, int Option, const void* Value, int Len);
// The system's option levels and names that the protocol code sets.
extern const int SysLevelSocket, SysLevelIP, SysLevelIPv6;
extern const int SysOptReuseAddress, SysOptIPv6Only, SysOptIPv6MulticastHops, SysOptIPMulticastTtl;
// SO_SNDTIMEO when IsSend, else SO_RCVTIMEO; 0 means no limit.
THestraSocketResult SysSetIoTimeout(TSocketHandle Socket, bool IsSend, int TimeoutMs);
THestraSocketResult SysSetMulticastInterface(TSocketHandle Socket, const TEndpoint& Local);
THestraSocketResult SysGetSocketError(TSocketHandle Socket, int& Error);
// Waits for readiness; a negative time-out waits without limit. A signal
// that interrupts the wait does not end it early: the wait goes on for the
// rest of the time.
THestraSocketResult SysPoll(TPollItemArray& Items, int TimeoutMs, int& Ready);
THestraSocketResult SysResolve(const std::string& Host, uint16_t Port, bool IsDatagram, TEndpointArray& Endpoints);
// The same; a name that does not resolve gives srOther and in Reason the
// resolver's own words for it ("Name or service not known").
THestraSocketResult SysResolveWithReason(const std::string& Host, uint16_t Port, bool IsDatagram,
                                         TEndpointArray& Endpoints, std::string& Reason);
THestraSocketResult SysGetHostName(std::string& Name);

// The error code of the last failed socket call on this thread (errno).
int SysLastError();
void SysSetLastError(int OsError);

// Error code to result value. ECONNREFUSED is srOther while connecting and
// srDisconnected for a transfer.
THestraSocketResult MapSocketError(int OsError, bool Connecting);
THestraSocketResult CheckSocketError(int OsError, bool Connecting);

// Literal text to a 4- or 16-byte binary address. False for an empty host,
// for one longer than 63 characters and for text the system refuses.
bool TextToAddr(bool IsIPv6, const std::string& Host, void* Addr);
// Binary address to text; empty on failure.
std::string AddrToText(bool IsIPv6, const void* Addr);

bool IsMulticastEndpoint(const TEndpoint& Endpoint);
bool IsLinkLocalEndpoint(const TEndpoint& Endpoint);
// True when the text parses as an IPv4 address or else as an IPv6 address.
bool IsAddressLiteral(const std::string& Host);

// The id generator of protocol transaction ids (DNS, NetBIOS, SNMP). It is
// seeded from the system's random source, so ids cannot be guessed by
// someone who cannot see the traffic; they are ids only, never keys.
void IdGeneratorSeed(uint64_t& State, uint64_t Salt);
uint64_t IdGeneratorNext(uint64_t& State);
