/*
 * Answers questions about adapters, DNS servers, routes, neighbours and echo replies on Linux,
 * largely over netlink. A TRequest, often built by Dump, goes through NetlinkRequest; the Parse
 * functions turn the answer into rows, and the platform classes filter those rows into their own
 * items. ResolveMac chains the parts: a route lookup, address and link dumps, then the on-link
 * resolution of TPing. Waiting for a MAC goes through one shared TNeighbourWatcher, whose thread
 * keeps a table current from kernel events; where it can't start, the table is polled. The watcher
 * lives only as long as somebody holds it.
 */
#include "NetUtil/NetUtil.Linux.h"

#include "Base/Base.Fd.h"
#include "Base/Base.Tick.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/genetlink.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace linuxnet {

namespace {

// Spelled out here under a local name, because IsAdapterLink needs the flag to judge drivers that
// report no operational state.
constexpr uint32_t kIffLowerUp = 0x10000;        // IFF_LOWER_UP of the kernel's link flags
constexpr uint8_t kOperUnknown = 0, kOperUp = 6; // IF_OPER_UNKNOWN, IF_OPER_UP

// Copies the value out instead of casting the pointer, so off needs no alignment. When fewer than
// sizeof(T) bytes remain at off, the result is all zero, and a caller that must tell this from
// real data checks the size first.
template <typename T> T Read(TByteSpan b, size_t off = 0)
{
  T v{};
  if (off + sizeof(T) <= b.size())
    std::memcpy(&v, b.data() + off, sizeof(T));
  return v;
}

// Calls f(header, payload) for every well-formed message; stops at the
// first malformed one or when f returns false.
template <typename F> void ForEachMessage(TByteSpan b, F&& f)
{
  size_t off = 0;
  while (off + sizeof(nlmsghdr) <= b.size()) {
    const auto h = Read<nlmsghdr>(b, off);
    // A length below the header size would make the payload size wrap around, and a length of 0
    // would keep off in place for ever. The upper bound is compared with what is left after off,
    // so a message cut short ends the walk.
    if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > b.size() - off)
      return;
    if (!f(h, b.subspan(off + sizeof(nlmsghdr), h.nlmsg_len - sizeof(nlmsghdr))))
      return;
    // Messages start on 4-byte boundaries: a length of 29 moves off by 32. For the last message
    // this may step past the end, which the loop condition then catches.
    off += NLMSG_ALIGN(h.nlmsg_len);
  }
}

// The same walk as ForEachMessage, one level down: calls f(type, value) for each attribute and
// stops at the first malformed one. Here f returns nothing, so a callback can't end the walk
// early, and a repeated attribute reaches it again; in the parsers below the last one wins.
template <typename F> void ForEachAttr(TByteSpan b, F&& f)
{
  size_t off = 0;
  while (off + sizeof(rtattr) <= b.size()) {
    const auto a = Read<rtattr>(b, off);
    if (a.rta_len < sizeof(rtattr) || a.rta_len > b.size() - off)
      return;
    // The two top bits of the type are flags for nested and byte-order attributes. Without the
    // mask a flagged attribute would match none of the case labels.
    f(static_cast<uint16_t>(a.rta_type & NLA_TYPE_MASK), b.subspan(off + sizeof(rtattr), a.rta_len - sizeof(rtattr)));
    off += RTA_ALIGN(a.rta_len);
  }
}

// The attributes that follow a fixed part of the given size, which is rounded up to 4 bytes as the
// sender does. A payload shorter than that gives an empty span, so ForEachAttr then calls nothing.
TByteSpan After(TByteSpan payload, size_t fixed)
{
  const size_t at = NLMSG_ALIGN(fixed);
  return at <= payload.size() ? payload.subspan(at) : TByteSpan();
}

// Kernel strings come with their terminating zero inside the attribute. Cutting at the first zero
// keeps it out of names that are later compared and shown; a value without one is taken whole.
std::string Text(TByteSpan v)
{
  std::string s(reinterpret_cast<const char*>(v.data()), v.size());
  const auto nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

// An address attribute of a family; unspecified when its length is wrong.
TIPAddr AddrOf(uint8_t family, TByteSpan v)
{
  // The family comes from the fixed part and the length from the attribute, and both must agree: 4
  // bytes under AF_INET6 give the unspecified address, which callers treat as absent.
  if (family == AF_INET && v.size() == 4)
    return TIPAddr::FromBytes(v);
  if (family == AF_INET6 && v.size() == 16)
    return TIPAddr::FromBytes(v);
  return TIPAddr();
}

// A value in host byte order, as rtnetlink sends its integers. One shorter than 4 bytes reads as
// 0, the same as a missing interface index.
uint32_t U32(TByteSpan v)
{
  return v.size() >= 4 ? Read<uint32_t>(v) : 0;
}

// A request under construction: header, fixed part, attributes.
class TRequest {
public:
  // The length field stays 0 until Finish, and NetlinkRequest puts in the sequence number. The
  // header must be the first thing appended, since both write to the front of the buffer.
  TRequest(uint16_t type, uint16_t flags)
  {
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    Append(&h, sizeof h);
  }
  void Append(const void* p, size_t n)
  {
    const auto* b = static_cast<const uint8_t*>(p);
    Data.insert(Data.end(), b, b + n);
    // Pads to the next 4-byte boundary with zeros, so whatever is appended next starts aligned.
    Data.resize(NLMSG_ALIGN(Data.size()), 0);
  }
  // Adds one attribute: its header, the value, and zero padding. For a 2-byte value rta_len is 6
  // while the buffer grows by 8, since the length counts the header but not the padding. The
  // length field has 16 bits, so n must stay small enough to fit.
  void Attr(uint16_t type, const void* p, size_t n)
  {
    rtattr a{};
    a.rta_type = type;
    a.rta_len = static_cast<uint16_t>(RTA_LENGTH(n));
    const size_t at = Data.size();
    // The growth comes before the copies and fills with zeros, which leaves the padding clean of
    // stray bytes. It may move the buffer, so the position is kept as an offset and not as a
    // pointer.
    Data.resize(at + RTA_SPACE(n), 0);
    std::memcpy(Data.data() + at, &a, sizeof a);
    std::memcpy(Data.data() + at + sizeof a, p, n);
  }
  // Writes the total into the first 4 bytes, the length field of the header, so it is called after
  // the last Append or Attr. A route request with one IPv4 destination gives 16 + 12 + 8 = 36.
  TBytes Finish()
  {
    const uint32_t len = static_cast<uint32_t>(Data.size());
    std::memcpy(Data.data(), &len, 4);
    return Data;
  }

private:
  TBytes Data;
};

// Asks rtnetlink for a whole table and returns the raw messages. A request that fails or times out
// gives an empty buffer, so a half-read table is never parsed; callers then see no rows, the same
// as for an empty table. The fixedSize must be at least 1.
TBytes Dump(uint16_t type, uint8_t family, size_t fixedSize)
{
  TRequest r(type, NLM_F_REQUEST | NLM_F_DUMP);
  TBytes fixed(fixedSize, 0);
  fixed[0] = family; // the family is the first byte of every rtnetlink fixed part
  r.Append(fixed.data(), fixed.size());
  TBytes answer;
  if (!NetlinkRequest(NETLINK_ROUTE, r.Finish(), answer))
    answer.clear();
  return answer;
}

// An unreadable or missing file gives an empty string, so the parsers that take this text find no
// servers in it.
std::string ReadText(const std::string& path)
{
  std::ifstream f(path);
  if (!f)
    return {};
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path)
{
  return access(path.c_str(), F_OK) == 0;
}

} // namespace

