#!/usr/bin/python3
"""A small LLMNR responder for the lab (RFC 4795): it answers the reverse
(PTR) question for its own address with the given name, from its own
address, and ignores everything else. It runs until it is stopped, or for
at most 120 seconds.

  llmnr_ptr_responder.py ADDRESS NAME
"""
import select
import socket
import struct
import sys
import time

import dns.flags
import dns.message
import dns.name
import dns.rdataclass
import dns.rdatatype
import dns.reversename
import dns.rrset

address, name = sys.argv[1], sys.argv[2]
reverse = dns.reversename.from_address(address)

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.bind(("0.0.0.0", 5355))
sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                struct.pack("4s4s", socket.inet_aton("224.0.0.252"), socket.inet_aton(address)))

end = time.monotonic() + 120
while time.monotonic() < end:
    ready, _, _ = select.select([sock], [], [], 1.0)
    if not ready:
        continue
    data, peer = sock.recvfrom(4096)
    try:
        query = dns.message.from_wire(data)
    except Exception:
        continue
    if query.flags & dns.flags.QR or len(query.question) != 1:
        continue
    q = query.question[0]
    if q.rdtype != dns.rdatatype.PTR or q.name != reverse:
        continue
    answer = dns.message.make_response(query)
    answer.flags = dns.flags.QR  # no conflict, no tentative bit
    answer.answer.append(dns.rrset.from_text(reverse, 30, dns.rdataclass.IN, dns.rdatatype.PTR, name + "."))
    sock.sendto(answer.to_wire(), peer)
