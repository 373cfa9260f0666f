#!/usr/bin/env python3
"""Writes the firmware set the program carries among its resources: manifest.json and the images.

The images are small ESP-IDF application images for the simulated prop's board (the same format
the prop checks), one of them also served to props of the old firmware line. With --sign KEY (an
Ed25519 private key in PEM form) a second image that enforces signatures is written with its
detached signature, made by the openssl tool over the image's SHA-256 digest.

    make_bundled_firmware.py <folder> [--sign <key.pem>]
"""
import hashlib
import json
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "sim" / "tools"))
from make_fw_images import app_desc, image, payload  # noqa: E402

VERSION = "3.3.0"
BOARD = "lf-sim"


def sign(key: Path, data: bytes) -> bytes:
    with tempfile.TemporaryDirectory() as tmp:
        digest = Path(tmp) / "digest.bin"
        digest.write_bytes(hashlib.sha256(data).digest())
        out = Path(tmp) / "sig.bin"
        subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", str(key), "-in", str(digest),
                        "-out", str(out)], check=True)
        return out.read_bytes()


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--sign"):
        print(__doc__, file=sys.stderr)
        return 2
    folder = Path(argv[1])
    key = Path(argv[3]) if len(argv) == 4 else None
    folder.mkdir(parents=True, exist_ok=True)
    entries = []
    plain = image([app_desc(VERSION.encode()) + payload(2048, 11)])
    (folder / "lf-sim.bin").write_bytes(plain)
    entries.append({"board": BOARD, "file": "lf-sim.bin", "sha256": hashlib.sha256(plain).hexdigest(),
                    "size": len(plain), "legacyFwTypes": ["lf_sim"], "env": BOARD, "sigFile": None,
                    "enforcesSignature": False})
    if key is not None:
        enforcing = image([app_desc((VERSION + "-signed").encode()) + payload(2048, 12)])
        (folder / "lf-sim-signed.bin").write_bytes(enforcing)
        (folder / "lf-sim-signed.bin.sig").write_text(sign(key, enforcing).hex() + "\n")
        entries.append({"board": BOARD, "file": "lf-sim-signed.bin", "sha256": hashlib.sha256(enforcing).hexdigest(),
                        "size": len(enforcing), "legacyFwTypes": [], "env": BOARD + "-signed",
                        "sigFile": "lf-sim-signed.bin.sig", "enforcesSignature": True})
    manifest = {"version": VERSION, "build": "bundled", "images": entries}
    (folder / "manifest.json").write_text(json.dumps(manifest, indent=2) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