// Opens a socket for this one request, sends it and gathers the messages that carry its sequence
// number. True means that the exchange came to its end, not that the kernel agreed: a refusal also
// arrives as an answer, so callers that care follow with FirstError. After false, answer may hold
// part of a dump.
bool NetlinkRequest(int protocol, TBytes request, TBytes& answer, int timeoutMs)
{
  answer.clear();
  // The header is read from the request and written back below, which needs at least its full
  // size.
  if (request.size() < sizeof(nlmsghdr))
    return false;
  const TUniqueFd sock(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol));
  if (!sock)
    return false;
  const int fd = sock.Get();
  // Shared by all threads, hence atomic, so that calls running side by side get different numbers.
  static std::atomic<uint32_t> nextSeq{1};
  const uint32_t seq = nextSeq++;
  auto h = Read<nlmsghdr>(request);
  h.nlmsg_seq = seq;
  // NLM_F_DUMP is made of two bits, and both must be set; testing for a nonzero result would also
  // take a request with just one of them for a dump.
  const bool dump = (h.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
  std::memcpy(request.data(), &h, sizeof h);
  // The port id stays 0, which addresses the kernel itself.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool done = false, ok = false;
  if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(request.size())) {
    std::vector<uint8_t> buf(65536);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int chunk = 0; chunk < 4096 && !done; ++chunk) {
      // The time left is worked out anew for each datagram, so timeoutMs bounds the whole exchange
      // and not each wait. With 1000 ms and 300 used up, the next poll waits at most 700.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
        break;
      const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0)
        break;
      const TByteSpan got(buf.data(), static_cast<size_t>(n));
      ForEachMessage(got, [&](const nlmsghdr& m, TByteSpan) {
        if (m.nlmsg_seq != seq)
          return true;
        // A dump arrives in many messages and ends with NLMSG_DONE; without the dump flag a single
        // message is the full answer. An error message ends either kind.
        if (m.nlmsg_type == NLMSG_DONE || m.nlmsg_type == NLMSG_ERROR || !dump)
          done = true;
        return true;
      });
      // Only messages of this request are kept.
      size_t off = 0;
      while (off + sizeof(nlmsghdr) <= got.size()) {
        const auto m = Read<nlmsghdr>(got, off);
        if (m.nlmsg_len < sizeof(nlmsghdr) || m.nlmsg_len > got.size() - off)
          break;
        if (m.nlmsg_seq == seq) {
          answer.insert(answer.end(), got.data() + off, got.data() + off + m.nlmsg_len);
          // The copied message may end off a 4-byte boundary. Padding it puts the next one where
          // ForEachMessage will look for it, also across datagrams.
          answer.resize(NLMSG_ALIGN(answer.size()), 0);
        }
        off += NLMSG_ALIGN(m.nlmsg_len);
      }
      ok = true;
    }
  }
  return ok && done;
}

// The first failure the kernel reported, as a negative errno, or 0 when there was none. An error
// message with code 0 is an acknowledgement, so the walk goes on past it; one too short to hold a
// code counts as -EPROTO.
int FirstError(TByteSpan buffer)
{
  int error = 0;
  ForEachMessage(buffer, [&](const nlmsghdr& h, TByteSpan p) {
    if (h.nlmsg_type != NLMSG_ERROR)
      return true;
    if (p.size() < sizeof(int)) {
      error = -EPROTO;
      return false;
    }
    error = Read<int>(p);
    return error == 0;
  });
  return error;
}

std::vector<TLinkRow> ParseLinks(TByteSpan buffer)
{
  std::vector<TLinkRow> rows;
  ForEachMessage(buffer, [&](const nlmsghdr& h, TByteSpan p) {
    // The same pattern serves all four parsers: other message types are skipped and NLMSG_DONE
    // ends the walk. A message too short for its fixed part also ends it, and the rows found so
    // far are returned.
    if (h.nlmsg_type != RTM_NEWLINK)
      return h.nlmsg_type != NLMSG_DONE;
    if (p.size() < sizeof(ifinfomsg))
      return false;
    const auto ifi = Read<ifinfomsg>(p);
    TLinkRow row;
    row.Index = static_cast<uint32_t>(ifi.ifi_index);
    row.Flags = ifi.ifi_flags;
    row.Type = ifi.ifi_type;
    ForEachAttr(After(p, sizeof(ifinfomsg)), [&](uint16_t type, TByteSpan v) {
      switch (type) {
      case IFLA_IFNAME:
        row.Name = Text(v);
        break;
      case IFLA_IFALIAS:
        row.Alias = Text(v);
        break;
      case IFLA_ADDRESS:
        row.HwAddr.assign(v.begin(), v.end());
        break;
      case IFLA_OPERSTATE:
        // An empty value becomes 0, which is kOperUnknown, so IsAdapterLink then decides by the
        // carrier flag.
        row.OperState = v.empty() ? 0 : v[0];
        break;
      default:
        break;
      }
    });
    rows.push_back(row);
    return true;
  });
  return rows;
}

std::vector<TAddrRow> ParseAddrs(TByteSpan buffer)
{
  std::vector<TAddrRow> rows;
  ForEachMessage(buffer, [&](const nlmsghdr& h, TByteSpan p) {
    if (h.nlmsg_type != RTM_NEWADDR)
      return h.nlmsg_type != NLMSG_DONE;
    if (p.size() < sizeof(ifaddrmsg))
      return false;
    const auto ifa = Read<ifaddrmsg>(p);
    TAddrRow row;
    row.Family = ifa.ifa_family;
    row.PrefixLen = ifa.ifa_prefixlen;
    row.Scope = ifa.ifa_scope;
    row.Index = ifa.ifa_index;
    // Both are collected first and judged after the walk, because the choice between them must not
    // depend on the order of the attributes.
    TIPAddr local, address;
    ForEachAttr(After(p, sizeof(ifaddrmsg)), [&](uint16_t type, TByteSpan v) {
      if (type == IFA_LOCAL)
        local = AddrOf(ifa.ifa_family, v);
      else if (type == IFA_ADDRESS)
        address = AddrOf(ifa.ifa_family, v);
    });
    // On an IPv4 point-to-point link IFA_ADDRESS is the peer's address and IFA_LOCAL the
    // computer's own, so the local one wins when present.
    row.Addr = ifa.ifa_family == AF_INET && !local.IsUnspecified() ? local : address;
    if ((row.Family == AF_INET || row.Family == AF_INET6) && !row.Addr.IsUnspecified())
      rows.push_back(row);
    return true;
  });
  return rows;
}

std::vector<TRouteRow> ParseRoutes(TByteSpan buffer)
{
  std::vector<TRouteRow> rows;
  ForEachMessage(buffer, [&](const nlmsghdr& h, TByteSpan p) {
    if (h.nlmsg_type != RTM_NEWROUTE)
      return h.nlmsg_type != NLMSG_DONE;
    if (p.size() < sizeof(rtmsg))
      return false;
    const auto rt = Read<rtmsg>(p);
    TRouteRow row;
    row.Family = rt.rtm_family;
    row.DstLen = rt.rtm_dst_len;
    row.Type = rt.rtm_type;
    // This field has only 8 bits. A table such as 1000 doesn't fit, and the kernel sends the full
    // number in RTA_TABLE, which replaces this value during the attribute walk.
    row.Table = rt.rtm_table;
    ForEachAttr(After(p, sizeof(rtmsg)), [&](uint16_t type, TByteSpan v) {
      switch (type) {
      case RTA_TABLE:
        row.Table = U32(v);
        break;
      case RTA_OIF:
        row.Oif = U32(v);
        break;
      case RTA_GATEWAY:
        row.Gateway = AddrOf(rt.rtm_family, v);
        break;
      case RTA_PREFSRC:
        row.PrefSrc = AddrOf(rt.rtm_family, v);
        break;
      // A route over several next hops packs them as records one after another, each with its own
      // length, interface and nested attributes. The length is checked as in ForEachMessage, for
      // the same reasons. A hop without a gateway is still kept, with the unspecified address.
      case RTA_MULTIPATH: {
        size_t off = 0;
        while (off + sizeof(rtnexthop) <= v.size()) {
          const auto nh = Read<rtnexthop>(v, off);
          if (nh.rtnh_len < sizeof(rtnexthop) || nh.rtnh_len > v.size() - off)
            break;
          TIPAddr gw;
          ForEachAttr(v.subspan(off + sizeof(rtnexthop), nh.rtnh_len - sizeof(rtnexthop)),
                      [&](uint16_t t, TByteSpan a) {
                        if (t == RTA_GATEWAY)
                          gw = AddrOf(rt.rtm_family, a);
                      });
          row.NextHops.emplace_back(static_cast<uint32_t>(nh.rtnh_ifindex), gw);
          off += RTNH_ALIGN(nh.rtnh_len);
        }
        break;
      }
      default:
        break;
      }
    });
    rows.push_back(row);
    return true;
  });
  return rows;
}

