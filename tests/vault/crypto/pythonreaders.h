/*
 * Each function returns Python source that seals and opens one format, so bytes made by one
 * implementation can be checked by the other. The vault script derives a root key from a
 * passphrase or key slot, and wrap and names keys from that root; the envelope and stream scripts
 * take a wrapping key as an argument, unwrap a fresh content key with it and then decrypt the
 * content. Malformed input ends in a failed assert, an exception or sys.exit rather than a partial
 * result. The raw strings begin and end with a newline and keep their code at column zero, which
 * lets them be concatenated as Python.
 */
#pragma once

// Python readers and writers of the vault's formats, written from their descriptions alone, that
// the tests run as a second implementation. Each is a set of functions without a main part, so a
// test can join several and add its own.

#include <QString>

namespace velm::testing {

// A second reader and writer of vault.json, written from the file's description with
// python3-cryptography, hmac, struct and the reference Argon2: it builds the "VLVS" records,
// the "VLVM" encoding and the recovery-key text on its own, with the format's fixed labels.
inline QString vaultPython()
{
    // record() is the associated data of a slot's wrapped key, so changing a slot's id, salt, cost
    // or expiry stops it from opening. A slot without Argon2 costs writes ten zero bytes, the same
    // width as the costs (1+4+4+1). vlvm() adds nonces and wrapped keys and sorts slots by
    // upper-case id, so their order in the JSON doesn't matter; write_vault must therefore compute
    // keyCheck after wrapping every slot. open_vault moves on when a slot fails to decrypt but
    // exits when keyCheck mismatches. Recovery text packs 32 key, 2 checksum and 1 zero byte: 280
    // bits, or 56 five-bit symbols.
    return QStringLiteral(R"PY(
import base64, hashlib, hmac, json, os, struct, sys, unicodedata, uuid
import argon2.low_level as a2
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

CHECK = b"Velmora recovery key check v1"
WRAP, NAMES, MANIFEST = b"Velmora vault wrap key v1", b"Velmora vault names key v1", b"Velmora vault manifest key v1"
RECOVERY = b"Velmora vault recovery slot v1"
ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"

def hkdf(ikm, salt, info):
    return HKDF(hashes.SHA256(), 32, salt, info).derive(ikm)

def record(slot, ws, epoch):
    kind = 1 if slot["kind"] == "passphrase" else 2
    out = b"VLVS" + bytes([2 if "expires" in slot else 1, kind]) + uuid.UUID(slot["id"]).bytes + ws
    out += struct.pack(">I", epoch) + bytes([kind])
    cost = slot.get("argon2")
    out += struct.pack(">BIIB", cost["version"], cost["memoryKiB"], cost["iterations"], cost["parallelism"]) if cost else bytes(10)
    salt = base64.b64decode(slot["salt"], validate=True)
    out += bytes([slot.get("encoding", 0), len(salt)]) + salt
    if "expires" in slot:
        out += struct.pack(">Q", slot["expires"])
    return out

def vlvm(m):
    ws = uuid.UUID(m["workspaceID"]).bytes
    out = b"VLVM" + bytes([m["version"] & 255]) + ws + struct.pack(">I", m["epoch"])
    out += uuid.UUID(m["generation"]).bytes + struct.pack(">I", m["slotsRevision"]) + bytes([len(m["slots"]) & 255])
    for slot in sorted(m["slots"], key=lambda s: s["id"].upper()):
        out += record(slot, ws, m["epoch"]) + base64.b64decode(slot["nonce"]) + base64.b64decode(slot["wrappedKey"])
    return out

def recovery_text(key):
    n = int.from_bytes(key + hashlib.sha256(CHECK + key).digest()[:2] + b"\0", "big")
    symbols = "".join(ALPHABET[(n >> (275 - 5 * i)) & 31] for i in range(56))
    return "-".join(symbols[i:i + 4] for i in range(0, 56, 4))

def recovery_key(text):
    values = []
    for c in text.upper():
        if c in "- \t\r\n":
            continue
        values.append(0 if c == "O" else 1 if c in "IL" else ALPHABET.index(c))
    assert len(values) == 56
    n = 0
    for v in values:
        n = (n << 5) | v
    raw = n.to_bytes(35, "big")
    assert raw[34] == 0 and hashlib.sha256(CHECK + raw[:32]).digest()[:2] == raw[32:34]
    return raw[:32]

def open_vault(m, mode, secret):
    ws = uuid.UUID(m["workspaceID"]).bytes
    for slot in m["slots"]:
        if (slot["kind"] == "passphrase") != (mode == "passphrase"):
            continue
        salt = base64.b64decode(slot["salt"], validate=True)
        if mode == "passphrase":
            cost = slot["argon2"]
            wrapping = a2.hash_secret_raw(unicodedata.normalize("NFC", secret).encode(), salt, cost["iterations"],
                                          cost["memoryKiB"], 1, 32, a2.Type.ID, 19)
        else:
            key = recovery_key(secret) if mode == "recovery" else bytes.fromhex(secret)
            wrapping = hkdf(key, salt, RECOVERY + ws)
        try:
            root = AESGCM(wrapping).decrypt(base64.b64decode(slot["nonce"]), base64.b64decode(slot["wrappedKey"]),
                                            record(slot, ws, m["epoch"]))
        except Exception:
            continue
        check = hmac.new(hkdf(root, ws, MANIFEST), vlvm(m), hashlib.sha256).digest()
        if not hmac.compare_digest(check, base64.b64decode(m["keyCheck"], validate=True)):
            sys.exit("key check does not verify")
        return root
    sys.exit("no slot opened")

def write_vault(path, passphrase):
    root, ws, recovery, pairing = os.urandom(32), uuid.uuid4(), os.urandom(32), os.urandom(32)
    def wrap(slot, wrapping):
        nonce = os.urandom(12)
        slot["nonce"] = base64.b64encode(nonce).decode()
        slot["wrappedKey"] = base64.b64encode(AESGCM(wrapping).encrypt(nonce, root, record(slot, ws.bytes, 1))).decode()
        return slot
    salt = os.urandom(16)
    cost = {"memoryKiB": 65536, "iterations": 3, "parallelism": 1, "version": 19}
    slots = [wrap({"kind": "passphrase", "id": str(uuid.uuid4()), "argon2": cost, "encoding": 1,
                   "salt": base64.b64encode(salt).decode()},
                  a2.hash_secret_raw(unicodedata.normalize("NFC", passphrase).encode(), salt, 3, 65536, 1, 32, a2.Type.ID, 19))]
    expires = 4102444800
    for key, extra in ((recovery, {}), (pairing, {"expires": expires})):
        salt = os.urandom(32)
        slot = {"kind": "recovery", "id": str(uuid.uuid4()).upper(), "salt": base64.b64encode(salt).decode()}
        slot.update(extra)
        slots.append(wrap(slot, hkdf(key, salt, RECOVERY + ws.bytes)))
    m = {"format": "velmora-vault", "version": 1, "workspaceID": str(ws), "epoch": 1,
         "generation": str(uuid.uuid4()), "slotsRevision": 3, "slots": slots}
    m["keyCheck"] = base64.b64encode(hmac.new(hkdf(root, ws.bytes, MANIFEST), vlvm(m), hashlib.sha256).digest()).decode()
    with open(path, "w") as f:
        json.dump(m, f)
    print(json.dumps({"root": root.hex(), "recovery": recovery_text(recovery), "pairing": pairing.hex(), "expires": expires,
                      "names": hkdf(root, ws.bytes, NAMES).hex(), "wrap": hkdf(root, ws.bytes, WRAP).hex()}))

)PY");
}

// A second reader and writer of content envelopes, written from the format's description with
// python3-cryptography's AESGCM and zlib's raw deflate; Padmé comes from its formula.
inline QString envelopePython()
{
    // The 76-byte head authenticates the wrapped key, and the first 148 bytes (head, nonce,
    // 48-byte wrapped key, nonce) authenticate the body, so changing either part breaks
    // decryption. Kind 2 bodies are packed: lengths, a size table, separately deflated chunks,
    // then zero padding. padme(1000) has e = 9 and s = 4, so the mask is 31 and the result 1024.
    // Empty content gives no chunks and a 16-byte body, which needs no padding. The "padding"
    // damage adds a zero byte before encryption, so authentication still passes and the length
    // check in unpack is what rejects it.
    return QStringLiteral(R"PY(
import os, struct, sys, uuid, zlib
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

CHUNK = 1048576

def padme(x):
    if x <= 1:
        return x
    e = x.bit_length() - 1
    s = e.bit_length()
    mask = (1 << (e - s)) - 1
    return (x + mask) & ~mask

def unpack(body):
    length, chunk, count = struct.unpack(">QII", body[:16])
    assert chunk == CHUNK and count == -(-length // CHUNK)
    sizes = struct.unpack(">%dI" % count, body[16:16 + 4 * count])
    at, out = 16 + 4 * count, b""
    for size in sizes:
        d = zlib.decompressobj(-15)
        out += d.decompress(body[at:at + size])
        assert d.eof and not d.unused_data
        at += size
    assert len(body) == padme(at) and body[at:] == bytes(len(body) - at)
    assert len(out) == length
    return out

def pack(content, damage):
    chunks = [content[i:i + CHUNK] for i in range(0, len(content), CHUNK)]
    packed = []
    for c in chunks:
        z = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed.append(z.compress(c) + z.flush())
    body = struct.pack(">QII", len(content), CHUNK, len(chunks)) + b"".join(struct.pack(">I", len(p)) for p in packed)
    body += b"".join(packed)
    body += bytes(padme(len(body)) - len(body))
    if damage == "padding":
        body += b"\0"
    return body

def open_envelope(data, wrap, ws, epoch, obj, kind):
    head = data[:76]
    assert head[:4] == b"VLVE" and head[4] == 1 and head[5] == 1 and head[6] == kind
    assert head[8:24] == ws and head[24:56] == obj and struct.unpack(">I", head[72:76])[0] == epoch
    key = AESGCM(wrap).decrypt(data[76:88], data[88:136], head)
    body = AESGCM(key).decrypt(data[136:148], data[148:], data[:148])
    assert head[7] == (1 if kind == 2 else 0)
    return unpack(body) if head[7] & 1 else body

def seal(content, wrap, ws, epoch, obj, kind, damage):
    body = pack(content, damage) if kind == 2 else content
    head = b"VLVE" + bytes([1, 1, kind, 1 if kind == 2 else 0]) + ws + obj + uuid.uuid4().bytes + struct.pack(">I", epoch)
    key, kn, cn = os.urandom(32), os.urandom(12), os.urandom(12)
    prefix = head + kn + AESGCM(wrap).encrypt(kn, key, head) + cn
    return prefix + AESGCM(key).encrypt(cn, body, prefix)

)PY");
}

// A second reader and writer of attachment streams, written from the format's description with
// python3-nacl's secret stream and python3-cryptography's AESGCM. The reader insists on the
// MESSAGE tag for every chunk but the last and FINAL on the last.
inline QString streamPython()
{
    // The first 88 bytes authenticate the wrapped key; its nonce, the 48-byte wrapped key and the
    // 24-byte stream header then complete the 172-byte head. Each chunk authenticates that whole
    // head plus its index, so the head must be finished before the first push. Every chunk grows
    // by 17 bytes, and empty content still makes one chunk to carry FINAL, 189 bytes in all.
    // Content of 65537 bytes makes chunks of 65553 and 18 bytes, 65743 with the head. open_stream
    // checks the total length before decrypting, and chunks must be pulled in order because the
    // state advances with each one.
    return QStringLiteral(R"PY(
import os, struct, sys, uuid
import nacl.bindings as nb
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

CHUNK = 65536
MESSAGE, FINAL = nb.crypto_secretstream_xchacha20poly1305_TAG_MESSAGE, nb.crypto_secretstream_xchacha20poly1305_TAG_FINAL
assert (MESSAGE, FINAL) == (0, 3)

def pieces(length):
    return max(1, -(-length // CHUNK))

def open_stream(data, wrap, ws, epoch, obj):
    head = data[:172]
    assert head[:8] == b"VLVA\x01\x02\x05\x00" and head[8:24] == ws and head[24:56] == obj
    e, chunk, length = struct.unpack(">IIQ", head[72:88])
    assert e == epoch and chunk == CHUNK
    assert len(data) == 172 + length + 17 * pieces(length)
    key = AESGCM(wrap).decrypt(head[88:100], head[100:148], head[:88])
    state = nb.crypto_secretstream_xchacha20poly1305_state()
    nb.crypto_secretstream_xchacha20poly1305_init_pull(state, head[148:172], key)
    out, at = b"", 172
    for i in range(pieces(length)):
        size = min(CHUNK, length - i * CHUNK) + 17
        m, tag = nb.crypto_secretstream_xchacha20poly1305_pull(state, data[at:at + size], head + struct.pack(">Q", i))
        assert tag == (FINAL if i == pieces(length) - 1 else MESSAGE)
        out += m
        at += size
    assert at == len(data)
    return out

def seal_stream(content, wrap, ws, epoch, obj):
    head = b"VLVA\x01\x02\x05\x00" + ws + obj + uuid.uuid4().bytes + struct.pack(">IIQ", epoch, CHUNK, len(content))
    key, nonce = os.urandom(32), os.urandom(12)
    head += nonce + AESGCM(wrap).encrypt(nonce, key, head)
    state = nb.crypto_secretstream_xchacha20poly1305_state()
    head += nb.crypto_secretstream_xchacha20poly1305_init_push(state, key)
    out = head
    n = pieces(len(content))
    for i in range(n):
        tag = FINAL if i == n - 1 else MESSAGE
        out += nb.crypto_secretstream_xchacha20poly1305_push(state, content[i * CHUNK:(i + 1) * CHUNK], head + struct.pack(">Q", i), tag)
    return out

)PY");
}

} // namespace velm::testing
