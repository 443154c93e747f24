import { ed25519 } from '@noble/curves/ed25519.js';
import { base58, base64 } from '@scure/base';
import { describe, expect, it } from 'vitest';
import { solanaSecret, solanaSigner } from '../../chains/solana/testSupport';
import type { SimulationOutcome } from '../../chains/solana/rpc';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import type { SolanaSwapIo } from './routeExecutor';
import { COMPUTE_BUDGET_PROGRAM_ID, JUPITER_V6_PROGRAM_ID, SYSTEM_PROGRAM_ID } from '../safety/solanaSwapSafety';
import { SwapExecutor } from './swapExecution';
import { tok } from '../swapTestTokens';
import type { SwapQuote } from '../types';

/* Jupiter swaps through the executor: the checks run on the builder's transaction before the wallet signs it. */

const WALLET = base58.encode(ed25519.getPublicKey(solanaSecret()));
const EVIL = base58.encode(new Uint8Array(32).fill(3));

const u64 = (v: bigint) => [...new Uint8Array(new BigUint64Array([v]).buffer)];

/** Jupiter's `route` (discriminator as its program interface lists it): a one-step plan, then in, quoted out, slippage bps, fee bps. */
function route(quotedOut: bigint, slippageBps: number): number[] {
  return [229, 23, 203, 151, 122, 227, 173, 42, 1, 0, 0, 0, 7, 100, 0, 1, ...u64(1_000_000_000n), ...u64(quotedOut), slippageBps & 0xff, slippageBps >> 8, 0];
}

function wireTx(keys: string[], programIndexes: number[], jupiter = route(150_000_000n, 100)): string {
  const out: number[] = [1, ...new Array<number>(64).fill(0), 0x80, 1, 0, 1, keys.length];
  for (const k of keys) out.push(...base58.decode(k));
  out.push(...new Array<number>(32).fill(1), programIndexes.length);
  for (const p of programIndexes) {
    const data = keys[p] === JUPITER_V6_PROGRAM_ID ? jupiter : [0xaa];
    out.push(p, 0, data.length, ...data);
  }
  out.push(0);
  return base64.encode(Uint8Array.from(out));
}

const SOL = tok('sol-solana');
const USDC = tok('usdc-solana');
const quote = (): SwapQuote => ({
  provider: 'jupiter',
  fromToken: SOL,
  toToken: USDC,
  fromAmount: '1',
  toAmount: '150',
  fromAmountRaw: '1000000000',
  toAmountRaw: '150000000',
  exchangeRate: '150',
  priceImpact: 0,
  networkFee: '~0.000005 SOL',
  platformFee: '0%',
  minimumReceived: '148.5',
  estimatedTimeSeconds: 5,
  route: 'Whirlpool',
  providerData: { type: 'jupiter', quoteResponse: { otherAmountThreshold: '148500000' }, inputMint: '', outputMint: '' },
  expiry: 2_000,
});

function setup(tx: string, broadcast?: SolanaSwapIo['broadcast']) {
  const sent: string[] = [];
  const signer = solanaSigner();
  const simulate = async (_tx: string, addresses: readonly string[]): Promise<SimulationOutcome> => {
    const accounts: SimulationOutcome['accounts'] = {};
    for (const a of addresses) {
      accounts[a] =
        a === WALLET ? { lamports: 3_995_000_000, owner: SYSTEM_PROGRAM_ID } : { lamports: 2_039_280, owner: 'x', amount: '148500000', tokenOwner: WALLET };
    }
    return { err: null, logs: [], accounts, reportedAccounts: addresses.length };
  };
  const io: SolanaSwapIo = {
    getLamports: async () => 5_000_000_000n,
    getTokenAccounts: async () => [],
    simulate,
    jupiterTransaction: async () => tx,
    broadcast:
      broadcast ??
      (async (serialized) => {
        sent.push(serialized);
        return { ok: true, value: { txHash: 'sig1' } };
      }),
  };
  const executor = new SwapExecutor({
    isTestnet: () => false,
    now: () => 1_000,
    getUserAddress: async () => WALLET,
    signer: () => signer,
    solanaIo: async () => io,
    warn: () => {},
  });
  return { executor, sent, signer };
}

describe('Solana swap execution', () => {
  it('signs and sends a clean Jupiter transaction after its simulation', async () => {
    const { executor, sent, signer } = setup(wireTx([WALLET, COMPUTE_BUDGET_PROGRAM_ID, JUPITER_V6_PROGRAM_ID], [1, 2]));
    const leg = await executor.executeSwap(quote());
    expect(leg).toMatchObject({ txHash: 'sig1', broadcast: 'accepted', provider: 'jupiter' });
    expect(signer.signatures).toBe(1);
    const signed = base64.decode(sent[0]!);
    expect(signed.subarray(1, 65).some((b) => b !== 0)).toBe(true);
  });

  it('refuses a transaction calling an unknown program, naming it, without signing', async () => {
    const { executor, signer } = setup(wireTx([WALLET, EVIL, JUPITER_V6_PROGRAM_ID], [1, 2]));
    await expect(executor.executeSwap(quote())).rejects.toThrow(`Swap rejected: instruction calls unknown program ${EVIL} (possible tampered transaction).`);
    expect(signer.signatures).toBe(0);
  });

  it('refuses a route that signs a lower minimum than the quote shows, without signing', async () => {
    // 1% slippage on 150 USDC signs 148.5; 2% would let the swap land with 147.
    const { executor, signer } = setup(wireTx([WALLET, COMPUTE_BUDGET_PROGRAM_ID, JUPITER_V6_PROGRAM_ID], [1, 2], route(150_000_000n, 200)));
    await expect(executor.executeSwap(quote())).rejects.toThrow(
      'Swap rejected: the Jupiter route accepts as little as 147000000, below the quoted minimum of 148500000 (possible tampered transaction).',
    );
    expect(signer.signatures).toBe(0);
  });

  it('reports a broadcast refused for an unknown blockhash as an expired quote', async () => {
    const refused = new WalletError('Blockhash not found', WalletErrorCode.BROADCAST_FAILED, 'solana', undefined, undefined, { outcome: 'rejected' });
    const { executor } = setup(wireTx([WALLET, JUPITER_V6_PROGRAM_ID], [1]), async () => ({ ok: false, error: refused }));
    await expect(executor.executeSwap(quote())).rejects.toThrow('Quote expired — please request a new quote');
  });
});
