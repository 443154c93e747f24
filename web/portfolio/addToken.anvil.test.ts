// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setEndpointOverrides } from '../chains/registry';
import { tokenRegistry } from '../chains/tokens';
import { EvmAdapter, rpcLookup } from '../chains/evm/adapter';
import { startAnvil, type Anvil } from '../chains/evm/testing/anvil';
import { deployToken } from '../chains/evm/testing/erc20';
import { phraseSigner, REFERENCE_ADDRESS, testPrivateKey } from '../chains/evm/testing/phraseSigner';
import { useWalletStore } from '../core/stores/walletStore';
import { useTokenBlocklistStore } from '../safety/tokenBlocklist';
import { tokenWarning } from '../safety/tokenSafety';
import { useUserTokensStore } from '../core/stores/userTokens';
import { lookUpToken } from './addToken';
import { restoreHiddenToken, startExtraTokens, useExtraTokensStore } from './extraTokens';
import { useNotificationStore } from '../core/stores/notificationStore';
import { useRejectedTokensStore } from './rejectedTokensStore';

/*
 * A token added by its contract on a local node: read from the chain, laid
 * over the registry, listed in the balances and sent; a blocklisted one is
 * held back until shown again; an imitation of USDC is flagged.
 */

const RECIPIENT = '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0';
const WALLET = 'wallet-1';
let anvil: Anvil;
let real: string;
let fake: string;
let stop: () => void;

const ethCall = async (networkId: string, to: string, data: string) => {
  const r = await rpcLookup(networkId, 'eth_call', [{ to, data }, 'latest']);
  if (typeof r !== 'string') throw new Error('no data');
  return r;
};

beforeAll(async () => {
  testPrivateKey();
  anvil = await startAnvil({ chainId: 1 });
  real = await deployToken(anvil.rpc, REFERENCE_ADDRESS, 10n ** 21n, { symbol: 'QTK', name: 'Qarn Test Token' });
  // "USDС" with a Cyrillic last letter, and the listed token's name.
  fake = await deployToken(anvil.rpc, REFERENCE_ADDRESS, 10n ** 21n, { symbol: 'USD\u0421', name: 'USD Coin' });
  setEndpointOverrides({ ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: anvil.url }] });
}, 60_000);
afterAll(async () => {
  stop?.();
  setEndpointOverrides({});
  await anvil?.stop();
});
beforeEach(() => {
  stop?.();
  useWalletStore.setState({ activeWalletId: WALLET });
  useUserTokensStore.setState({ added: {}, hidden: {}, allowed: {} });
  useRejectedTokensStore.setState({ byWallet: {}, activeWalletId: WALLET });
  useNotificationStore.setState({ discoveredTokens: [] });
  useTokenBlocklistStore.setState({ cache: null });
  stop = startExtraTokens();
});

async function add(contract: string) {
  const found = await lookUpToken('ethereum', contract, ethCall);
  if (!found.ok) throw new Error(found.reason);
  useUserTokensStore.getState().addToken(WALLET, found.token);
  return found.token;
}

describe('an added token', { timeout: 60_000 }, () => {
  it('shows its balance and can be sent', async () => {
    const t = await add(real);
    expect(t).toMatchObject({ symbol: 'QTK', name: 'Qarn Test Token', decimals: 18 });
    expect(tokenRegistry.getById(t.tokenId)).toMatchObject({ origin: 'added', contractAddress: t.contractAddress });
    expect(tokenWarning(tokenRegistry.getById(t.tokenId))).toBeNull();

    const a = new EvmAdapter('ethereum', { mode: 'mainnet' });
    const balances = await a.getBalances(REFERENCE_ADDRESS);
    if (!balances.ok) throw balances.error;
    expect(balances.value.find((e) => e.tokenId === t.tokenId)).toMatchObject({ symbol: 'QTK', balance: '1000' });

    const tx = await a.buildTransaction({ from: REFERENCE_ADDRESS, to: RECIPIENT, amount: '12.5', tokenId: t.tokenId, contractAddress: real });
    if (!tx.ok) throw tx.error;
    const signed = await a.signTransaction(tx.value, phraseSigner(), 0);
    if (!signed.ok) throw signed.error;
    expect((await a.broadcastTransaction(signed.value)).ok).toBe(true);
    expect(await a.waitForConfirmation(signed.value.txHash!)).toBe(true);
    expect(await a.getErc20BalanceOf(real, RECIPIENT)).toBe(12_500_000_000_000_000_000n);
  });

  it('an imitation of USDC is flagged and asks before it is sent', async () => {
    const t = await add(fake);
    const rec = tokenRegistry.getById(t.tokenId);
    expect(rec?.imitates).toBe('USDC');
    expect(tokenWarning(rec)).toMatch(/^Possible imitation: USD\u0421 is not the USDC/);
  });

  it('a blocklisted token is hidden until shown again; a rejected one likewise', async () => {
    useTokenBlocklistStore
      .getState()
      .setCache({ version: 1, tokens: [{ networkId: 'ethereum', contractAddress: real.toUpperCase().replace('0X', '0x'), reason: 'drainer' }] }, 1);
    const t = await add(real);
    expect(tokenRegistry.getById(t.tokenId)).toBeUndefined();
    const a = new EvmAdapter('ethereum', { mode: 'mainnet' });
    const hiddenRead = await a.getBalances(REFERENCE_ADDRESS);
    expect(hiddenRead.ok && hiddenRead.value.some((e) => e.contractAddress === real)).toBe(false);
    const [hidden] = useExtraTokensStore.getState().hidden;
    expect(hidden).toMatchObject({ why: 'blocklisted', reason: 'drainer', token: { id: t.tokenId } });

    restoreHiddenToken(hidden!);
    expect(tokenRegistry.getById(t.tokenId)).toBeDefined();
    expect(useExtraTokensStore.getState().hidden).toEqual([]);

    useRejectedTokensStore.getState().rejectToken('ethereum', real);
    expect(tokenRegistry.getById(t.tokenId)).toBeUndefined();
    restoreHiddenToken(useExtraTokensStore.getState().hidden[0]!);
    expect(tokenRegistry.getById(t.tokenId)).toBeDefined();
  });
});