std::vector<TNeighRow> ParseNeighbours(TByteSpan buffer)
{
  std::vector<TNeighRow> rows;
  ForEachMessage(buffer, [&](const nlmsghdr& h, TByteSpan p) {
    if (h.nlmsg_type != RTM_NEWNEIGH)
      return h.nlmsg_type != NLMSG_DONE;
    if (p.size() < sizeof(ndmsg))
      return false;
    const auto nd = Read<ndmsg>(p);
    TNeighRow row;
    row.Family = nd.ndm_family;
    row.State = nd.ndm_state;
    row.Flags = nd.ndm_flags;
    row.Index = static_cast<uint32_t>(nd.ndm_ifindex);
    ForEachAttr(After(p, sizeof(ndmsg)), [&](uint16_t type, TByteSpan v) {
      switch (type) {
      case NDA_DST:
        row.Addr = AddrOf(nd.ndm_family, v);
        break;
      case NDA_LLADDR:
        row.LlAddr.assign(v.begin(), v.end());
        break;
      case NDA_CACHEINFO:
        // The size is checked because Read would give zeros for a short value, and a Confirmed of
        // 0 would look like an entry confirmed just now.
        if (v.size() >= sizeof(nda_cacheinfo)) {
          row.HasCacheInfo = true;
          row.Confirmed = Read<nda_cacheinfo>(v).ndm_confirmed;
        }
        break;
      default:
        break;
      }
    });
    rows.push_back(row);
    return true;
  });
  return rows;
}

// Turns kernel rows into entries of the map, for its family only. Rows without a 6-byte MAC and
// proxy entries are left out, since they name no station on the link. The map's AddrType must be
// set before the call; a clock rate of 0 or less, as sysconf gives on failure, is taken as 100.
void AddNeighbours(TPhysMap& map, const std::vector<TNeighRow>& rows, long clockTicksPerSecond)
{
  const uint8_t family = map.AddrType == atIPv4 ? AF_INET : AF_INET6;
  if (clockTicksPerSecond <= 0)
    clockTicksPerSecond = 100;
  for (const auto& row : rows) {
    if (row.Family != family || row.LlAddr.size() != 6 || (row.Flags & NTF_PROXY) != 0)
      continue;
    if (row.Addr.AddrType != map.AddrType)
      continue;
    uint8_t kind;
    // The state is a set of bits, and the order of the tests gives the rank: permanent first, then
    // reachable, then the states where the MAC is known but due for a new check.
    if (row.State & NUD_PERMANENT)
      kind = 3;
    else if (row.State & NUD_REACHABLE)
      kind = 1;
    else if (row.State & (NUD_PROBE | NUD_DELAY | NUD_STALE))
      kind = 2;
    else
      continue; // incomplete, failed, no-ARP or none
    int32_t age = 0;
    if (kind != 3) {
      // Confirmed counts clock ticks since the last confirmation: 250 ticks at 100 per second are
      // 2500 ms. The product is taken in 64 bits, as 32 would overflow, and the result is capped
      // at INT32_MAX.
      const uint64_t ms = uint64_t(row.Confirmed) * 1000 / static_cast<uint64_t>(clockTicksPerSecond);
      age = ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
    }
    TIPAddr addr = row.Addr;
    // The interface goes into the entry as its own index, so the address is stored without a
    // scope.
    addr.ScopeId = 0;
    map.AddEntry(addr, THWAddr::FromBytes(row.LlAddr), row.Index, age, kind);
  }
}

// Accepts links that are administratively up, not loopback, working, and have a nonzero 6-byte
// MAC. This leaves out tunnels without a hardware address. DoRefresh uses it to choose adapters,
// and ResolveMac to choose whose MAC may be given for an own address.
bool IsAdapterLink(const TLinkRow& link)
{
  if ((link.Flags & IFF_UP) == 0 || (link.Flags & IFF_LOOPBACK) != 0)
    return false;
  // Some drivers never report an operational state. For these the carrier flag decides: flags of
  // 0x11043 contain 0x10000, so the link counts as up, while 0x1043 doesn't.
  const bool operUp = link.OperState == kOperUp || (link.OperState == kOperUnknown && (link.Flags & kIffLowerUp) != 0);
  if (!operUp || link.HwAddr.size() != 6)
    return false;
  return !THWAddr::FromBytes(link.HwAddr).IsZero();
}

std::vector<TIPAddr> ParseResolvConf(const std::string& text)
{
  std::vector<TIPAddr> r;
  std::istringstream lines(text);
  std::string line;
  for (int n = 0; n < 10000 && std::getline(lines, line); ++n) {
    std::istringstream words(line);
    std::string key, value;
    // Both words must be there, so a bare "nameserver" is skipped, and so are comments and other
    // options. Words after the second are ignored.
    if (!(words >> key >> value) || key != "nameserver")
      continue;
    TIPAddr a;
    if (TIPAddr::TryParse(value, a))
      r.push_back(a);
  }
  return r;
}

// Reads the SERVERS= line of a link's state file, which lists servers separated by spaces, each
// perhaps with a port and a "#" name. An entry "[x]:53#name" first loses "#name" and then yields
// x; anything that doesn't parse as an address is dropped.
std::vector<TIPAddr> ParseResolvedLinkServers(const std::string& text)
{
  std::vector<TIPAddr> r;
  std::istringstream lines(text);
  std::string line;
  for (int n = 0; n < 10000 && std::getline(lines, line); ++n) {
    if (line.rfind("SERVERS=", 0) != 0)
      continue;
    std::istringstream words(line.substr(8));
    std::string w;
    while (words >> w) {
      w = w.substr(0, w.find('#')); // "#server name"
      if (!w.empty() && w[0] == '[') {
        const auto close = w.find(']');
        if (close == std::string::npos)
          continue;
        w = w.substr(1, close - 1);
      } else if (w.find('.') != std::string::npos && w.find(':') != std::string::npos) {
        w = w.substr(0, w.find(':')); // an IPv4 server with a port
      }
      TIPAddr a;
      if (TIPAddr::TryParse(w, a))
        r.push_back(a);
    }
  }
  return r;
}

// Adds a server to the adapter unless it is unspecified, one of three fixed site-local addresses,
// or already listed. The scope is settled first, so that the comparisons below see one form of
// each address.
void AddDnsServer(TIfItem& item, TIPAddr server)
{
  if (server.AddrType == atIPv6) {
    // A link-local server can be reached only through a known interface, so it takes the adapter's
    // index when it has none. On other addresses a scope means nothing and would only make
    // duplicates look different.
    if (!server.IsLinkLocal())
      server.ScopeId = 0;
    else if (server.ScopeId == 0)
      server.ScopeId = item.IfIndex;
  }
  if (server.IsUnspecified())
    return;
  if (server.AddrType == atIPv6) {
    // Parsed once, at the first IPv6 server, and kept for later calls.
    static const TIPAddr siteLocal[3] = {TIPAddr::Parse("fec0:0:0:ffff::1"), TIPAddr::Parse("fec0:0:0:ffff::2"),
                                         TIPAddr::Parse("fec0:0:0:ffff::3")};
    for (const auto& s : siteLocal)
      if (s.Equal(server))
        return;
  }
  if (!item.DnsServers.Contains(server))
    item.DnsServers.push_back(server);
}

