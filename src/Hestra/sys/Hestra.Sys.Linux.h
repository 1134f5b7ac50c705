// The socket layer's system address conversions, for the platform units
// (and tests) that call the system's socket functions themselves.
#pragma once

#include "Hestra/sys/Hestra.Sys.h"

#include <sys/socket.h>

// Endpoint to system address (the storage is zeroed first). False, with
// EINVAL as the last error, when the host does not parse.
bool EndpointToSockAddr(const TEndpoint& Endpoint, sockaddr_storage& Addr, socklen_t& Len);
// System address to endpoint; false (endpoint empty) for other families.
bool SockAddrToEndpoint(const sockaddr_storage& Addr, TEndpoint& Endpoint);
