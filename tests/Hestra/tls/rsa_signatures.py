# RSA signatures made by python3-cryptography for the verification tests:
# prints the key's modulus and exponent, then one line per signature:
# hash scheme salt message signature (hex; scheme 0 PKCS#1 v1.5, 1 PSS).
import sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

bits = int(sys.argv[1]) if len(sys.argv) > 1 else 2048
key = rsa.generate_private_key(public_exponent=65537, key_size=bits)
n = key.public_key().public_numbers()
print(format(n.n, "x"))
print(format(n.e, "x"))
for name, h, code in (("sha1", hashes.SHA1(), 1), ("sha256", hashes.SHA256(), 3), ("sha384", hashes.SHA384(), 4),
                      ("sha512", hashes.SHA512(), 5)):
    msg = ("message signed with " + name).encode()
    sig = key.sign(msg, padding.PKCS1v15(), h)
    print(code, 0, 0, msg.hex(), sig.hex())
    sig = key.sign(msg, padding.PSS(mgf=padding.MGF1(h), salt_length=h.digest_size), h)
    print(code, 1, -1, msg.hex(), sig.hex())