// One set of paths for the process, returned by reference: a change made through it holds for each
// later DoRefreshDnsServers. There is no lock here.
TDnsPaths& DnsPaths()
{
  static TDnsPaths paths;
  return paths;
}

// Lists (interface index, SSID) pairs in two steps, as generic netlink families have no fixed
// number: the controller is asked for the id of nl80211, then that id is used as the message type
// of the dump. Without wireless support the list is empty.
std::vector<std::pair<uint32_t, std::string>> WirelessInterfaces()
{
  std::vector<std::pair<uint32_t, std::string>> result;
  // The id of the nl80211 family.
  TRequest q(GENL_ID_CTRL, NLM_F_REQUEST);
  genlmsghdr g{};
  g.cmd = CTRL_CMD_GETFAMILY;
  g.version = 1;
  q.Append(&g, sizeof g);
  // The size counts the terminating zero, which the kernel expects as part of the name.
  q.Attr(CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME, sizeof(NL80211_GENL_NAME));
  TBytes answer;
  if (!NetlinkRequest(NETLINK_GENERIC, q.Finish(), answer) || FirstError(answer) != 0)
    return result;
  uint16_t family = 0;
  ForEachMessage(answer, [&](const nlmsghdr& h, TByteSpan p) {
    if (h.nlmsg_type == GENL_ID_CTRL)
      ForEachAttr(After(p, sizeof(genlmsghdr)), [&](uint16_t type, TByteSpan v) {
        if (type == CTRL_ATTR_FAMILY_ID && v.size() >= 2)
          family = Read<uint16_t>(v);
      });
    return true;
  });
  if (family == 0)
    return result;
  TRequest d(family, NLM_F_REQUEST | NLM_F_DUMP);
  g.cmd = NL80211_CMD_GET_INTERFACE;
  g.version = 0;
  d.Append(&g, sizeof g);
  if (!NetlinkRequest(NETLINK_GENERIC, d.Finish(), answer))
    return result;
  ForEachMessage(answer, [&](const nlmsghdr& h, TByteSpan p) {
    // Passes over the closing NLMSG_DONE and any error message, whose payloads have another
    // layout.
    if (h.nlmsg_type != family)
      return true;
    uint32_t index = 0;
    std::string ssid;
    ForEachAttr(After(p, sizeof(genlmsghdr)), [&](uint16_t type, TByteSpan v) {
      if (type == NL80211_ATTR_IFINDEX)
        index = U32(v);
      else if (type == NL80211_ATTR_SSID)
        ssid.assign(reinterpret_cast<const char*>(v.data()), v.size());
    });
    if (index != 0)
      result.emplace_back(index, ssid);
    return true;
  });
  return result;
}

} // namespace linuxnet

using namespace linuxnet;

// ---------------------------------------------------------------------------
// Adapters

uint32_t TPlatformIfItem::NameToIndex(const std::string& name) const
{
  return if_nametoindex(name.c_str());
}

// An index that no longer exists gives an empty string; callers get no error code.
std::string TPlatformIfItem::IndexToName(uint32_t index) const
{
  char buf[IF_NAMESIZE + 1] = {};
  return if_indextoname(index, buf) ? std::string(buf) : std::string();
}

// Fills the list in a fixed order: the links create the items, then addresses and default gateways
// are attached to them by interface index. Rows of links that IsAdapterLink refused find no item
// and are dropped.
void TPlatformIfList::DoRefresh()
{
  TIfList::DoRefresh();
  const auto links = ParseLinks(Dump(RTM_GETLINK, AF_UNSPEC, sizeof(ifinfomsg)));
  const auto wireless = WirelessInterfaces();
  for (const auto& link : links) {
    if (!IsAdapterLink(link))
      continue;
    // The interface name is the key of an item; a link without one gets its index as decimal text,
    // so that nameless links don't fall together.
    TIfItem& item = FindOrAdd(link.Name.empty() ? std::to_string(link.Index) : link.Name);
    item.FriendlyName = link.Alias.empty() ? item.AdapterName : link.Alias;
    item.IfIndex = link.Index;
    item.Mac = THWAddr::FromBytes(link.HwAddr);
    for (const auto& w : wireless)
      if (w.first == link.Index) {
        item.Wireless = true;
        item.SSID = w.second;
      }
  }
  // Returns nullptr for an interface without an item, which both loops below test before use.
  auto byIndex = [&](uint32_t index) -> TIfItem* {
    for (auto& item : Items)
      if (item->IfIndex == index)
        return item.get();
    return nullptr;
  };
  for (const auto& a : ParseAddrs(Dump(RTM_GETADDR, AF_UNSPEC, sizeof(ifaddrmsg)))) {
    TIfItem* item = byIndex(a.Index);
    if (!item)
      continue;
    if (a.Addr.AddrType == atIPv4) {
      item->Addresses.push_back(a.Addr.V4);
      item->Masks.push_back(PrefixToMask(a.PrefixLen));
    } else {
      item->Addresses6.push_back(a.Addr.V6);
    }
  }
  for (const auto& r : ParseRoutes(Dump(RTM_GETROUTE, AF_UNSPEC, sizeof(rtmsg)))) {
    // A prefix length of 0 marks a default route. Only the main table counts, and only unicast
    // routes, as others such as unreachable ones lead to no gateway.
    if (r.DstLen != 0 || r.Table != RT_TABLE_MAIN || r.Type != RTN_UNICAST)
      continue;
    auto add = [&](uint32_t oif, TIPAddr gw) {
      TIfItem* item = byIndex(oif);
      // The scope is cleared before Contains, so the same router met in two routes is listed once.
      gw.ScopeId = 0;
      if (item && !gw.IsUnspecified() && !item->Gateways.Contains(gw))
        item->Gateways.push_back(gw);
    };
    // A route has either one gateway or a list of next hops. The kind that is missing does no
    // harm, because add ignores an unspecified gateway.
    add(r.Oif, r.Gateway);
    for (const auto& nh : r.NextHops)
      add(nh.first, nh.second);
  }
}

// Servers come from the per-link files of systemd-resolved when its directory is in use. A link
// without servers of its own gets the global list, as does each adapter when the service is
// absent.
void TPlatformIfList::DoRefreshDnsServers()
{
  const TDnsPaths& paths = DnsPaths();
  const bool resolved = FileExists(paths.ResolvedDir + "/resolv.conf");
  // When the service runs, its own resolv.conf is read, because the system's usual one may name
  // just the local stub instead of the real servers.
  const std::vector<TIPAddr> global =
      ParseResolvConf(ReadText(resolved ? paths.ResolvedDir + "/resolv.conf" : paths.ResolvConf));
  for (auto& item : Items) {
    std::vector<TIPAddr> servers;
    if (resolved)
      servers = ParseResolvedLinkServers(ReadText(paths.ResolvedDir + "/netif/" + std::to_string(item->IfIndex)));
    if (servers.empty())
      servers = global;
    for (const auto& s : servers)
      AddDnsServer(*item, s);
  }
}

std::unique_ptr<TIfList> CreateIfList()
{
  auto list = std::make_unique<TPlatformIfList>();
  list->Refresh();
  return list;
}

// ---------------------------------------------------------------------------
// Neighbour table

void TPlatformPhysMap::DoRefresh()
{
  const uint8_t family = AddrType == atIPv4 ? AF_INET : AF_INET6;
  AddNeighbours(*this, ParseNeighbours(Dump(RTM_GETNEIGH, family, sizeof(ndmsg))), sysconf(_SC_CLK_TCK));
}

