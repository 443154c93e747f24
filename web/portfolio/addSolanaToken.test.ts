// @vitest-environment node
import { afterEach, beforeEach, expect, it } from 'vitest';
import { LiteSVM } from 'litesvm';
import { address, lamports } from '@solana/kit';
import { base58 } from '@scure/base';
import { sha256 } from '@noble/hashes/sha2.js';
import { setEndpointOverrides } from '../chains/registry';
import { tokenRegistry } from '../chains/tokens';
import { SolanaAdapter } from '../chains/solana/solanaAdapter';
import { SolanaRpc } from '../chains/solana/rpc';
import { deriveAssociatedTokenAddress } from '../chains/solana/programs';
import { runtimeRpc, setMint, setTokenAccount, TEST_WALLET } from '../chains/solana/litesvmRpc';
import { useWalletStore } from '../core/stores/walletStore';
import { useUserTokensStore } from '../core/stores/userTokens';
import { lookUpSolanaToken, metadataAddress, METADATA_PROGRAM_ID, solanaMintReads } from './addSolanaToken';
import { syncExtraTokens } from './extraTokens';

/* Adding a Solana token by its mint on an in-process runtime: decimals from the mint, name and symbol from its metadata account. */

const addr = (seed: string) => base58.encode(sha256(new TextEncoder().encode(seed)));

/** A metadata account's bytes: key 4, update authority, mint, then name and symbol as length-prefixed strings. */
function metadata(mint: string, name: string, symbol: string): Uint8Array {
  const enc = new TextEncoder();
  const str = (s: string) => {
    const b = enc.encode(s);
    const out = new Uint8Array(4 + b.length);
    new DataView(out.buffer).setUint32(0, b.length, true);
    out.set(b, 4);
    return out;
  };
  return Uint8Array.from([4, ...new Uint8Array(32), ...base58.decode(mint), ...str(name), ...str(symbol), ...str('https://x.example/m.json')]);
}

let svm: LiteSVM;
let rpc: SolanaRpc;
function setMetadata(mint: string, data: Uint8Array) {
  svm.setAccount({
    address: address(metadataAddress(mint)),
    data,
    executable: false,
    lamports: lamports(10_000_000n),
    programAddress: address(METADATA_PROGRAM_ID),
    space: BigInt(data.length),
  });
}

beforeEach(() => {
  setEndpointOverrides({ solana: [{ id: 'solana-test', kind: 'solana-rpc', url: 'https://solana-rpc.test' }] });
  svm = new LiteSVM();
  svm.airdrop(address(TEST_WALLET), lamports(1_000_000_000n));
  rpc = new SolanaRpc({ fetch: runtimeRpc(svm).fetch, mode: () => 'mainnet' });
});
afterEach(() => setEndpointOverrides({}));

it('reads the mint and its metadata, and the added token shows in the balances', async () => {
  const mint = addr('qarn mint');
  setMint(svm, mint, 6);
  setMetadata(mint, metadata(mint, 'Qarn Sol Token\0\0\0', 'QSOL\0\0'));
  setTokenAccount(svm, deriveAssociatedTokenAddress(TEST_WALLET, mint), mint, TEST_WALLET, 2_500_000n);
  const found = await lookUpSolanaToken(` ${mint} `, solanaMintReads(rpc));
  expect(found).toEqual({
    ok: true,
    token: { tokenId: `user-solana-${mint}`, networkId: 'solana', contractAddress: mint, symbol: 'QSOL', name: 'Qarn Sol Token', decimals: 6 },
  });

  useWalletStore.setState({ activeWalletId: 'wallet-1' });
  useUserTokensStore.setState({ added: {}, hidden: {}, allowed: {} });
  if (found.ok) useUserTokensStore.getState().addToken('wallet-1', found.token);
  syncExtraTokens();
  const balances = await new SolanaAdapter({ fetch: runtimeRpc(svm).fetch, mode: () => 'mainnet' }).getBalances(TEST_WALLET);
  expect(balances.ok && balances.value.find((e) => e.contractAddress === mint)).toMatchObject({
    tokenId: `user-solana-${mint}`,
    symbol: 'QSOL',
    balance: '2.5',
  });
  useUserTokensStore.setState({ added: {} });
  syncExtraTokens();
});

it('refuses what is not a mint with metadata', async () => {
  const bare = addr('bare mint');
  setMint(svm, bare, 0);
  const broken = addr('broken metadata');
  setMint(svm, broken, 0);
  setMetadata(broken, Uint8Array.from([4, 1, 2, 3]));
  const usdc = tokenRegistry.getListed().find((t) => t.id === 'usdc-solana')!.contractAddress!;
  const cases: Array<[string, RegExp]> = [
    ['0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0', /isn't a Solana mint address/],
    [TEST_WALLET, /not a token mint/],
    [addr('nothing here'), /not a token mint/],
    [bare, /no token metadata/],
    [broken, /no token metadata/],
    [usdc, /already listed/],
  ];
  for (const [mint, reason] of cases) {
    const r = await lookUpSolanaToken(mint, solanaMintReads(rpc));
    expect(!r.ok && r.reason, mint).toMatch(reason);
  }
});
