# Reads a sealed-note file the way another program would, with nothing but Python's json, struct,
# hashlib and hmac and python3-cryptography, from what the test hands it on standard input:
# the file, its content key, the known scalars of the sender and the real recipients, and the
# randomness of the decoys. Every check is an assert. It then writes a body of its own for the same
# header, which the program under test must open and verify; its hex is the one line printed.
import base64
import hashlib
import hmac
import json
import struct
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

given = json.load(sys.stdin)
data = bytes.fromhex(given["file"])
labels = {name: value.encode("ascii") for name, value in given["labels"].items()}


def strict(pairs):
    names = [name for name, _ in pairs]
    assert len(names) == len(set(names)), "a member twice"
    return dict(pairs)


def b64(text, size):
    assert "=" not in text and "+" not in text and "/" not in text
    raw = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    assert len(raw) == size, (text, size)
    return raw


def padme(x):
    a = max(x, 16384)
    e = a.bit_length() - 1
    u = 1 << (e - e.bit_length())
    return (a + u - 1) // u * u


def point(raw):
    return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), raw)


def private(scalar_hex):
    return ec.derive_private_key(int(scalar_hex, 16), ec.SECP256R1())


def sender_mac(file_id, prefix, proper, sender_scalar, sender_point, recipient_point):
    secret = private(sender_scalar).exchange(ec.ECDH(), point(recipient_point))
    info = labels["senderKey"] + b"\0" + sender_point + recipient_point
    key = HKDF(algorithm=hashes.SHA256(), length=32, salt=file_id, info=info).derive(secret)
    return hmac.new(key, labels["senderMac"] + prefix + proper, "sha256").digest()


assert data[:4] == b"VLSN" and data[4] == 3
(length,) = struct.unpack(">I", data[5:9])
assert length == given["headerSize"], length
assert len(data) == given["fileSize"], len(data)
prefix = data[: 9 + length]
header_text = data[9 : 9 + length].decode("utf-8")
header = json.loads(header_text, object_pairs_hook=strict)
assert header_text == json.dumps(header, separators=(",", ":"), ensure_ascii=False)
assert list(header) == ["v", "id", "pin", "nonce", "to"]
assert header["v"] == 3
assert list(header["pin"]) == ["salt", "m", "t", "p"]
assert (header["pin"]["m"], header["pin"]["t"], header["pin"]["p"]) == (65536, 3, 1)
b64(header["pin"]["salt"], 16)
file_id = b64(header["id"], 16)
nonce = b64(header["nonce"], 12)
slots = header["to"]
assert len(slots) == given["slots"]
for slot in slots:
    assert list(slot) == ["tag", "epk", "mask", "wrap"]

content_key = bytes.fromhex(given["contentKey"])
plain = AESGCM(content_key).decrypt(nonce, data[9 + length :], prefix)
(size,) = struct.unpack(">I", plain[:4])
note_text = plain[4 : 4 + size].decode("utf-8")
note = json.loads(note_text, object_pairs_hook=strict)
assert list(note) == ["from", "sent", "note", "resources"]
assert list(note["from"]) == ["email", "name", "key"]
assert list(note["note"]) == ["title", "kind", "document", "created", "updated"]
q = 4 + size
for resource in note["resources"]:
    assert list(resource) == ["id", "mime", "name", "sha256", "offset", "length"]
    assert resource["offset"] == q - 4 - size
    assert hashlib.sha256(plain[q : q + resource["length"]]).hexdigest() == resource["sha256"]
    q += resource["length"]
assert [[r["id"], r["length"], r["sha256"]] for r in note["resources"]] == given["resources"], "resources"
count = len(slots)
macs = plain[q : q + 32 * count]
assert plain[q + 32 * count :] == bytes(len(plain) - q - 32 * count), "padding not zero"
assert len(plain) == padme(q + 32 * count)
proper = plain[:q]

sender_point = bytes.fromhex(given["sender"]["point"])
for recipient in given["recipients"]:
    k = recipient["position"]
    slot = slots[k]
    s1 = private(recipient["scalar"]).exchange(ec.ECDH(), point(b64(slot["epk"], 65)))
    assert hmac.new(s1, labels["tag"] + file_id, "sha256").digest()[:16] == b64(slot["tag"], 16)
    b64(slot["mask"], 65)
    b64(slot["wrap"], 60)
    expected = sender_mac(file_id, prefix, proper, given["sender"]["scalar"], sender_point,
                          bytes.fromhex(recipient["point"]))
    assert macs[32 * k : 32 * k + 32] == expected, "sender MAC"
for decoy in given["decoys"]:
    k = decoy["position"]
    for member in ("tag", "epk", "mask", "wrap"):
        assert b64(slots[k][member], len(bytes.fromhex(decoy[member]))).hex() == decoy[member], member
    assert macs[32 * k : 32 * k + 32].hex() == decoy["mac"]

# A body of Python's own under the same header: members in another order, one resource.
own = b"written by python"
own_note = {
    "resources": [{"length": len(own), "offset": 0, "sha256": hashlib.sha256(own).hexdigest(),
                   "name": "py.txt", "mime": "text/plain", "id": "py-1"}],
    "note": {"updated": "2024-01-02T03:04:05.006Z", "created": "2024-01-01T00:00:00.000Z",
             "document": {"from": "python"}, "kind": "paper", "title": "From Python"},
    "sent": "2024-01-03T00:00:00.000Z",
    "from": note["from"],
}
encoded = json.dumps(own_note, separators=(",", ":")).encode()
own_proper = struct.pack(">I", len(encoded)) + encoded + own
own_macs = b""
for k in range(count):
    own_macs += bytes(32)
for recipient in given["recipients"]:
    k = recipient["position"]
    mac = sender_mac(file_id, prefix, own_proper, given["sender"]["scalar"], sender_point,
                     bytes.fromhex(recipient["point"]))
    own_macs = own_macs[: 32 * k] + mac + own_macs[32 * k + 32 :]
own_plain = own_proper + own_macs
own_plain += bytes(padme(len(own_plain)) - len(own_plain))
print((prefix + AESGCM(content_key).encrypt(nonce, own_plain, prefix)).hex())
