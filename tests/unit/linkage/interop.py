#!/usr/bin/env python3
"""Checks the linkage formats written by the client with an implementation no one here wrote
(Python's cryptography package), following the byte layouts as documented:

  key file    {"x25519_secret": hex, "ed25519_secret": hex (RFC 8032 seed),
               "x25519_public_b64": Base64, "ed25519_public_hex": hex}
  chunk key   HKDF-SHA256(salt = none, ikm = X25519(own secret, peer public),
              info = "kestrune-linkage-kdf", 32 bytes)
  sealed      nonce (12) | ChaCha20-Poly1305 ciphertext | tag (16), no associated data
  chunk 0     sender's X25519 public key (32) | sealed manifest JSON
  manifest    signature = Ed25519 over SHA-256 of the compact JSON of
              {version, root_label, files: [{path, size, sha256}], total_bytes, chunk_count}

Usage: interop.py WORKDIR. WORKDIR holds keys_a.json, keys_b.json (two devices), chunk.bin
(sealed by A for B) with its plaintext chunk.txt, chunk0.bin (A's chunk 0 for B) and tree/ (the
files the manifest lists). Writes py_chunk.bin (sealed here, by B for A) and py_chunk.txt.
"""
import base64
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

INFO = b"kestrune-linkage-kdf"


def fail(message):
    print("interop: " + message)
    sys.exit(1)


def raw(public_key):
    return public_key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def load_keys(path):
    with open(path, encoding="utf-8") as f:
        stored = json.load(f)
    x = X25519PrivateKey.from_private_bytes(bytes.fromhex(stored["x25519_secret"]))
    ed = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(stored["ed25519_secret"]))
    if base64.b64encode(raw(x.public_key())).decode() != stored["x25519_public_b64"]:
        fail(path + ": x25519_public_b64 does not belong to x25519_secret")
    if raw(ed.public_key()).hex() != stored["ed25519_public_hex"]:
        fail(path + ": ed25519_public_hex does not belong to ed25519_secret")
    return x, ed


def chunk_key(own, peer_public):
    shared = own.exchange(X25519PublicKey.from_public_bytes(peer_public))
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=INFO).derive(shared)


def open_chunk(key, sealed):
    return ChaCha20Poly1305(key).decrypt(sealed[:12], sealed[12:], None)


def seal_chunk(key, plaintext):
    nonce = os.urandom(12)
    return nonce + ChaCha20Poly1305(key).encrypt(nonce, plaintext, None)


def canonical_core(manifest):
    core = {
        "version": manifest["version"],
        "root_label": manifest["root_label"],
        "files": [{"path": f["path"], "size": f["size"], "sha256": f["sha256"]}
                  for f in manifest["files"]],
        "total_bytes": manifest["total_bytes"],
        "chunk_count": manifest["chunk_count"],
    }
    return json.dumps(core, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def read(workdir, name):
    with open(os.path.join(workdir, name), "rb") as f:
        return f.read()


def main():
    workdir = sys.argv[1]
    a_x, a_ed = load_keys(os.path.join(workdir, "keys_a.json"))
    b_x, _ = load_keys(os.path.join(workdir, "keys_b.json"))
    key_ab = chunk_key(a_x, raw(b_x.public_key()))
    key_ba = chunk_key(b_x, raw(a_x.public_key()))
    if key_ab != key_ba:
        fail("the two devices derive different chunk keys")

    if open_chunk(key_ba, read(workdir, "chunk.bin")) != read(workdir, "chunk.txt"):
        fail("the sealed chunk opens to other bytes")

    chunk0 = read(workdir, "chunk0.bin")
    if chunk0[:32] != raw(a_x.public_key()):
        fail("chunk 0 does not begin with the sender's X25519 public key")
    manifest = json.loads(open_chunk(chunk_key(b_x, chunk0[:32]), chunk0[32:]).decode("utf-8"))
    digest = hashlib.sha256(canonical_core(manifest)).digest()
    if manifest["ed25519_pubkey"] != raw(a_ed.public_key()).hex():
        fail("the manifest names another signing key")
    Ed25519PublicKey.from_public_bytes(bytes.fromhex(manifest["ed25519_pubkey"])).verify(
        bytes.fromhex(manifest["signature"]), digest)
    total = 0
    for entry in manifest["files"]:
        content = read(os.path.join(workdir, "tree"), entry["path"])
        if len(content) != entry["size"] or hashlib.sha256(content).hexdigest() != entry["sha256"]:
            fail("size or digest differs for " + entry["path"])
        total += len(content)
    if total != manifest["total_bytes"] or manifest["chunk_count"] != -(-total // 1048576):
        fail("totals differ")

    plaintext = os.urandom(1000) + "由另一实现封装".encode("utf-8")
    with open(os.path.join(workdir, "py_chunk.bin"), "wb") as f:
        f.write(seal_chunk(key_ba, plaintext))
    with open(os.path.join(workdir, "py_chunk.txt"), "wb") as f:
        f.write(plaintext)
    print("interop: ok")


if __name__ == "__main__":
    main()