// Unlike CreateIfList, this doesn't call Refresh, so the caller does so before looking anything
// up.
std::unique_ptr<TPhysMap> CreatePhysMap()
{
  return std::make_unique<TPlatformPhysMap>();
}

// ---------------------------------------------------------------------------
// Neighbour watcher

namespace {

// A map filled by hand from rows, for FindMac's rules.
class TRowMap : public TPhysMap {
protected:
  // Empty on purpose: the rows are put in by AddNeighbours, and a refresh must not replace them
  // with the system's table.
  void DoRefresh() override {}
};

// The key of a neighbour entry's address: family byte, then the address bytes.
std::string NeighKey(const TIPAddr& a)
{
  // The leading byte keeps the two families apart. The scope is not part of the key, so one
  // link-local address seen on two interfaces shares a key, and the rows under it are told apart
  // by Index.
  std::string k(1, a.AddrType == atIPv4 ? '4' : '6');
  const TBytes b = a.ToBytes();
  k.append(reinterpret_cast<const char*>(b.data()), b.size());
  return k;
}

// The entries of target the kernel holds on ifIndex, by a request for that
// one entry; a dump of the family when the kernel does not answer it.
std::vector<TNeighRow> GetNeighbourEntry(const TIPAddr& target, uint32_t ifIndex)
{
  const uint8_t family = target.AddrType == atIPv4 ? AF_INET : AF_INET6;
  // The kernel looks up a single entry only for a given interface; with index 0 the whole family
  // is dumped instead.
  if (ifIndex != 0) {
    TRequest r(RTM_GETNEIGH, NLM_F_REQUEST);
    ndmsg nd{};
    nd.ndm_family = family;
    nd.ndm_ifindex = static_cast<int>(ifIndex);
    r.Append(&nd, sizeof nd);
    const TBytes dst = target.ToBytes();
    r.Attr(NDA_DST, dst.data(), dst.size());
    TBytes answer;
    if (NetlinkRequest(NETLINK_ROUTE, r.Finish(), answer, 1000)) {
      const int e = FirstError(answer);
      if (e == 0)
        return ParseNeighbours(answer);
      // The kernel did answer and has no such entry, so a dump would add nothing. Other errors,
      // such as from a kernel that can't do single lookups, fall through to the dump.
      if (e == -ENOENT)
        return {};
    }
  }
  return ParseNeighbours(Dump(RTM_GETNEIGH, family, sizeof(ndmsg)));
}

} // namespace

// The kernel's neighbour entries kept in memory from its change events, so
// that many waiting resolutions share one socket instead of each reading the
// whole table again and again.
class TNeighbourWatcher {
public:
  TNeighbourWatcher() = default;
  ~TNeighbourWatcher()
  {
    // The thread uses the members, so it must end before they are destroyed; a std::thread still
    // joinable at its destruction would also terminate the program. After a failed Start there is
    // no thread, and nothing is written. The byte in the pipe wakes Run out of its endless poll.
    if (Thread.joinable()) {
      const uint8_t b = 1;
      [[maybe_unused]] const ssize_t n = write(Wake[1].Get(), &b, 1);
      Thread.join();
    }
  }
  TNeighbourWatcher(const TNeighbourWatcher&) = delete;
  TNeighbourWatcher& operator=(const TNeighbourWatcher&) = delete;

