// Signs the digests the native signer benchmark signs, with @noble/curves, and
// prints the median microseconds of one signature per scheme as JSON.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'web/package.json'));
const load = (m) => import(require.resolve(m));
const { mnemonicToSeedSync } = await load('@scure/bip39');
const { HDKey } = await load('@scure/bip32');
const { secp256k1 } = await load('@noble/curves/secp256k1.js');
const { ed25519 } = await load('@noble/curves/ed25519.js');

const seed = mnemonicToSeedSync(
  'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about');
const sk = HDKey.fromMasterSeed(seed).derive("m/84'/0'/0'/0/0").privateKey;
const edKey = new Uint8Array(32).fill(7);
const digest = (i) => {
  const d = new Uint8Array(32);
  for (let k = 0; k < 8; k++) d[k] = Number((BigInt(i) >> BigInt(8 * k)) & 0xffn);
  d[31] = 0xa5;
  return d;
};
function median(fn, rounds = 2000) {
  for (let i = 0; i < 200; i++) fn(i);
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const t = process.hrtime.bigint();
    fn(i);
    times.push(Number(process.hrtime.bigint() - t) / 1000);
  }
  times.sort((a, b) => a - b);
  return times[times.length >> 1];
}
console.log(JSON.stringify({
  SignEcdsa: median((i) => secp256k1.sign(digest(i), sk, { prehash: false })),
  SignRecoverable: median((i) => secp256k1.sign(digest(i), sk, { prehash: false, format: 'recovered' })),
  SignEd25519: median((i) => ed25519.sign(digest(i), edKey)),
}));
