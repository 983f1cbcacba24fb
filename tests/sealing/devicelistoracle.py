# Device lists and confirmations as another program would make and check them, with nothing but
# Python's json and hashlib and python3-cryptography. Reads one JSON request on standard input:
#   {"mode": "sign", "labels": {...}, "lists": [...]}: signs each list given as values, written by
#     json.dumps in the fixed member order; answers with the texts, signatures and points.
#   {"mode": "write", "lists": [...]}: only the texts, for names the signed forms never carry.
#   {"mode": "verify", "labels": {...}, "lists": [...], "confirmations": [...]}: asserts every
#     signature and chain link; answers "ok".
import base64
import hashlib
import json
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature

given = json.load(sys.stdin)


def b64(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode("ascii")


def unb64(text):
    assert "=" not in text and "+" not in text and "/" not in text
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def point_of(key):
    return key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)


def dumps(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def list_text(values, signer_point):
    keys = [{"id": k["id"], "agreement": b64(bytes.fromhex(k["agreement"])), "signing": b64(bytes.fromhex(k["signing"])),
             "name": k["name"], "added": k["added"]} for k in values["keys"]]
    return dumps({"v": 1, "account": values["account"], "seq": values["seq"], "prev": b64(bytes.fromhex(values["prev"])),
                  "time": values["time"], "by": values["by"], "signer": b64(signer_point), "keys": keys})


def sign(key, label, text):
    der = key.sign(label + b"\0" + text, ec.ECDSA(hashes.SHA256()))
    r, s = decode_dss_signature(der)
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def verify(point, label, text, signature):
    assert len(signature) == 64
    public = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point)
    der = encode_dss_signature(int.from_bytes(signature[:32], "big"), int.from_bytes(signature[32:], "big"))
    public.verify(der, label + b"\0" + text, ec.ECDSA(hashes.SHA256()))


mode = given["mode"]
if mode == "write":
    out = []
    for values in given["lists"]:
        out.append(list_text(values, bytes.fromhex(values["signer"])).hex())
    print(json.dumps(out))
elif mode == "sign":
    label = given["labels"]["list"].encode("ascii")
    confirmation_label = given["labels"]["confirmation"].encode("ascii")
    out = []
    previous = None
    for values in given["lists"]:
        # Each device of the list gets a key pair here; the list is signed by its "signerIndex"
        # device, or by a stranger's key when that is -1.
        private = []
        for k in values["keys"]:
            agreement = ec.generate_private_key(ec.SECP256R1())
            signing = ec.generate_private_key(ec.SECP256R1())
            k["agreement"] = point_of(agreement).hex()
            k["signing"] = point_of(signing).hex()
            private.append(signing)
        index = values["signerIndex"]
        signer = private[index] if index >= 0 else ec.generate_private_key(ec.SECP256R1())
        if values.get("chain") and previous is not None:
            values["prev"] = hashlib.sha256(previous).hexdigest()
        text = list_text(values, point_of(signer))
        previous = text
        confirmations = []
        for i, key in enumerate(private):
            c = dumps({"v": 1, "account": values["account"], "seq": values["seq"],
                       "hash": b64(hashlib.sha256(text).digest()), "time": values["time"] + 1,
                       "by": values["keys"][i]["id"], "signer": b64(point_of(key))})
            confirmations.append({"text": c.hex(), "sig": sign(key, confirmation_label, c).hex()})
        out.append({"text": text.hex(), "sig": sign(signer, label, text).hex(), "signer": point_of(signer).hex(),
                    "prev": values["prev"], "keys": values["keys"], "confirmations": confirmations})
    print(json.dumps(out))
elif mode == "verify":
    label = given["labels"]["list"].encode("ascii")
    confirmation_label = given["labels"]["confirmation"].encode("ascii")
    previous = None
    for item in given["lists"]:
        text = bytes.fromhex(item["text"])
        parsed = json.loads(text)
        assert list(parsed) == ["v", "account", "seq", "prev", "time", "by", "signer", "keys"], list(parsed)
        assert dumps(parsed) == text, "not the canonical form"
        verify(unb64(parsed["signer"]), label, text, bytes.fromhex(item["sig"]))
        if previous is None:
            assert parsed["seq"] == 1 and parsed["prev"] == ""
        else:
            assert parsed["seq"] == json.loads(previous)["seq"] + 1
            assert unb64(parsed["prev"]) == hashlib.sha256(previous).digest()
        previous = text
    for item in given["confirmations"]:
        text = bytes.fromhex(item["text"])
        parsed = json.loads(text)
        assert list(parsed) == ["v", "account", "seq", "hash", "time", "by", "signer"], list(parsed)
        assert dumps(parsed) == text
        verify(unb64(parsed["signer"]), confirmation_label, text, bytes.fromhex(item["sig"]))
        assert unb64(parsed["hash"]) == hashlib.sha256(bytes.fromhex(item["of"])).digest()
    print("ok")