  // Subscribes and reads the table; false when the system refuses either.
  bool Start()
  {
    Sock.Reset(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!Sock)
      return false;
    // A large buffer lets bursts of events wait while the thread is busy. The forced option may
    // exceed the system's limit but needs privileges, so the ordinary one follows. Failure of both
    // is accepted, since lost events lead to a Resync.
    const int size = 4 << 20;
    if (setsockopt(Sock.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
      setsockopt(Sock.Get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_NEIGH | RTMGRP_IPV4_IFADDR;
    if (bind(Sock.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
      return false;
    Wake[0].Reset(fds[0]);
    Wake[1].Reset(fds[1]);
    Resync(); // after subscribing, so that no change falls between
    Thread = std::thread([this] { Run(); });
    return true;
  }

  // Waits until the table holds one MAC of target (on ifIndex when not 0) or
  // deadline passes; at the deadline the kernel is asked for the entry itself.
  bool WaitMac(const TIPAddr& target, uint32_t ifIndex, std::chrono::steady_clock::time_point deadline, THWAddr& mac)
  {
    const std::string key = NeighKey(target);
    {
      std::unique_lock lock(Mutex);
      // The condition is tested before any waiting, so an entry already held returns at once, even
      // with a deadline in the past. The lock is released before the kernel is asked, which keeps
      // the thread free to update the table during that request.
      if (Changed.wait_until(lock, deadline, [&] { return FindLocked(key, target, ifIndex, mac); }))
        return true;
    }
    return FindIn(GetNeighbourEntry(target, ifIndex), target, ifIndex, mac);
  }

  // The IPv4 addresses of the adapters, as a dump gives them.
  std::vector<TAddrRow> AddrsV4()
  {
    std::lock_guard lock(Mutex);
    return Addrs;
  }

  // Whether the table holds a usable entry of target on any interface.
  bool Holds(const TIPAddr& target)
  {
    const std::string key = NeighKey(target);
    std::lock_guard lock(Mutex);
    const auto it = Table.find(key);
    if (it == Table.end())
      return false;
    TRowMap map;
    map.AddrType = target.AddrType;
    AddNeighbours(map, it->second, sysconf(_SC_CLK_TCK));
    return !map.Items.empty();
  }

private:
  // Looks for a MAC through a temporary TRowMap, so that the watcher judges rows by the same rules
  // as a normal neighbour map. On failure mac is set to zero, so no earlier value stays behind.
  static bool FindIn(const std::vector<TNeighRow>& rows, const TIPAddr& target, uint32_t ifIndex, THWAddr& mac)
  {
    TRowMap map;
    map.AddrType = target.AddrType;
    AddNeighbours(map, rows, sysconf(_SC_CLK_TCK));
    int32_t age;
    uint8_t kind;
    if (map.FindMac(target, ifIndex, mac, age, kind))
      return true;
    mac = HWAddrZero;
    return false;
  }

  // Must be called with Mutex held; the same goes for Put.
  bool FindLocked(const std::string& key, const TIPAddr& target, uint32_t ifIndex, THWAddr& mac) const
  {
    const auto it = Table.find(key);
    return it != Table.end() && FindIn(it->second, target, ifIndex, mac);
  }

  // Replaces or removes the row of one address on one interface. The old row goes first in either
  // case, so an address has at most one row per interface, and rows of other interfaces stay.
  void Put(const TNeighRow& row, bool remove)
  {
    if (row.Addr.IsUnspecified())
      return;
    auto& rows = Table[NeighKey(row.Addr)];
    std::erase_if(rows, [&](const TNeighRow& r) { return r.Index == row.Index; });
    if (!remove)
      rows.push_back(row);
    // Empty lists are erased, or the table would grow with each address ever seen.
    if (rows.empty())
      Table.erase(NeighKey(row.Addr));
  }

  // Reads the whole table again (at the start and after lost events).
  void Resync()
  {
    // The dumps run before the lock is taken, so waiting callers aren't held up by them, and the
    // table is then replaced in one step.
    std::vector<TNeighRow> rows = ParseNeighbours(Dump(RTM_GETNEIGH, AF_INET, sizeof(ndmsg)));
    for (auto& r : ParseNeighbours(Dump(RTM_GETNEIGH, AF_INET6, sizeof(ndmsg))))
      rows.push_back(std::move(r));
    std::vector<TAddrRow> addrs = ParseAddrs(Dump(RTM_GETADDR, AF_INET, sizeof(ifaddrmsg)));
    std::lock_guard lock(Mutex);
    Table.clear();
    for (const auto& r : rows)
      Put(r, false);
    Addrs = std::move(addrs);
  }

  // Takes one datagram of events into the tables. Address events serve only as a signal: the IPv4
  // addresses are read again in full, outside the lock. Neighbour events are put in one by one, in
  // the order they came.
  void Apply(TByteSpan got)
  {
    bool addrChanged = false;
    ForEachMessage(got, [&](const nlmsghdr& h, TByteSpan) {
      addrChanged = addrChanged || h.nlmsg_type == RTM_NEWADDR || h.nlmsg_type == RTM_DELADDR;
      return true;
    });
    if (addrChanged) {
      std::vector<TAddrRow> addrs = ParseAddrs(Dump(RTM_GETADDR, AF_INET, sizeof(ifaddrmsg)));
      std::lock_guard lock(Mutex);
      Addrs = std::move(addrs);
    }
    std::lock_guard lock(Mutex);
    size_t off = 0;
    while (off + sizeof(nlmsghdr) <= got.size()) {
      auto h = Read<nlmsghdr>(got, off);
      if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > got.size() - off)
        break;
      if (h.nlmsg_type == RTM_NEWNEIGH || h.nlmsg_type == RTM_DELNEIGH) {
        const bool remove = h.nlmsg_type == RTM_DELNEIGH;
        TBytes one(got.data() + off, got.data() + off + h.nlmsg_len);
        // ParseNeighbours accepts only RTM_NEWNEIGH. A deletion has the same layout, so its copy
        // is relabelled to be parsed, and the real type is kept in remove.
        h.nlmsg_type = RTM_NEWNEIGH;
        std::memcpy(one.data(), &h, sizeof h);
        for (const auto& row : ParseNeighbours(one))
          Put(row, remove);
      }
      off += NLMSG_ALIGN(h.nlmsg_len);
    }
  }

  void Run()
  {
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
      pollfd p[2] = {{Sock.Get(), POLLIN, 0}, {Wake[0].Get(), POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      // The wake pipe is looked at before the socket, so a steady flow of events can't delay the
      // end of the thread.
      if (p[1].revents != 0)
        return;
      bool changed = false;
      // Drains what is queued before waking the waiters once, rather than once per event. The
      // bound makes sure that they are woken, and the pipe is checked, even when events never
      // stop.
      for (int i = 0; i < 256; ++i) {
        const ssize_t n = recv(Sock.Get(), buf.data(), buf.size(), 0);
        if (n > 0) {
          Apply(TByteSpan(buf.data(), static_cast<size_t>(n)));
          changed = true;
        } else if (n < 0 && errno == ENOBUFS) {
          Resync(); // the kernel dropped events: read the table again
          changed = true;
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          // Mostly EAGAIN, which means that the queue is empty.
          break;
        }
      }
      if (changed)
        Changed.notify_all();
    }
  }

  TUniqueFd Sock;
  TUniqueFd Wake[2];
  std::thread Thread;
  std::mutex Mutex;
  std::condition_variable Changed;
  std::unordered_map<std::string, std::vector<TNeighRow>> Table; // by NeighKey
  std::vector<TAddrRow> Addrs;                                   // IPv4, kept by the address events
};

namespace {
std::mutex WatcherLock;
// Weak, so this variable doesn't keep the watcher alive: when the last holder lets go, the thread
// and socket go too.
std::weak_ptr<TNeighbourWatcher> CurrentWatcher;
} // namespace

// Returns the running watcher or starts one; nullptr when it can't start, and the next call tries
// again. The lock is held across Start, so two callers at once can't create two watchers.
std::shared_ptr<TNeighbourWatcher> AcquireNeighbourWatcher()
{
  std::lock_guard guard(WatcherLock);
  if (auto w = CurrentWatcher.lock())
    return w;
  auto w = std::make_shared<TNeighbourWatcher>();
  if (!w->Start())
    return nullptr;
  CurrentWatcher = w;
  return w;
}

// Like AcquireNeighbourWatcher but never starts one, for questions that aren't worth a thread and
// two dumps.
std::shared_ptr<TNeighbourWatcher> HeldWatcher()
{
  std::lock_guard guard(WatcherLock);
  return CurrentWatcher.lock();
}

// 1 when the running watcher holds a usable entry, 0 when it doesn't, and -1 when no watcher runs,
// so that the caller can tell "no" from "unknown".
int WatchedNeighbour(const TIPAddr& target)
{
  const auto w = HeldWatcher();
  return w ? w->Holds(target) ? 1 : 0 : -1;
}

// Keeps the watcher running between several waits without showing its type. Without such a holder,
// a lone WaitNeighbourMac starts and ends the thread in each call. The result is null when events
// aren't available.
std::shared_ptr<void> HoldNeighbourWatcher()
{
  return AcquireNeighbourWatcher();
}

bool WaitNeighbourMac(const TIPAddr& target, uint32_t ifIndex, uint64_t deadlineTick, THWAddr& mac)
{
  mac = HWAddrZero;
  const uint64_t now = GetTickCount64();
  // Carries the tick deadline over to the steady clock: with a deadline of 5000 at tick 4700 it
  // lies 300 ms ahead. The comparison prevents an unsigned wrap, so a past deadline becomes "now"
  // and still allows one lookup.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineTick > now ? deadlineTick - now : 0);
  if (const auto watcher = AcquireNeighbourWatcher())
    return watcher->WaitMac(target, ifIndex, deadline, mac);
  // No events to be had: read the table again every 50 ms.
  TPlatformPhysMap map;
  map.AddrType = target.AddrType;
  for (int round = 0; round < 100000; ++round) {
    map.Refresh();
    int32_t age;
    uint8_t kind;
    if (map.FindMac(target, ifIndex, mac, age, kind))
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      break;
    // The first pause is short, as a neighbour on the local network often answers within a few
    // milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(round == 0 ? 5 : 50));
  }
  mac = HWAddrZero;
  return false;
}

// ---------------------------------------------------------------------------
// Routes

namespace {

// The kernel's route to target; 0 or the negative error of the lookup.
int RouteGet(const TIPAddr& target, TRouteInfo& info)
{
  info = TRouteInfo();
  TRequest r(RTM_GETROUTE, NLM_F_REQUEST);
  rtmsg rt{};
  rt.rtm_family = target.AddrType == atIPv4 ? AF_INET : AF_INET6;
  // The full length asks for the route to this single address.
  rt.rtm_dst_len = target.AddrType == atIPv4 ? 32 : 128;
  r.Append(&rt, sizeof rt);
  const TBytes dst = target.ToBytes();
  r.Attr(RTA_DST, dst.data(), dst.size());
  // Link-local addresses exist on each interface, so the lookup has to be told which one is meant.
  if (target.AddrType == atIPv6 && target.ScopeId != 0)
    r.Attr(RTA_OIF, &target.ScopeId, sizeof target.ScopeId);
  TBytes answer;
  if (!NetlinkRequest(NETLINK_ROUTE, r.Finish(), answer, 1000))
    return -ETIMEDOUT;
  if (const int e = FirstError(answer); e != 0)
    return e;
  const auto rows = ParseRoutes(answer);
  if (rows.empty())
    return -EPROTO;
  const TRouteRow& row = rows.front();
  info.InterfaceIndex = row.Oif;
  info.Source = row.PrefSrc;
  // A link-local address is of no use without its interface, so the one the route leaves by is
  // added; the next hop is treated the same way below.
  if (info.Source.AddrType == atIPv6 && info.Source.IsLinkLocal())
    info.Source.ScopeId = row.Oif;
  // Local is tested first, since a route to an own address has no gateway and would otherwise pass
  // as on-link.
  if (row.Type == RTN_LOCAL) {
    info.Kind = rkLocal;
  } else if (!row.Gateway.IsUnspecified()) {
    info.Kind = rkGateway;
    info.NextHop = row.Gateway;
    if (info.NextHop.AddrType == atIPv6 && info.NextHop.IsLinkLocal())
      info.NextHop.ScopeId = row.Oif;
  } else {
    info.Kind = rkOnLink;
  }
  return 0;
}

} // namespace

bool TPlatformRoute::FindRoute(const TIPAddr& target, TRouteInfo& info)
{
  return RouteGet(target, info) == 0;
}

std::unique_ptr<TRoute> CreateRoute()
{
  return std::make_unique<TPlatformRoute>();
}

// Gives the first link-local IPv6 address of the interface, with its scope set ready for bind. On
// false, source is unspecified.
bool FindLinkLocalSource(uint32_t ifIndex, TIPAddr& source)
{
  source = TIPAddr();
  for (const auto& a : ParseAddrs(Dump(RTM_GETADDR, AF_INET6, sizeof(ifaddrmsg))))
    if (a.Index == ifIndex && a.Addr.IsLinkLocal()) {
      source = a.Addr;
      source.ScopeId = ifIndex;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// Ping

namespace {

constexpr char kPayload[] = "abcdefghijklmnopqrstuvwabcdefghi"; // 32 bytes

// The Internet checksum: the complement of the 16-bit one's complement sum, in big-endian words,
// with an odd last byte taken as the high half. The caller must have the checksum field at 0.
uint16_t Checksum(const uint8_t* p, size_t n)
{
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2)
    sum += uint32_t(p[i]) << 8 | p[i + 1];
  if (n & 1)
    sum += uint32_t(p[n - 1]) << 8;
  // Adds the carries back in: 0x12345 becomes 0x2345 + 1 = 0x2346, and the result is 0xDCB9. It
  // loops because the addition can carry again, as 0x1FFFF does.
  while (sum >> 16)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The atomic counter is shared by all threads and starts at a random value, so that parallel
// echoes, and other programs that ping, are unlikely to use the same numbers.
uint16_t RandomId()
{
  static std::atomic<uint32_t> counter{static_cast<uint32_t>(std::random_device{}())};
  return static_cast<uint16_t>(counter.fetch_add(0x9E37) ^ (counter.load() >> 16));
}

// Opens an ICMP socket of the family: a ping socket, else a raw socket.
// -1 with denied set when neither is allowed.
int OpenIcmp(int family, bool& raw, bool& denied)
{
  const int proto = family == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
  raw = false;
  denied = false;
  int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, proto);
  if (fd >= 0)
    return fd;
  // Kept because the second socket call overwrites errno, and either refusal counts as denied.
  const int pingErr = errno;
  fd = socket(family, SOCK_RAW | SOCK_CLOEXEC, proto);
  if (fd >= 0) {
    raw = true;
    return fd;
  }
  denied = errno == EPERM || errno == EACCES || pingErr == EACCES || pingErr == EPERM;
  return -1;
}

} // namespace

// False only when permission is what prevents a ping. A socket that fails for another reason gives
// true, so such a failure isn't reported as missing rights.
bool MayPing()
{
  bool raw = false, denied = false;
  const TUniqueFd sock(OpenIcmp(AF_INET, raw, denied));
  return sock.Get() >= 0 || !denied;
}

namespace {

// Sends one echo request and waits for its reply, or until stopFd (when
// not negative) is readable.
void Echo(const TIPAddr& target, const TIPAddr* source, int timeoutMs, int stopFd, TPingReply& reply)
{
  const bool v4 = target.AddrType == atIPv4;
  bool raw, denied;
  const TUniqueFd sock(OpenIcmp(v4 ? AF_INET : AF_INET6, raw, denied));
  const int fd = sock.Get();
  if (fd < 0) {
    reply.Status = denied ? pgAccessDenied : pgNotSent;
    return;
  }
  const int on = 1;
  if (v4)
    setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
  if (!v4 && raw) {
    // A raw ICMPv6 socket would otherwise also receive the neighbour and router traffic of the
    // computer. Only echo replies are let through.
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
  }
  if (source) {
    const TSockInfo from(*source, 0);
    if (bind(fd, static_cast<const sockaddr*>(from.Data()), from.Size()) != 0) {
      reply.Status = pgFailed;
      return;
    }
  }
  const uint16_t id = RandomId(), seq = RandomId();
  uint8_t packet[8 + 32];
  packet[0] = v4 ? ICMP_ECHO : ICMP6_ECHO_REQUEST;
  packet[1] = 0;
  packet[2] = packet[3] = 0;
  packet[4] = static_cast<uint8_t>(id >> 8);
  packet[5] = static_cast<uint8_t>(id);
  packet[6] = static_cast<uint8_t>(seq >> 8);
  packet[7] = static_cast<uint8_t>(seq);
  std::memcpy(packet + 8, kPayload, 32);
  // For ICMPv6 the kernel fills in the checksum, which also covers the IP addresses; here it is
  // computed for IPv4 only.
  if (v4) {
    const uint16_t sum = Checksum(packet, sizeof packet);
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);
  }
  const TSockInfo to(target, 0);
  const auto start = std::chrono::steady_clock::now();
  if (sendto(fd, packet, sizeof packet, 0, static_cast<const sockaddr*>(to.Data()), to.Size()) !=
      static_cast<ssize_t>(sizeof packet)) {
    reply.Status = pgFailed;
    return;
  }
  // What stays when the loop ends without an answer, be it by timeout or by an error.
  reply.Status = pgFailed;
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  uint8_t buf[4096];
  alignas(cmsghdr) uint8_t control[256];
  for (int rounds = 0; rounds < 100000; ++rounds) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (left <= 0 || poll(p, stopFd >= 0 ? 2 : 1, static_cast<int>(left)) <= 0)
      break;
    // With a negative stopFd only the first entry is polled, and this one keeps its initial 0.
    if (p[1].revents != 0) {
      reply.Status = pgStopped;
      break;
    }
    sockaddr_storage from{};
    iovec iov{buf, sizeof buf};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    // Poll may report a datagram that is then discarded, and a blocking read would wait past the
    // deadline.
    const ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR)
        continue;
      break; // an ICMP error for the request: host or network unreachable
    }
    const auto end = std::chrono::steady_clock::now();
    size_t off = 0;
    int ttl = 0;
    if (v4 && raw) {
      if (n < 20)
        continue;
      // A raw IPv4 socket delivers the IP header as well. Its low four bits give the length in
      // 4-byte words, so 0x45 means 20 bytes, and the TTL is byte 8.
      off = static_cast<size_t>(buf[0] & 0x0F) * 4;
      ttl = buf[8];
    }
    if (static_cast<size_t>(n) < off + 8)
      continue;
    const uint8_t* icmp = buf + off;
    const uint16_t gotId = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
    const uint16_t gotSeq = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
    if (icmp[0] != (v4 ? ICMP_ECHOREPLY : ICMP6_ECHO_REPLY) || gotSeq != seq)
      continue;
    // A raw socket sees replies meant for other programs too, so the id and sender must match. On
    // a ping socket the kernel sets its own id and delivers only matching replies; comparing the
    // id there would refuse them all.
    if (raw) {
      TIPAddr src = TSockInfo::ToAddr(&from, m.msg_namelen);
      TIPAddr t = target;
      src.ScopeId = t.ScopeId = 0;
      if (gotId != id || !src.Equal(t))
        continue;
    }
    // A ping socket delivers no IP header, so the TTL comes as a control message, asked for with
    // IP_RECVTTL above.
    if (v4 && !raw)
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int)))
          std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
    reply.Status = pgReply;
    reply.RttMs = std::chrono::duration<double, std::milli>(end - start).count();
    reply.Ttl = v4 ? ttl : 0;
    break;
  }
}

} // namespace

