// Computes the signer's expected public keys and signatures with independent
// JavaScript code (@scure/bip39, @scure/bip32, @noble/curves, @noble/hashes),
// for the native known-answer tests. Run from the repository root:
//   node tests/native/data/make_signer_fixtures.mjs > tests/native/data/signer_fixtures.json
// The Cardano derivation below is a separate implementation of CIP-0003 (Icarus)
// and BIP32-Ed25519 written on @noble primitives.
import { createRequire } from 'node:module';
import path from 'node:path';
const require = createRequire(path.resolve('web/package.json'));
const load = (m) => import(require.resolve(m));

const { mnemonicToSeedSync, mnemonicToEntropy } = await load('@scure/bip39');
const { wordlist } = await load('@scure/bip39/wordlists/english.js');
const { HDKey } = await load('@scure/bip32');
const { secp256k1 } = await load('@noble/curves/secp256k1.js');
const { ed25519 } = await load('@noble/curves/ed25519.js');
const { hmac } = await load('@noble/hashes/hmac.js');
const { sha512, sha256 } = await load('@noble/hashes/sha2.js');
const { pbkdf2 } = await load('@noble/hashes/pbkdf2.js');

const hex = (b) => Buffer.from(b).toString('hex');
const cat = (...parts) => Uint8Array.from(Buffer.concat(parts.map((p) => Buffer.from(p))));
const le = (b) => BigInt('0x' + (hex(Uint8Array.from(b).reverse()) || '0'));
const toLe = (n, len) => {
  const out = new Uint8Array(len);
  for (let i = 0; i < len; i++) { out[i] = Number(n & 0xffn); n >>= 8n; }
  return out;
};
const L = ed25519.Point.Fn.ORDER;

const ROWS = [
  ['ethereum', "m/44'/60'/0'/0/{account}", 'secp256k1_recoverable'],
  ['polygon', "m/44'/60'/0'/0/{account}", 'secp256k1_recoverable'],
  ['bsc', "m/44'/60'/0'/0/{account}", 'secp256k1_recoverable'],
  ['arbitrum', "m/44'/60'/0'/0/{account}", 'secp256k1_recoverable'],
  ['optimism', "m/44'/60'/0'/0/{account}", 'secp256k1_recoverable'],
  ['avalanche', "m/44'/60'/0'/0/{account}", 'secp256k1_recoverable'],
  ['base', "m/44'/60'/0'/0/{account}", 'secp256k1_recoverable'],
  ['linea', "m/44'/60'/0'/0/{account}", 'secp256k1_recoverable'],
  ['bitcoin', "m/84'/0'/0'/0/{account}", 'secp256k1_ecdsa'],
  ['litecoin', "m/84'/2'/0'/0/{account}", 'secp256k1_ecdsa'],
  ['dogecoin', "m/44'/3'/0'/0/{account}", 'secp256k1_ecdsa'],
  ['tron', "m/44'/195'/0'/0/{account}", 'secp256k1_recoverable'],
  ['xrp', "m/44'/144'/0'/0/{account}", 'secp256k1_ecdsa'],
  ['cosmos', "m/44'/118'/0'/0/{account}", 'secp256k1_ecdsa'],
  ['thorchain', "m/44'/931'/0'/0/{account}", 'secp256k1_ecdsa'],
  ['solana', "m/44'/501'/{account}'/0'", 'ed25519'],
  ['ton', "m/44'/607'/{account}'", 'ed25519'],
  ['stellar', "m/44'/148'/{account}'", 'ed25519'],
  ['near', "m/44'/397'/{account}'", 'ed25519'],
  ['sui', "m/44'/784'/{account}'/0'/0'", 'ed25519'],
  ['aptos', "m/44'/637'/{account}'/0'/0'", 'ed25519'],
  ['polkadot', "m/44'/354'/{account}'/0'/0'", 'ed25519'],
];

function slip10(seed, p) {
  let I = hmac(sha512, new TextEncoder().encode('ed25519 seed'), seed);
  for (const seg of p.split('/').slice(1)) {
    const i = (parseInt(seg, 10) + 0x80000000) >>> 0;
    const idx = new Uint8Array(4);
    new DataView(idx.buffer).setUint32(0, i, false);
    I = hmac(sha512, I.slice(32), cat([0], I.slice(0, 32), idx));
  }
  return I.slice(0, 32);
}

