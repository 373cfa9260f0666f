#!/usr/bin/python3
"""An outside remote for the server's tests, written against the wire protocol alone with
python3-websockets, hmac/hashlib and python3-cryptography's X25519 (the derivations are those of
make_vectors.py).

  remote_peer.py PORT SCRIPT_JSON

SCRIPT_JSON keys (all optional): v, clientId, name, nonce, keyFp, networkKey (hex), kx (sent as
is instead of a fresh key), mode ("pair", "auth", "silent": print {"open": true} once the
upgrade is done and say nothing more, "hello-only": stop after the challenge), code, secret
(hex, for auth), cmds (command bodies sent after the welcome, each answered before the next),
states (state pushes to wait for at the end), host (the primary's address; 127.0.0.1 unless
given), until ({"index": i, "phase": p}: after the cmds, follow the state pushes until one
shows the set-list run at item i in phase p, for at most limitS seconds, 60 unless given;
{"timeout": true} when the time is up), then (command bodies sent after that, as cmds).

Prints one JSON line per message received from the primary, {"secret": hex} after a pairing,
{"closed": code} when the primary closes, {"tagOk": bool} for every tagged message.
"""
import asyncio
import hashlib
import hmac
import json
import struct
import sys

import websockets
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey


def mac(key, *parts):
    return hmac.new(key, b"".join(parts), hashlib.sha256).digest()


def out(value):
    print(json.dumps(value), flush=True)


def public_hex(private):
    return private.public_key().public_bytes(serialization.Encoding.Raw,
                                             serialization.PublicFormat.Raw).hex()


def tag(session, kind, seq, body):
    return mac(session, kind.encode(), struct.pack("<Q", seq), body.encode())[:8].hex()


async def run(port, script):
    network_key = bytes.fromhex(script["networkKey"]) if script.get("networkKey") else None
    private = X25519PrivateKey.generate()
    kx = script.get("kx", public_hex(private))
    client_id = script.get("clientId", "peer-1")
    nonce = script.get("nonce", "n" * 32)
    hello = {"t": "hello", "v": script.get("v", 1), "clientId": client_id,
             "name": script.get("name", "Peer"), "nonce": nonce, "keyFp": script.get("keyFp"), "kx": kx}
    try:
        host = script.get("host", "127.0.0.1")
        async with websockets.connect(f"ws://{host}:{port}/remote", max_size=None, ping_interval=None,
                                      open_timeout=30, close_timeout=30) as ws:
            mode = script.get("mode", "pair")
            if mode == "silent":
                out({"open": True})
                await ws.recv()
                return
            await ws.send(json.dumps(hello))
            challenge = json.loads(await ws.recv())
            out(challenge)
            if challenge.get("t") != "challenge":
                await ws.recv()
                return
            if mode == "hello-only":
                return
            sn = challenge["nonce"].encode()
            cn, cid = nonce.encode(), client_id.encode()
            if mode == "pair":
                shared = private.exchange(X25519PublicKey.from_public_bytes(bytes.fromhex(challenge["kx"])))
                code_key = mac(network_key or bytes(32), b"lf-remote-code", script.get("code", "").strip().encode())
                exchange = mac(code_key, b"lf-remote-exchange", shared, kx.encode(), challenge["kx"].encode())
                secret = mac(exchange, b"lf-remote-secret", sn, cn, cid)
                await ws.send(json.dumps({"t": "pair", "proof": mac(exchange, b"lf-remote-pair", sn, cn, cid).hex()}))
            else:
                secret = bytes.fromhex(script["secret"])
                auth_key = mac(secret, b"lf-remote-auth-key", network_key or b"")
                proof = script.get("proof", mac(auth_key, b"lf-remote-auth", sn, cn, cid).hex())
                await ws.send(json.dumps({"t": "auth", "proof": proof}))
            auth_key = mac(secret, b"lf-remote-auth-key", network_key or b"")
            welcome = json.loads(await ws.recv())
            out(welcome)
            if welcome.get("t") != "welcome":
                await ws.recv()
                return
            out({"serverProofOk": welcome["serverProof"] == mac(auth_key, b"lf-remote-server", cn, sn).hex()})
            if mode == "pair":
                out({"secret": secret.hex()})
            session = mac(auth_key, b"lf-remote-session", sn, cn)
            seq = 0
            states = 0

            async def send_cmds(bodies):
                nonlocal seq, states
                for body in bodies:
                    seq += 1
                    text = json.dumps(body, separators=(",", ":"))
                    await ws.send(json.dumps({"t": "cmd", "seq": seq, "body": text,
                                              "tag": tag(session, "cmd", seq, text)}))
                    while True:
                        msg = json.loads(await ws.recv())
                        if msg.get("t") in ("ack", "state"):
                            out({"tagOk": msg["tag"] == tag(session, msg["t"], msg["seq"], msg["body"])})
                        out(msg)
                        if msg.get("t") == "state":
                            states += 1
                        if msg.get("t") in ("ack", "error"):
                            break

            await send_cmds(script.get("cmds", []))
            while states < script.get("states", 0):
                msg = json.loads(await ws.recv())
                if msg.get("t") == "state":
                    out({"tagOk": msg["tag"] == tag(session, "state", msg["seq"], msg["body"])})
                    states += 1
                out(msg)
            until = script.get("until")
            if until:
                async def follow():
                    while True:
                        msg = json.loads(await ws.recv())
                        if msg.get("t") == "state":
                            out({"tagOk": msg["tag"] == tag(session, "state", msg["seq"], msg["body"])})
                        out(msg)
                        if msg.get("t") != "state":
                            continue
                        run = json.loads(msg["body"])["state"].get("setlist") or {}
                        if run.get("index") == until["index"] and run.get("phase") == until["phase"]:
                            return
                try:
                    await asyncio.wait_for(follow(), script.get("limitS", 60))
                except asyncio.TimeoutError:
                    out({"timeout": True})
                    return
            await send_cmds(script.get("then", []))
    except websockets.ConnectionClosed as closed:
        out({"closed": closed.rcvd.code if closed.rcvd else None})


if __name__ == "__main__":
    asyncio.run(run(int(sys.argv[1]), json.loads(sys.argv[2])))
