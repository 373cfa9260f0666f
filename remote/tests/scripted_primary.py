#!/usr/bin/python3
"""A primary written apart from ours (python3-websockets, Python's hmac, X25519 from
python3-cryptography) that the remote's tests dial on 127.0.0.1. It prints "port=N" once it
listens, then one line per event: "conn=N" for each connection, "paired secret=HEX" after a
pairing, "cmd conn=N seq=S body=..." for each command. Its behaviour is chosen by the options.
"""
import argparse
import asyncio
import hashlib
import hmac
import json
import os
import struct
import sys

import websockets
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey

PERMISSIONS = {"transport": True, "setlist": True, "blackout": True, "brightness": False}


def mac(key, *parts):
    return hmac.new(key, b"".join(parts), hashlib.sha256).digest()


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class CountingProtocol(websockets.WebSocketServerProtocol):
    """Says "ping" for every ping it answers: one per tick of the remote's link."""

    async def pong(self, data=b""):
        say("ping")
        await super().pong(data)


class Primary:
    def __init__(self, args):
        self.args = args
        self.network_key = bytes.fromhex(args.network_key) if args.network_key else None
        self.secret = bytes.fromhex(args.secret) if args.secret else None
        self.connections = 0

    def refused(self, number):
        start, count = self.args.refuse_from, self.args.refuse_count
        return start > 0 and start <= number < start + count

    async def handler(self, ws, path=None):
        self.connections += 1
        number = self.connections
        say(f"conn={number}")
        mode = self.args.mode if number == 1 or self.args.every_connection else "ok"
        try:
            await self.serve(ws, number, mode)
        except websockets.ConnectionClosed:
            pass

    async def serve(self, ws, number, mode):
        if mode == "close":
            await ws.close()
            return
        hello = json.loads(await ws.recv())
        if mode == "garbage":
            await ws.send("hello there")
        elif mode == "welcome":
            await ws.send(json.dumps({"t": "welcome", "serverProof": "00" * 32, "permissions": PERMISSIONS,
                                      "paired": False}))
        elif mode == "state":
            await ws.send(json.dumps({"t": "state", "seq": 1, "body": "{}", "tag": "00" * 8}))
        elif self.refused(number):
            await ws.send(json.dumps({"t": "error", "code": "protocol", "message": "protocol error"}))
        else:
            await self.handshake(ws, number, mode, hello)
            return
        await ws.wait_closed()

    async def handshake(self, ws, number, mode, hello):
        server_key = X25519PrivateKey.generate()
        server_kx = server_key.public_key().public_bytes(serialization.Encoding.Raw,
                                                         serialization.PublicFormat.Raw).hex()
        sn = os.urandom(16).hex()
        await ws.send(json.dumps({"t": "challenge", "v": 1, "serverId": self.args.server_id, "name": self.args.name,
                                  "nonce": sn, "keyed": self.network_key is not None, "keyFp": None,
                                  "pairingOpen": True, "kx": server_kx}))
        answer = json.loads(await ws.recv())
        say("answer=" + answer["t"])
        cn, cid = hello["nonce"].encode(), hello["clientId"].encode()
        if answer["t"] == "pair":
            code_key = mac(self.network_key or bytes(32), b"lf-remote-code", self.args.code.encode())
            shared = server_key.exchange(X25519PublicKey.from_public_bytes(bytes.fromhex(hello["kx"])))
            exchange = mac(code_key, b"lf-remote-exchange", shared, hello["kx"].encode(), server_kx.encode())
            if mac(exchange, b"lf-remote-pair", sn.encode(), cn, cid).hex() != answer["proof"]:
                await ws.send(json.dumps({"t": "error", "code": "bad_code", "message": "wrong pairing code"}))
                await ws.wait_closed()
                return
            secret = mac(exchange, b"lf-remote-secret", sn.encode(), cn, cid)
            self.secret = secret
            say("paired secret=" + secret.hex())
        else:
            secret = self.secret
            if secret is None:
                await ws.send(json.dumps({"t": "error", "code": "unknown_client",
                                          "message": "this device is not paired (any more)"}))
                await ws.wait_closed()
                return
        auth_key = mac(secret, b"lf-remote-auth-key", self.network_key or b"")
        if answer["t"] == "auth" and mac(auth_key, b"lf-remote-auth", sn.encode(), cn, cid).hex() != answer["proof"]:
            await ws.send(json.dumps({"t": "error", "code": "bad_proof", "message": "authentication failed"}))
            await ws.wait_closed()
            return
        if mode == "challenge2":
            await ws.send(json.dumps({"t": "challenge", "v": 1, "serverId": "x", "name": "x", "nonce": sn,
                                      "keyed": False, "keyFp": None, "pairingOpen": True, "kx": server_kx}))
            await ws.wait_closed()
            return
        if mode == "garbage2":
            await ws.send("not json")
            await ws.wait_closed()
            return
        proof = mac(auth_key, b"lf-remote-server", cn, sn.encode()).hex()
        if mode == "upper":
            proof = proof.upper()
        await ws.send(json.dumps({"t": "welcome", "serverProof": proof, "permissions": PERMISSIONS,
                                  "paired": answer["t"] == "pair"}))
        if mode == "upper":
            await ws.wait_closed()
            return
        await Session(ws, number, mac(auth_key, b"lf-remote-session", sn.encode(), cn), self.args,
                      mode).run()


