#!/usr/bin/python3
"""Second opinion on DNS messages, from dnspython.

  dns_oracle.py gen SEED COUNT   prints COUNT random messages written by
                                 dnspython (with name compression): a line
                                 "HEX <wire>", the canonical text, a line "END"
  dns_oracle.py parse            reads "HEX <wire>" lines and prints the
                                 canonical text of each, then "END"

The canonical text is shared with the C++ test: one header line, then one
line per question and record in wire order.
"""
import random
import sys

import dns.edns
import dns.flags
import dns.message
import dns.name
import dns.rdata
import dns.rdataclass
import dns.rdatatype
import dns.rrset

FLAGS = [("QR", dns.flags.QR), ("AA", dns.flags.AA), ("TC", dns.flags.TC), ("RD", dns.flags.RD),
         ("RA", dns.flags.RA), ("AD", dns.flags.AD), ("CD", dns.flags.CD)]


def nm(name):
    return name.to_text(omit_final_dot=True) if name != dns.name.root else ""


def rdata_text(rd):
    t = rd.rdtype
    if t in (dns.rdatatype.A, dns.rdatatype.AAAA):
        return rd.address
    if t in (dns.rdatatype.NS, dns.rdatatype.CNAME, dns.rdatatype.PTR):
        return nm(rd.target)
    if t == dns.rdatatype.MX:
        return "%d %s" % (rd.preference, nm(rd.exchange))
    if t == dns.rdatatype.SRV:
        return "%d %d %d %s" % (rd.priority, rd.weight, rd.port, nm(rd.target))
    if t == dns.rdatatype.SOA:
        return "%s %s %d %d %d %d %d" % (nm(rd.mname), nm(rd.rname), rd.serial, rd.refresh, rd.retry,
                                         rd.expire, rd.minimum)
    if t == dns.rdatatype.TXT:
        return "|".join(s.decode() for s in rd.strings)
    if t == dns.rdatatype.HINFO:
        return rd.cpu.decode() + "|" + rd.os.decode()
    return rd.to_digestable().hex()


def canonical(msg):
    flags = ",".join(n for n, f in FLAGS if msg.flags & f)
    lines = ["H %d %s %d %d" % (msg.id, flags, msg.opcode(), msg.rcode() & 15)]
    for q in msg.question:
        lines.append("Q %s %d %d" % (nm(q.name), q.rdtype, q.rdclass))
    for tag, section in (("AN", msg.answer), ("NS", msg.authority), ("AR", msg.additional)):
        for rrset in section:
            for rd in rrset:
                lines.append("%s %s %d %d %d %s" % (tag, nm(rrset.name), rrset.rdtype, rrset.rdclass, rrset.ttl,
                                                     rdata_text(rd)))
    if msg.edns >= 0:
        ttl = (msg.edns << 16) | (msg.ednsflags & 0xFFFF)
        opts = ",".join("%d:%s" % (o.otype, o.to_wire().hex()) for o in msg.options)
        lines.append("AR  41 %d %d %s" % (msg.payload, ttl, opts))
    return lines


def rand_label(r):
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-"
    return "".join(r.choice(alphabet) for _ in range(r.randint(1, 20)))


def rand_name(r, pool):
    if pool and r.random() < 0.5:
        base = r.choice(pool)
        name = dns.name.from_text(rand_label(r), origin=dns.name.from_text(base)) if r.random() < 0.5 else \
            dns.name.from_text(base)
    else:
        name = dns.name.from_text(".".join(rand_label(r) for _ in range(r.randint(1, 4))))
    pool.append(nm(name))
    return name


def rand_rdata(r, pool):
    t = r.choice(["A", "AAAA", "NS", "CNAME", "PTR", "MX", "SRV", "SOA", "TXT", "HINFO"])
    if t == "A":
        text = ".".join(str(r.randint(0, 255)) for _ in range(4))
    elif t == "AAAA":
        groups = [0x2001] + [r.choice([0, 0, r.randint(0, 65535)]) for _ in range(7)]
        text = ":".join("%x" % g for g in groups)
    elif t in ("NS", "CNAME", "PTR"):
        text = rand_name(r, pool).to_text()
    elif t == "MX":
        text = "%d %s" % (r.randint(0, 65535), rand_name(r, pool).to_text())
    elif t == "SRV":
        text = "%d %d %d %s" % (r.randint(0, 65535), r.randint(0, 65535), r.randint(0, 65535),
                                rand_name(r, pool).to_text())
    elif t == "SOA":
        text = "%s %s %d %d %d %d %d" % (rand_name(r, pool).to_text(), rand_name(r, pool).to_text(),
                                         *[r.randint(0, 2**32 - 1) for _ in range(5)])
    elif t == "TXT":
        text = " ".join('"%s"' % rand_label(r) for _ in range(r.randint(1, 5)))
    else:
        text = '"%s" "%s"' % (rand_label(r), rand_label(r))
    return dns.rdata.from_text(dns.rdataclass.IN, dns.rdatatype.from_text(t), text)


def gen(seed, count):
    r = random.Random(seed)
    for _ in range(count):
        pool = []
        msg = dns.message.Message(id=r.randint(0, 65535))
        for _, f in FLAGS:
            if r.random() < 0.4:
                msg.flags |= f
        msg.set_rcode(r.randint(0, 5))
        for _ in range(r.randint(0, 2)):
            qclass = dns.rdataclass.IN | (0x8000 if r.random() < 0.3 else 0)
            msg.question.append(dns.rrset.RRset(rand_name(r, pool), qclass, dns.rdatatype.PTR))
        for section in (msg.answer, msg.authority):
            for _ in range(r.randint(0, 3)):
                rd = rand_rdata(r, pool)
                rrset = dns.rrset.RRset(rand_name(r, pool), dns.rdataclass.IN, rd.rdtype)
                rrset.update_ttl(r.randint(0, 2**31 - 1))
                rrset.add(rd)
                section.append(rrset)
        if r.random() < 0.5:
            opts = [dns.edns.GenericOption(r.randint(100, 65000), bytes(r.randint(0, 255) for _ in range(r.randint(0, 6))))
                    for _ in range(r.randint(0, 3))]
            msg.use_edns(0, dns.flags.DO if r.random() < 0.5 else 0, r.randint(512, 4096), options=opts)
        wire = msg.to_wire()
        print("HEX " + wire.hex())
        print("\n".join(canonical(dns.message.from_wire(wire, one_rr_per_rrset=True))))
        print("END")


def parse():
    for line in sys.stdin:
        line = line.strip()
        if not line.startswith("HEX "):
            continue
        msg = dns.message.from_wire(bytes.fromhex(line[4:]), one_rr_per_rrset=True)
        print("\n".join(canonical(msg)))
        print("END")


if __name__ == "__main__":
    if sys.argv[1] == "gen":
        gen(int(sys.argv[2]), int(sys.argv[3]))
    else:
        parse()
