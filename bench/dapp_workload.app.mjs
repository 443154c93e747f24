// The dApp benchmark's workload, bundled at run time from viem (a dev
// dependency of web/) into one page script: keccak256 over 20,000 inputs,
// decoding 5,000 ERC-20 Transfer logs, and a 5 MB JSON round trip, the kind of
// script work a dApp page does. It runs ROUNDS times and hands the times of
// each part to `window.__WORKLOAD_DONE__` (the wallet's dApp view reports them as
// an "e2e_report" request, the bare host puts them in the title).
import { decodeEventLog, encodeAbiParameters, keccak256, numberToHex, pad, parseAbiItem, toHex } from 'viem';

const ROUNDS = 3;
const TRANSFER = parseAbiItem('event Transfer(address indexed from, address indexed to, uint256 value)');
const TOPIC = keccak256(toHex('Transfer(address,address,uint256)'));

function inputs() {
  const out = [];
  for (let i = 0; i < 20000; i++) out.push(pad(numberToHex(i * 2654435761), { size: 32 }));
  return out;
}
function logs() {
  const out = [];
  for (let i = 0; i < 5000; i++) {
    const from = pad(numberToHex(0x1000 + i), { size: 32 });
    const to = pad(numberToHex(0x900000 + i * 7), { size: 32 });
    out.push({ topics: [TOPIC, from, to], data: encodeAbiParameters([{ type: 'uint256' }], [BigInt(i) * 10n ** 15n]) });
  }
  return out;
}
function document5mb() {
  const rows = [];
  let size = 0;
  for (let i = 0; size < 5 * 1024 * 1024; i++) {
    const row = { id: i, hash: `0x${(i * 2654435761).toString(16).padStart(64, '0')}`, value: String(i * 1e9), ok: i % 3 === 0, tags: ['transfer', `block-${i >> 4}`] };
    rows.push(row);
    size += 160;
  }
  return { rows };
}

function timed(fn) {
  const t0 = performance.now();
  const r = fn();
  return [performance.now() - t0, r];
}

export function run() {
  const xs = inputs();
  const ls = logs();
  const doc = document5mb();
  const rounds = [];
  let sink = 0;
  for (let r = 0; r < ROUNDS; r++) {
    const [keccak, h] = timed(() => {
      let last = '';
      for (const x of xs) last = keccak256(x);
      return last;
    });
    const [abi, n] = timed(() => {
      let sum = 0n;
      for (const l of ls) sum += decodeEventLog({ abi: [TRANSFER], data: l.data, topics: l.topics }).args.value;
      return sum;
    });
    const [json, bytes] = timed(() => {
      const text = JSON.stringify(doc);
      return JSON.parse(text).rows.length + text.length;
    });
    sink += h.length + Number(n % 7n) + bytes;
    rounds.push({ keccak, abi, json, total: keccak + abi + json });
  }
  return { rounds, sink };
}

setTimeout(() => window.__WORKLOAD_DONE__(run()), 200);