class Session:
    def __init__(self, ws, number, key, args, mode):
        self.ws, self.number, self.key, self.args, self.mode = ws, number, key, args, mode
        self.seq = 0
        self.held = []
        self.quiet = False  # set once the late state is out: no regular push may replace it

    async def sized_state(self, size, mark):
        """A tagged state push whose message is exactly `size` bytes, padded in its state."""
        self.seq += 1

        def message(pad):
            body = self.state_body({mark: True, "pad": "x" * pad})
            tag = mac(self.key, b"state", struct.pack("<Q", self.seq), body.encode())[:8].hex()
            return json.dumps({"t": "state", "seq": self.seq, "body": body, "tag": tag})

        text = message(0)
        text = message(size - len(text.encode()))
        assert len(text.encode()) == size
        await self.ws.send(text)

    async def tagged(self, kind, body, seq=None, tamper=False):
        if seq is None:
            self.seq += 1
            seq = self.seq
        tag = mac(self.key, kind.encode(), struct.pack("<Q", seq), body.encode())[:8].hex()
        if tamper:
            tag = ("1" if tag[0] != "1" else "2") + tag[1:]
        await self.ws.send(json.dumps({"t": kind, "seq": seq, "body": body, "tag": tag}))

    def state_body(self, extra=None, permissions=True):
        body = {"primary": {"id": self.args.server_id, "name": self.args.name},
                "state": {"conn": self.number, **(extra or {})}}
        if permissions:
            body["permissions"] = PERMISSIONS
        return json.dumps(body, separators=(",", ":"), sort_keys=True)

    async def pushes(self):
        count = 0
        while self.args.push_ms > 0:
            count += 1
            if not self.quiet:
                await self.tagged("state", self.state_body({"n": count}))
            await asyncio.sleep(self.args.push_ms / 1000)

    async def ack(self, seq, ok=True, error=None, permissions=PERMISSIONS):
        body = json.dumps({"cmdSeq": seq, "ok": ok, "error": error, "permissions": permissions},
                          separators=(",", ":"))
        await self.tagged("ack", body)

    async def run(self):
        await self.tagged("state", self.state_body())
        if self.mode == "revoke":
            await self.ws.send(json.dumps({"t": "error", "code": "revoked",
                                           "message": "the primary removed this remote"}))
        elif self.mode == "protocol":
            await self.ws.send(json.dumps({"t": "error", "code": "protocol", "message": "protocol error"}))
        elif self.mode == "bad_seq":
            await self.tagged("state", self.state_body(), seq=self.seq)
        elif self.mode == "bad_tag":
            await self.tagged("state", self.state_body(), tamper=True)
        elif self.mode == "big":
            # The largest message the protocol allows, then one byte more.
            await self.sized_state(64 * 1024, "fits")
            await self.sized_state(64 * 1024 + 1, "over")
        elif self.mode == "drop":
            await self.ws.close()
            return
        pushing = asyncio.ensure_future(self.pushes())
        try:
            count = 0
            async for text in self.ws:
                msg = json.loads(text)
                say(f"cmd conn={self.number} seq={msg['seq']} body={msg['body']}")
                await self.answer(msg["seq"])
                count += 1
                if self.number == 1 and count == self.args.close_after_cmds:
                    await self.ws.close()
        finally:
            pushing.cancel()

    async def answer(self, seq):
        if self.args.ack == "none":
            return
        if self.args.ack == "fail_null":
            await self.ack(seq, ok=False)
        elif self.args.ack == "forbidden":
            await self.ack(seq, ok=False, error="forbidden")
        elif self.args.ack == "late":
            # The first command is answered only when the second comes, with rights that differ.
            self.held.append(seq)
            if len(self.held) == 2:
                self.quiet = True
                await self.ack(self.held[0], permissions=dict(PERMISSIONS, brightness=True))
                await self.tagged("state", self.state_body({"late": True}, permissions=False))
        else:
            await self.ack(seq)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="ok")
    parser.add_argument("--every-connection", action="store_true")
    parser.add_argument("--server-id", default="p1d2e3a4b5c6")
    parser.add_argument("--name", default="Stage left")
    parser.add_argument("--code", default="042917")
    parser.add_argument("--secret")
    parser.add_argument("--network-key")
    parser.add_argument("--push-ms", type=int, default=0)
    parser.add_argument("--ack", default="ok")
    parser.add_argument("--refuse-from", type=int, default=0)
    parser.add_argument("--refuse-count", type=int, default=0)
    parser.add_argument("--close-after-cmds", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    primary = Primary(args)
    async with websockets.serve(primary.handler, args.host, 0, create_protocol=CountingProtocol) as server:
        say("port=" + str(server.sockets[0].getsockname()[1]))
        await asyncio.Future()


asyncio.run(main())
