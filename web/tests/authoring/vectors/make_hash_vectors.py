#!/usr/bin/env python3
"""Writes hash_vectors.json: random byte strings with their SHA-256 (hashlib) and CRC-32 (zlib).

The front end's checksums are compared against these in tests/authoring/hash.test.ts. Run it again
only to change the inputs: python3 make_hash_vectors.py > hash_vectors.json
"""
import hashlib
import json
import random
import zlib

rng = random.Random(67)
lengths = [0, 1, 2, 3, 4, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 255, 256, 1000, 1500]
lengths += [rng.randrange(1, 600) for _ in range(13)]
vectors = []
for n in lengths:
    data = bytes(rng.randrange(256) for _ in range(n))
    vectors.append({"hex": data.hex(), "sha256": hashlib.sha256(data).hexdigest(), "crc32": zlib.crc32(data)})
print(json.dumps(vectors, indent=1))
