# Checks what a program uploaded to the sealing stand-in, from the stand-in's request log, with
# nothing but json, hashlib, urllib and python3-cryptography. Reads {"labels": {"list",
# "confirmation"}, "log": [entries]} on standard input and prints "ok" or fails an assertion:
#   every uploaded list is canonical, signed with its signer's key over label, zero byte, text;
#   the lists the service took chain per account: seq 1 with an empty prev, then seq + 1 with prev
#   the SHA-256 of the list before; every upload body has exactly "list" and "sig";
#   every key registration has "agreement", "signing", "name" and maybe "confirmation", its path
#   is the id quoted as one segment, and its confirmation is signed by that very key and id.
import base64
import hashlib
import json
import sys
import urllib.parse

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

given = json.load(sys.stdin)
list_label = given["labels"]["list"].encode("ascii")
confirmation_label = given["labels"]["confirmation"].encode("ascii")


def unb64(text):
    assert "=" not in text and "+" not in text and "/" not in text
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def dumps(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def verify(point, label, text, signature):
    assert len(signature) == 64
    public = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point)
    der = encode_dss_signature(int.from_bytes(signature[:32], "big"), int.from_bytes(signature[32:], "big"))
    public.verify(der, label + b"\0" + text, ec.ECDSA(hashes.SHA256()))


def check_list(envelope):
    assert sorted(envelope) == ["list", "sig"], sorted(envelope)
    text = envelope["list"].encode("utf-8")
    parsed = json.loads(text)
    assert list(parsed) == ["v", "account", "seq", "prev", "time", "by", "signer", "keys"], list(parsed)
    assert dumps(parsed) == text, "not the canonical form"
    verify(unb64(parsed["signer"]), list_label, text, unb64(envelope["sig"]))
    return text, parsed


taken = {}
counts = {"lists": 0, "keys": 0, "confirmations": 0}
for entry in given["log"]:
    path = entry["path"]
    if entry["method"] == "PUT" and path == "/acct/api/sealing-devices":
        text, parsed = check_list(json.loads(entry["body"]))
        counts["lists"] += 1
        if entry["status"] != 200:
            continue
        chain = taken.setdefault(parsed["account"], [])
        if not chain:
            assert parsed["seq"] == 1 and parsed["prev"] == "", parsed
        else:
            before = chain[-1]
            assert parsed["seq"] == json.loads(before)["seq"] + 1
            assert unb64(parsed["prev"]) == hashlib.sha256(before).digest()
        chain.append(text)
    elif entry["method"] == "DELETE" and path.startswith("/acct/api/sealing-keys/"):
        segment = path[len("/acct/api/sealing-keys/"):]
        assert segment == urllib.parse.quote(urllib.parse.unquote(segment), safe="-._~"), segment
        assert entry["body"] == "" and entry["type"] is None
    elif entry["method"] == "PUT" and path.startswith("/acct/api/sealing-keys/"):
        segment = path[len("/acct/api/sealing-keys/"):]
        key_id = urllib.parse.unquote(segment)
        assert segment == urllib.parse.quote(key_id, safe="-._~"), segment
        body = json.loads(entry["body"])
        assert set(body) in ({"agreement", "signing", "name"}, {"agreement", "signing", "name", "confirmation"}), body
        assert entry["type"] == "application/json" and entry["accept"] == "application/json"
        assert len(unb64(body["agreement"])) == 65 and len(unb64(body["signing"])) == 65
        counts["keys"] += 1
        if "confirmation" in body:
            envelope = body["confirmation"]
            assert sorted(envelope) == ["confirmation", "sig"]
            text = envelope["confirmation"].encode("utf-8")
            parsed = json.loads(text)
            assert list(parsed) == ["v", "account", "seq", "hash", "time", "by", "signer"], list(parsed)
            assert dumps(parsed) == text
            assert parsed["by"] == key_id and parsed["signer"] == body["signing"]
            verify(unb64(parsed["signer"]), confirmation_label, text, unb64(envelope["sig"]))
            chain = taken.get(parsed["account"], [])
            assert any(json.loads(t)["seq"] == parsed["seq"] and hashlib.sha256(t).digest() == unb64(parsed["hash"])
                       for t in chain), "confirms a list the service never took"
            counts["confirmations"] += 1
print(json.dumps({"ok": True, **counts, "chains": {a: len(c) for a, c in taken.items()}}))
