import { getBytes, hashMessage, hexlify } from 'ethers';
import { describe, expect, it } from 'vitest';
import { planWcRequest, proposalNamespaces } from './wcRequests';

const ADDRESS = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const base = { topic: 't', id: 1, chainId: 'eip155:1', origin: 'https://app.example' };

describe('WalletConnect proposals', () => {
  it('offers the asked chains the wallet has, with the account on each, and Ethereum when it has none of them', () => {
    const ns = proposalNamespaces(
      {
        id: 1,
        peerName: 'x',
        chains: ['eip155:1', 'eip155:137', 'eip155:999999', 'solana:abc'],
        methods: ['eth_sign', 'personal_sign'],
        events: ['chainChanged'],
      },
      ADDRESS,
      false,
    );
    expect(ns).toEqual({
      eip155: {
        chains: ['eip155:1', 'eip155:137'],
        // Only what the dApp asked for among what the wallet supports.
        methods: ['personal_sign'],
        events: ['chainChanged'],
        accounts: [`eip155:1:${ADDRESS}`, `eip155:137:${ADDRESS}`],
      },
    });
    expect((proposalNamespaces({ id: 1, peerName: 'x', chains: ['eip155:999999'] }, ADDRESS, false).eip155 as { chains: string[] }).chains).toEqual([
      'eip155:1',
    ]);
  });
});

describe('WalletConnect requests', () => {
  it('reads personal_sign into the EIP-191 digest of its message, on the network of its chain', () => {
    const p = planWcRequest(
      { ...base, chainId: 'eip155:137', method: 'personal_sign', params: [hexlify(new TextEncoder().encode('hi')), ADDRESS.toLowerCase()] },
      ADDRESS,
      false,
    );
    expect(p).toMatchObject({
      ok: true,
      kind: 'sign',
      network: 'polygon',
      ask: { reading: { message: 'hi', network: 'Polygon' }, origin: 'https://app.example', unverified: true },
    });
    expect(p.ok && p.kind === 'sign' ? p.summary.slice(1, 3) : null).toEqual(['Unverified site: https://app.example', 'Network: Polygon']);
    const verified = planWcRequest({ ...base, validation: 'VALID', method: 'personal_sign', params: ['0x6869', ADDRESS] }, ADDRESS, false);
    expect(verified.ok && verified.kind === 'sign' ? verified.summary[1] : null).toBe('Site: https://app.example');
    expect(p.ok && p.kind === 'sign' ? hexlify(p.digest) : null).toBe(hexlify(getBytes(hashMessage('hi'))));
  });

  it.each([
    ['an unknown chain', { method: 'personal_sign', chainId: 'eip155:999999', params: ['0x00', ADDRESS] }, 'Unsupported chain.'],
    ['another account', { method: 'personal_sign', params: ['0x00', '0x' + '11'.repeat(20)] }, 'Invalid personal_sign request.'],
    [
      'typed data for another chain',
      { method: 'eth_signTypedData_v4', params: [ADDRESS, JSON.stringify({ types: { A: [] }, primaryType: 'A', domain: { chainId: 5 }, message: {} })] },
      'The site asks for a signature on chain 5, but this view is on Ethereum (chain 1). Nothing was signed.',
    ],
    [
      'a transaction from another account',
      { method: 'eth_sendTransaction', params: [{ from: '0x' + '11'.repeat(20), to: ADDRESS }] },
      'Invalid transaction request.',
    ],
    ['a method the wallet does not offer', { method: 'eth_sign', params: [] }, 'Unsupported method.'],
    [
      'a transaction for another chain than its request',
      { method: 'eth_sendTransaction', params: [{ from: ADDRESS, to: ADDRESS, chainId: '0x89' }] },
      "The site's transaction is for chain 137 (Polygon), but this view is on Ethereum (chain 1). Nothing was sent.",
    ],
    [
      'a transaction with neither recipient nor code',
      { method: 'eth_sendTransaction', params: [{ from: ADDRESS, data: '0x' }] },
      'A transaction without a recipient needs the code of the contract it deploys.',
    ],
    ['a recipient that is not text', { method: 'eth_sendTransaction', params: [{ from: ADDRESS, to: 5 }] }, 'Invalid transaction request.'],
    [
      'an account delegation the build would drop',
      { method: 'eth_sendTransaction', params: [{ from: ADDRESS, to: ADDRESS, type: '0x4', authorizationList: [{ address: ADDRESS }] }] },
      'The site asks to delegate this account to a contract (an EIP-7702 authorization), which Qarn does not sign. Nothing was sent.',
    ],
    [
      'a value the build would drop',
      { method: 'eth_sendTransaction', params: [{ from: ADDRESS, to: ADDRESS, value: 1000 }] },
      'The site\'s transaction gives its value as a number, not as "0x" hex. Nothing was sent.',
    ],
    [
      'data and input that differ',
      { method: 'eth_sendTransaction', params: [{ from: ADDRESS, to: ADDRESS, data: '0x12', input: '0x34' }] },
      "The site's transaction carries two different call data (data and input). Nothing was sent.",
    ],
  ])('refuses %s', (_what, r, message) => {
    expect(planWcRequest({ ...base, ...r }, ADDRESS, false)).toEqual({ ok: false, message });
  });

  it("passes a deployment, the dApp's fee fields and its nonce on to the build", () => {
    const p = planWcRequest(
      { ...base, method: 'eth_sendTransaction', params: [{ from: ADDRESS, input: '0x6080', maxFeePerGas: '0x1', maxPriorityFeePerGas: '0x1', nonce: '0x5' }] },
      ADDRESS,
      false,
    );
    expect(p).toMatchObject({
      ok: true,
      kind: 'send',
      tx: { data: '0x6080', fees: { maxFeePerGas: '0x1', maxPriorityFeePerGas: '0x1', gasPrice: undefined }, nonce: 5n },
    });
    expect(p.ok && p.kind === 'send' && 'to' in p.tx).toBe(false);
  });
});
