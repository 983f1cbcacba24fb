#!/usr/bin/python3
# Writes the starting corpus of fuzz_keysfile: a keys file of one and of two envelopes, a lone
# envelope and a vault payload, with the smallest Argon2id cost an envelope may carry. The bytes
# after the header are random: the readers never open anything.
import os, struct, sys

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus', 'keysfile')
os.makedirs(folder, exist_ok=True)

def envelope():
    return (b'VLHE' + bytes([2, 1, 1, 2]) + os.urandom(16) + struct.pack('>IIBB', 65536, 3, 1, 19)
            + os.urandom(16) + os.urandom(12) + os.urandom(83))

seeds = {
    'one-envelope': b'VLHK' + bytes([2, 1]) + envelope(),
    'two-envelopes': b'VLHK' + bytes([2, 2]) + envelope() + envelope(),
    'envelope': envelope(),
    'payload': bytes([2, 1, 1]) + os.urandom(16 + 32 + 16),
}
for name, data in seeds.items():
    with open(os.path.join(folder, name), 'wb') as out:
        out.write(data)
