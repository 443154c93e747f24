import { describe, expect, it, vi } from 'vitest';
import { ed25519 } from '@noble/curves/ed25519.js';
import type { ChainSigner } from '../chainAdapter';
import { describeSolanaTransaction, parseSolanaTransaction, signSolanaTransaction } from './solanaTransaction';

/** A legacy transfer message: two signers (payer, wallet), one instruction. */
function legacyTransaction(payer: Uint8Array, wallet: Uint8Array): Uint8Array {
  const program = new Uint8Array(32);
  const message = [2, 0, 1, 3, ...payer, ...wallet, ...program, ...new Uint8Array(32).fill(9), 1, 2, 2, 0, 1, 4, 1, 2, 3, 4];
  return Uint8Array.from([2, ...new Uint8Array(128), ...message]);
}

describe('Solana transactions', () => {
  const secret = new Uint8Array(32).fill(7);
  const walletKey = ed25519.getPublicKey(secret);
  const payer = new Uint8Array(32).fill(1);
  const signer = (scheme = 'ed25519'): ChainSigner & { signDigest: ReturnType<typeof vi.fn> } =>
    ({
      getPublicKey: vi.fn(),
      signDigest: vi.fn(async (_n: string, _a: number, msg: Uint8Array) => ({ scheme, bytes: ed25519.sign(msg, secret) })),
    }) as never;

  it('describes and signs into the wallet slot, leaving the other slot alone', async () => {
    const tx = legacyTransaction(payer, walletKey);
    const parsed = parseSolanaTransaction(tx);
    if ('kind' in parsed) throw new Error(parsed.reason);
    expect(describeSolanaTransaction(parsed, walletKey)).toMatchObject({
      version: 'legacy',
      numInstructions: 1,
      numAccounts: 3,
      walletPaysFee: false,
      walletSignerIndex: 1,
    });
    const s = signer();
    const out = await signSolanaTransaction({ signer: s, accountIndex: 0, walletPubkey: walletKey }, tx);
    if (!(out instanceof Uint8Array)) throw new Error(out.kind);
    expect(out.subarray(1, 65)).toEqual(new Uint8Array(64));
    expect(ed25519.verify(out.subarray(65, 129), parsed.message, walletKey)).toBe(true);
    expect(s.signDigest).toHaveBeenCalledWith('solana', 0, parsed.message);
  });

  it.each([
    ['no slots', Uint8Array.from([0, 1, 2]), 'no signature slots'],
    ['truncated signature area', legacyTransaction(payer, walletKey).subarray(0, 100), 'truncated signatures'],
    ['version 1', Uint8Array.from([1, ...new Uint8Array(64), 0x81, 1, 0, 0]), 'unsupported message version 1'],
    ['trailing byte', Uint8Array.from([...legacyTransaction(payer, walletKey), 0]), 'trailing bytes after the message'],
  ])('%s is malformed and never reaches the signer', async (_name, tx, reason) => {
    expect(parseSolanaTransaction(tx)).toEqual({ kind: 'malformed', reason });
    const s = signer();
    expect(await signSolanaTransaction({ signer: s, accountIndex: 0, walletPubkey: walletKey }, tx)).toEqual({ kind: 'malformed', reason });
    expect(s.signDigest).not.toHaveBeenCalled();
  });

  it('refuses a wallet that is not a signer and a signature of the wrong scheme', async () => {
    const tx = legacyTransaction(payer, walletKey);
    expect(await signSolanaTransaction({ signer: signer(), accountIndex: 0, walletPubkey: new Uint8Array(32).fill(5) }, tx)).toEqual({ kind: 'not_a_signer' });
    expect(await signSolanaTransaction({ signer: signer('secp256k1_ecdsa'), accountIndex: 0, walletPubkey: walletKey }, tx)).toMatchObject({
      kind: 'sign_failed',
    });
  });
});
