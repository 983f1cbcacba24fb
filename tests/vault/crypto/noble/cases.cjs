// Cases for P-256 hash-to-curve and expand_message_xmd made by @noble/curves 1.x, a second
// implementation of RFC 9380: random messages, tags of 1 and 255 bytes and in between, and
// output lengths from 1 to 8128. Run with NODE_PATH pointing at a node_modules folder holding
// @noble/curves; with "fixture" as its argument it writes the cases kept beside it.
const { randomBytes, randomInt } = require('crypto');
const { hashToCurve } = require('@noble/curves/p256');
const { expand_message_xmd } = require('@noble/curves/abstract/hash-to-curve');
const { sha256 } = require('@noble/hashes/sha2');

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const suite = Buffer.from('P256_XMD:SHA-256_SSWU_RO_');

function tag(i) {
  const length = i % 3 === 0 ? 1 : i % 3 === 1 ? 255 : randomInt(2, 255);
  return randomBytes(length);
}

function message() {
  return randomBytes(randomInt(0, 3) === 0 ? randomInt(0, 4) : randomInt(0, 300));
}

const points = [];
for (let i = 0; i < 48; ++i) {
  // The program's own tags end with the suite's name; noble does not care, and neither does the map.
  const dst = i % 4 === 3 ? Buffer.concat([Buffer.from('velmora test '), suite]) : tag(i);
  const msg = message();
  points.push({ message: hex(msg), dst: hex(dst), point: hex(hashToCurve(msg, { DST: dst }).toRawBytes(false)) });
}

// noble 1.x computes one block more than it returns and refuses the block counter 256, so it
// cannot give the lengths that need 255 blocks (8129 to 8160); the test checks those otherwise.
const lengths = [1, 2, 31, 32, 33, 48, 64, 96, 97, 255, 256, 1000, 4096, 8127, 8128];
while (lengths.length < 30) lengths.push(lengths.length % 3 ? randomInt(1, 600) : randomInt(1, 8129));
const expansions = lengths.map((length, i) => {
  const dst = tag(i);
  const msg = message();
  return { message: hex(msg), dst: hex(dst), length, uniform: hex(expand_message_xmd(msg, dst, length, sha256)) };
});

process.stdout.write(JSON.stringify({ points, expansions }, null, process.argv[2] === 'fixture' ? 1 : 0) + '\n');