void TPlatformPing::PingV4(const TIPAddr& target, int timeoutMs, TPingReply& reply)
{
  reply = TPingReply();
  if (target.AddrType != atIPv4 || timeoutMs <= 0)
    return;
  Echo(target, nullptr, timeoutMs, StopFd, reply);
}

void TPlatformPing::PingV6(const TIPAddr& target, int timeoutMs, TPingReply& reply)
{
  reply = TPingReply();
  if (target.AddrType != atIPv6 || timeoutMs <= 0)
    return;
  // With a scope, the request is bound to a link-local address of that interface, so it leaves
  // there and not by another.
  if (target.ScopeId != 0) {
    TIPAddr source;
    if (!FindLinkLocalSource(target.ScopeId, source))
      return; // no link-local source on that interface: nothing is sent
    Echo(target, &source, timeoutMs, StopFd, reply);
    return;
  }
  Echo(target, nullptr, timeoutMs, StopFd, reply);
}

// ---------------------------------------------------------------------------
// MAC resolution

TResolveStatus TPlatformPing::ResolveMac(const TIPAddr& target, int timeoutMs, THWAddr& mac)
{
  mac = HWAddrZero;
  // Broadcast and group addresses have no MAC of their own: the limited
  // broadcast, multicast, and the directed broadcast of an adapter's prefix
  // (from its mask, so that .255 inside a larger prefix is a host).
  if (target.IsUnspecified() || target.IsLoopback() || target.IsMulticast() ||
      (target.AddrType == atIPv4 && target.V4 == 0xFFFFFFFFu) ||
      (target.AddrType == atIPv6 && target.IsLinkLocal() && target.ScopeId == 0))
    return rsUnresolvable;
  if (IsDirectedBroadcast(target))
    return rsUnresolvable;
  if (timeoutMs <= 0)
    return rsTimeout;
  TRouteInfo route;
  const int err = RouteGet(target, route);
  // RouteGet gives negative errno values. Its own -ETIMEDOUT and -EPROTO fall under the default.
  switch (-err) {
  case 0:
    break;
  case EACCES:
  case EPERM:
    return rsAccessDenied;
  case EOPNOTSUPP:
    return rsNotSupported;
  case ENETUNREACH:
  case EHOSTUNREACH:
  case ESRCH:
  case ENODEV:
  case ENOENT:
    return rsNoRoute;
  default:
    return rsOther;
  }
  // The copies without scope are for comparing addresses alone; target keeps its scope for
  // choosing the interface.
  TIPAddr plain = target, source = route.Source;
  plain.ScopeId = source.ScopeId = 0;
  if (route.Kind == rkLocal || source.Equal(plain)) {
    // One of the computer's own addresses: the MAC of the adapter holding it.
    uint32_t index = 0;
    for (const auto& a : ParseAddrs(Dump(RTM_GETADDR, AF_UNSPEC, sizeof(ifaddrmsg)))) {
      TIPAddr x = a.Addr;
      x.ScopeId = 0;
      if (x.Equal(plain) && (target.ScopeId == 0 || a.Index == target.ScopeId)) {
        index = a.Index;
        break;
      }
    }
    for (const auto& link : ParseLinks(Dump(RTM_GETLINK, AF_UNSPEC, sizeof(ifinfomsg))))
      if (index != 0 && link.Index == index && IsAdapterLink(link)) {
        mac = THWAddr::FromBytes(link.HwAddr);
        if (!mac.IsGroup())
          return rsResolved;
        mac = HWAddrZero;
        return rsOther;
      }
    return rsOther;
  }
  uint32_t ifIndex = route.InterfaceIndex;
  // A specific route may send even a neighbour through a gateway. The adapters' prefixes then
  // decide: a target inside one is resolved on that interface, and any other has no MAC to be
  // found here.
  if (route.Kind == rkGateway) {
    // Only a target inside one of the adapters' on-link prefixes is resolved.
    ifIndex = 0;
    for (const auto& a : ParseAddrs(Dump(RTM_GETADDR, AF_UNSPEC, sizeof(ifaddrmsg))))
      if (a.Addr.MatchesPrefix(plain, a.PrefixLen) && (target.ScopeId == 0 || a.Index == target.ScopeId)) {
        ifIndex = a.Index;
        break;
      }
    if (ifIndex == 0)
      return rsNoRoute;
  }
  TIPAddr t = target;
  if (t.AddrType == atIPv6 && t.IsLinkLocal() && t.ScopeId == 0)
    t.ScopeId = ifIndex;
  if (!TPing::ResolveOnLink(t, ifIndex, mac))
    return rsTimeout;
  // A zero or group address can't belong to a single station, so it is not passed on as a result.
  if (mac.IsZero() || mac.IsGroup()) {
    mac = HWAddrZero;
    return rsOther;
  }
  return rsResolved;
}