function cardanoMaster(entropy) {
  const k = pbkdf2(sha512, new Uint8Array(0), entropy, { c: 4096, dkLen: 96 });
  k[0] &= 0xf8;
  k[31] = (k[31] & 0x1f) | 0x40;
  return k;
}
const cardanoPub = (k) => ed25519.Point.BASE.multiply(le(k.slice(0, 32)) % L).toBytes();
function cardanoChild(k, index) {
  const idx = new Uint8Array(4);
  new DataView(idx.buffer).setUint32(0, index >>> 0, true);
  const cc = k.slice(64, 96);
  let z, c;
  if (index >= 0x80000000) {
    z = hmac(sha512, cc, cat([0], k.slice(0, 64), idx));
    c = hmac(sha512, cc, cat([1], k.slice(0, 64), idx));
  } else {
    const A = cardanoPub(k);
    z = hmac(sha512, cc, cat([2], A, idx));
    c = hmac(sha512, cc, cat([3], A, idx));
  }
  const M = 1n << 256n;
  const kl = (le(k.slice(0, 32)) + 8n * le(z.slice(0, 28))) % M;
  const kr = (le(k.slice(32, 64)) + le(z.slice(32, 64))) % M;
  return cat(toLe(kl, 32), toLe(kr, 32), c.slice(32, 64));
}
function cardanoDerive(k, p) {
  for (const seg of p.split('/').slice(1)) {
    const hard = seg.endsWith("'");
    k = cardanoChild(k, (parseInt(seg, 10) + (hard ? 0x80000000 : 0)) >>> 0);
  }
  return k;
}
function cardanoSign(k, msg) {
  const a = le(k.slice(0, 32)) % L;
  const A = ed25519.Point.BASE.multiply(a).toBytes();
  const r = le(sha512(cat(k.slice(32, 64), msg))) % L;
  const R = ed25519.Point.BASE.multiply(r).toBytes();
  const h = le(sha512(cat(R, A, msg))) % L;
  return cat(R, toLe((r + h * a) % L, 32));
}

const PHRASES = [
  'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about',
  'legal winner thank year wave sausage worth useful legal winner thank yellow',
  'zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote',
];
const DIGEST = sha256(new TextEncoder().encode('qarn signer fixture'));
const MESSAGE = new TextEncoder().encode('qarn signer fixture message');

const out = { digest_hex: hex(DIGEST), message_hex: hex(MESSAGE), wallets: [] };
for (const phrase of PHRASES) {
  const seed = mnemonicToSeedSync(phrase);
  const entropy = mnemonicToEntropy(phrase, wordlist);
  const root = HDKey.fromMasterSeed(seed);
  const wallet = { phrase, seed_hex: hex(seed), keys: [] };
  for (const account of [0, 1]) {
    for (const [name, tpl, scheme] of ROWS) {
      const p = tpl.replaceAll('{account}', String(account));
      const entry = { network: name, account, path: p, scheme };
      if (scheme === 'ed25519') {
        const sk = slip10(seed, p);
        entry.pubkey_hex = hex(ed25519.getPublicKey(sk));
        entry.signature_hex = hex(ed25519.sign(MESSAGE, sk));
      } else {
        const node = root.derive(p);
        entry.pubkey_hex = hex(node.publicKey);
        const sig = secp256k1.sign(DIGEST, node.privateKey, { prehash: false, format: 'recovered' });
        // noble puts the recovery byte first; the signer writes r, s, then the recovery id.
        entry.signature_hex =
          scheme === 'secp256k1_ecdsa' ? hex(sig.slice(1)) : hex(cat(sig.slice(1), sig.slice(0, 1)));
      }
      wallet.keys.push(entry);
    }
    const master = cardanoMaster(entropy);
    const pay = cardanoDerive(master, `m/1852'/1815'/${account}'/0/0`);
    const stake = cardanoDerive(master, `m/1852'/1815'/${account}'/2/0`);
    wallet.keys.push({
      network: 'cardano',
      account,
      path: `m/1852'/1815'/${account}'/0/0`,
      scheme: 'ed25519',
      pubkey_hex: hex(cardanoPub(pay)) + hex(cardanoPub(stake)),
      signature_hex: hex(cardanoSign(pay, MESSAGE)),
    });
  }
  out.wallets.push(wallet);
}
// CIP-0003 Icarus master key of its published test phrase (empty passphrase).
const cip3 = 'eight country switch draw meat scout mystery blade tip drift useless good keep usage title';
out.cardano_master = { phrase: cip3, master_hex: hex(cardanoMaster(mnemonicToEntropy(cip3, wordlist))) };
process.stdout.write(JSON.stringify(out, null, 1) + '\n');
