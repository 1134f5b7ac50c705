# Server certificates the verifier must refuse (and a few it must accept),
# signed by the test CA of make_ca.sh. Writes <name>.pem (leaf, then the
# chain the server sends) and <name>.key into the folder given.
import datetime, ipaddress, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID, ExtendedKeyUsageOID

d = sys.argv[1]
ca_key = serialization.load_pem_private_key(open(f"{d}/ca.key", "rb").read(), None)
ca = x509.load_pem_x509_certificate(open(f"{d}/ca.pem", "rb").read())
now = datetime.datetime.utcnow()
day = datetime.timedelta(days=1)

def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])

def make(subject, issuer, issuer_key, key, start, end, ca_cert=False, san=True, eku=True, path=None):
    b = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(issuer.subject if issuer else name(subject))
         .public_key(key.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(start).not_valid_after(end)
         .add_extension(x509.BasicConstraints(ca=ca_cert, path_length=path), critical=True))
    if ca_cert:
        b = b.add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
    else:
        b = b.add_extension(x509.KeyUsage(True, False, False, False, True, False, False, False, False), critical=True)
        if eku:
            b = b.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        else:
            b = b.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), critical=False)
        if san:
            b = b.add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                                            x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                                critical=False)
    return b.sign(issuer_key, hashes.SHA256())

def key():
    return ec.generate_private_key(ec.SECP256R1())

def write(n, k, certs):
    open(f"{d}/{n}.key", "wb").write(k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                      serialization.NoEncryption()))
    open(f"{d}/{n}.pem", "wb").write(b"".join(c.public_bytes(serialization.Encoding.PEM) for c in certs))

k = key()
other_key = key()
other = make("Other CA", None, other_key, other_key, now - day, now + 100 * day, ca_cert=True)
write("untrusted", k, [make("localhost", other, other_key, k, now - day, now + day)])
write("expired", k, [make("localhost", ca, ca_key, k, now - 10 * day, now - day)])
write("notyet", k, [make("localhost", ca, ca_key, k, now + day, now + 10 * day)])
write("cnonly", k, [make("localhost", ca, ca_key, k, now - day, now + day, san=False)])
write("noserverauth", k, [make("localhost", ca, ca_key, k, now - day, now + day, eku=False)])
ik = key()
inter = make("Intermediate", ca, ca_key, ik, now - day, now + 100 * day, ca_cert=True, path=0)
write("chained", k, [make("localhost", inter, ik, k, now - day, now + day), inter])
write("missinginter", k, [make("localhost", inter, ik, k, now - day, now + day)])
write("wrongorder", k, [make("localhost", inter, ik, k, now - day, now + day), ca, inter])
nk = key()
notca = make("Not a CA", ca, ca_key, nk, now - day, now + 100 * day, ca_cert=False)
write("interNotCa", k, [make("localhost", notca, nk, k, now - day, now + day), notca])