std::unique_ptr<TPing> CreatePing()
{
  return std::make_unique<TPlatformPing>();
}

bool IsDirectedBroadcast(const TIPAddr& target)
{
  if (target.AddrType != atIPv4)
    return false;
  // A held watcher keeps the addresses; else they are read.
  const auto watcher = HeldWatcher();
  for (const auto& a : watcher ? watcher->AddrsV4() : ParseAddrs(Dump(RTM_GETADDR, AF_INET, sizeof(ifaddrmsg))))
    if (a.Addr.AddrType == atIPv4 && a.PrefixLen <= 30 && a.Addr.MatchesPrefix(target, a.PrefixLen) &&
        (target.V4 | ~PrefixToMask(a.PrefixLen)) == target.V4)
      return true;
  return false;
}

// ---- socket addresses and the neighbour probe ----------------------------------

TSockInfo::TSockInfo(const TIPAddr& addr, uint16_t port)
{
  if (addr.AddrType == atIPv4) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // V4 is already in network byte order and is copied as it is, whereas the port needs htons.
    sa.sin_addr.s_addr = addr.V4;
    Buffer.assign(reinterpret_cast<const uint8_t*>(&sa), reinterpret_cast<const uint8_t*>(&sa) + sizeof sa);
  } else {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    std::memcpy(&sa.sin6_addr, addr.V6.Bytes, 16);
    sa.sin6_scope_id = addr.ScopeId;
    Buffer.assign(reinterpret_cast<const uint8_t*>(&sa), reinterpret_cast<const uint8_t*>(&sa) + sizeof sa);
  }
}

int TSockInfo::Family() const
{
  return reinterpret_cast<const sockaddr*>(Buffer.data())->sa_family;
}

TIPAddr TSockInfo::ToAddr(const void* sockaddrPtr, size_t len)
{
  sockaddr_storage ss{};
  // Copying into a local of full size makes the source's alignment irrelevant and bounds the read.
  // A length too short for its family then gives the unspecified address.
  std::memcpy(&ss, sockaddrPtr, std::min(len, sizeof ss));
  if (ss.ss_family == AF_INET && len >= sizeof(sockaddr_in))
    return TIPAddr::FromV4(reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr.s_addr);
  if (ss.ss_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    TIn6_addr a;
    std::memcpy(a.Bytes, &s6->sin6_addr, 16);
    TIPAddr r = TIPAddr::FromV6(a);
    if (r.IsLinkLocal())
      r.ScopeId = s6->sin6_scope_id;
    return r;
  }
  return TIPAddr();
}
// Sends one byte over UDP so that the kernel has to resolve the target's MAC; no reply is awaited.
// True means only that the datagram was accepted for sending, and the result appears later in the
// neighbour table.
bool SendNeighbourProbe(const TIPAddr& target)
{
  const TSockInfo to(target, 9);
  const TUniqueFd sock(socket(to.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock)
    return false;
  const uint8_t zero = 0;
  return sendto(sock.Get(), &zero, 1, MSG_DONTWAIT, static_cast<const sockaddr*>(to.Data()), to.Size()) == 1;
}

uint32_t InterfaceNameToIndex(const std::string& name)
{
  return if_nametoindex(name.c_str());
}
