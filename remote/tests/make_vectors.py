#!/usr/bin/env python3
"""Writes remote/tests/data/vectors.json: the remote-control derivations computed from fixed
inputs by an implementation independent of ours (Python's hmac and hashlib, and X25519 from
python3-cryptography). The C++ tests check every value. Run it again only when a derivation
changes on purpose:  python3 remote/tests/make_vectors.py > remote/tests/data/vectors.json
"""
import hashlib
import hmac
import json
import struct
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey

LABELS = {
    "code": b"lf-remote-code",
    "pair": b"lf-remote-pair",
    "secret": b"lf-remote-secret",
    "auth_key": b"lf-remote-auth-key",
    "auth": b"lf-remote-auth",
    "server": b"lf-remote-server",
    "session": b"lf-remote-session",
    "exchange": b"lf-remote-exchange",
}


def mac(key, *parts):
    return hmac.new(key, b"".join(parts), hashlib.sha256).digest()


def public_hex(private):
    raw = private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return raw.hex()


def private_bytes(private):
    return private.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                                 serialization.NoEncryption())


CLIENT_PRIVATE = X25519PrivateKey.from_private_bytes(hashlib.sha256(b"vector client kx").digest())
SERVER_PRIVATE = X25519PrivateKey.from_private_bytes(hashlib.sha256(b"vector server kx").digest())
INPUTS = {
    "code": "042917",
    "typedCode": " \t042917\r\n",
    "serverNonce": "9f86d081884c7d659a2feaa0c55ad015",
    "clientNonce": "a3c1f0e8d2b74c5e96a0b1c2d3e4f506",
    "clientId": "5e0b1c9d7a3f4e21",
    "clientPrivate": private_bytes(CLIENT_PRIVATE).hex(),
    "serverPrivate": private_bytes(SERVER_PRIVATE).hex(),
    "clientKx": public_hex(CLIENT_PRIVATE),
    "serverKx": public_hex(SERVER_PRIVATE),
}
TAGS = [
    {"kind": "cmd", "seq": 1, "body": '{"cmd":"blackout","on":true}'},
    {"kind": "state", "seq": 2,
     "body": '{"permissions":{"blackout":true,"brightness":false,"setlist":true,"transport":true},'
             '"primary":{"id":"a1b2c3d4","name":"Stage \\"left\\" \u00e9"},"state":null}'},
    {"kind": "ack", "seq": 18446744073709551615,
     "body": '{"cmdSeq":1,"ok":true,"error":null,"permissions":'
             '{"transport":true,"setlist":true,"blackout":true,"brightness":false}}'},
]


def chain(network_key):
    i = INPUTS
    shared = CLIENT_PRIVATE.exchange(SERVER_PRIVATE.public_key())
    code_key = mac(network_key or bytes(32), LABELS["code"], i["code"].encode())
    exchange = mac(code_key, LABELS["exchange"], shared, i["clientKx"].encode(), i["serverKx"].encode())
    sn, cn, cid = i["serverNonce"].encode(), i["clientNonce"].encode(), i["clientId"].encode()
    secret = mac(exchange, LABELS["secret"], sn, cn, cid)
    auth_key = mac(secret, LABELS["auth_key"], network_key or b"")
    session = mac(auth_key, LABELS["session"], sn, cn)
    out = {
        "networkKey": network_key.hex() if network_key else None,
        "sharedSecret": shared.hex(),
        "pairingCodeKey": code_key.hex(),
        "exchangeKey": exchange.hex(),
        "pairProof": mac(exchange, LABELS["pair"], sn, cn, cid).hex(),
        "clientSecret": secret.hex(),
        "authKey": auth_key.hex(),
        "authProof": mac(auth_key, LABELS["auth"], sn, cn, cid).hex(),
        "serverProof": mac(auth_key, LABELS["server"], cn, sn).hex(),
        "sessionKey": session.hex(),
        "tags": [],
    }
    for t in TAGS:
        digest = mac(session, t["kind"].encode(), struct.pack("<Q", t["seq"]), t["body"].encode())
        out["tags"].append(dict(t, tag=digest[:8].hex()))
    return out


json.dump({"inputs": INPUTS,
           "chains": [chain(None), chain(bytes(range(0x40, 0x60)))]},
          sys.stdout, indent=2, ensure_ascii=False)
sys.stdout.write("\n")
