import { LiteSVM, FailedTransactionMetadata } from 'litesvm';
import { address, getTransactionDecoder, lamports } from '@solana/kit';
import { AccountLayout, ACCOUNT_SIZE, ExtensionType, getExtensionTypes, MINT_SIZE, MintLayout } from '@solana/spl-token';
import { PublicKey } from '@solana/web3.js';
import { base64, base58 } from '@scure/base';
import { SPL_TOKEN_PROGRAM_ID, TOKEN_2022_PROGRAM_ID } from './programs';

/* Test helper (never imported by the page): Solana's JSON-RPC over an in-process runtime, and its token accounts. */

/** The standard test phrase's Solana address, the mint authority of the test mints. */
export const TEST_WALLET = 'HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk';

/*
 * A JSON-RPC provider over an in-process Solana runtime: answers in the
 * documented shapes of getBalance, getAccountInfo (jsonParsed),
 * getTokenAccountsByOwner, getLatestBlockhash, getMinimumBalanceForRentExemption,
 * getEpochInfo, simulateTransaction and sendTransaction, with the runtime's own state.
 */
export function runtimeRpc(svm: LiteSVM) {
  const ctx = { slot: 1 };
  const parsedToken = (program: string, data: Uint8Array) => {
    if (isMint(data)) {
      const m = MintLayout.decode(Buffer.from(data.subarray(0, MINT_SIZE)));
      const info: Record<string, unknown> = { decimals: m.decimals, supply: m.supply.toString(), isInitialized: m.isInitialized };
      // A Token-2022 mint's extensions, named as the node's parsed form names them.
      if (data.length > MINT_SIZE) {
        info.extensions = getExtensionTypes(Buffer.from(data.subarray(ACCOUNT_SIZE + 1))).map((t) => {
          const name = ExtensionType[t] ?? 'unparseableExtension';
          return { extension: name.charAt(0).toLowerCase() + name.slice(1) };
        });
      }
      return { program: program === SPL_TOKEN_PROGRAM_ID ? 'spl-token' : 'spl-token-2022', parsed: { type: 'mint', info } };
    }
    if (data.length >= ACCOUNT_SIZE) {
      const a = AccountLayout.decode(Buffer.from(data.subarray(0, ACCOUNT_SIZE)));
      const info: Record<string, unknown> = {
        mint: a.mint.toBase58(),
        owner: a.owner.toBase58(),
        tokenAmount: { amount: a.amount.toString(), decimals: mintDecimals(a.mint.toBase58()) },
        state: a.state === 1 ? 'initialized' : a.state === 2 ? 'frozen' : 'uninitialized',
        isNative: a.isNativeOption === 1,
      };
      if (a.delegateOption === 1) {
        info.delegate = a.delegate.toBase58();
        info.delegatedAmount = { amount: a.delegatedAmount.toString() };
      }
      if (a.closeAuthorityOption === 1) info.closeAuthority = a.closeAuthority.toBase58();
      return { program: program === SPL_TOKEN_PROGRAM_ID ? 'spl-token' : 'spl-token-2022', parsed: { type: 'account', info } };
    }
    return [base64.encode(data), 'base64'];
  };
  const mintDecimals = (mint: string) => {
    const m = svm.getAccount(address(mint));
    const data = m.exists ? Uint8Array.from(m.data) : new Uint8Array();
    return isMint(data) ? MintLayout.decode(Buffer.from(data.subarray(0, MINT_SIZE))).decimals : 0;
  };
  type Stored = { lamports: bigint; programAddress: string; data: Uint8Array | readonly number[]; executable: boolean; space: bigint };
  const encode = (a: Stored | null) => {
    if (!a || a.lamports === 0n) return null;
    const owner = a.programAddress;
    const token = owner === SPL_TOKEN_PROGRAM_ID || owner === TOKEN_2022_PROGRAM_ID;
    return {
      lamports: Number(a.lamports),
      owner,
      executable: a.executable,
      space: Number(a.space),
      data: token ? parsedToken(owner, Uint8Array.from(a.data)) : [base64.encode(Uint8Array.from(a.data)), 'base64'],
    };
  };
  const accountJson = (addr: string) => {
    const a = svm.getAccount(address(addr));
    return a.exists ? encode(a as unknown as Stored) : null;
  };
  /** An account with its data as base64, as asked with that encoding. */
  const accountBase64 = (addr: string) => {
    const a = svm.getAccount(address(addr));
    if (!a.exists || a.lamports === 0n) return null;
    const json = encode(a as unknown as Stored)!;
    return { ...json, data: [base64.encode(Uint8Array.from(a.data)), 'base64'] };
  };
  // simulateTransaction with account states, signatures not checked: the accounts the
  // transaction touched as it leaves them, any other as it stands.
  const simulate = (wire: string, addresses: readonly string[]) => {
    const tx = getTransactionDecoder().decode(base64.decode(wire));
    svm.withSigverify(false);
    const r = svm.simulateTransaction(tx);
    svm.withSigverify(true);
    if (r instanceof FailedTransactionMetadata) return { context: ctx, value: { err: String(r.err()), logs: r.meta().logs(), accounts: null } };
    const after = new Map(r.postAccounts().map((a) => [a.address as string, a as unknown as Stored]));
    return {
      context: ctx,
      value: { err: null, logs: r.meta().logs(), accounts: addresses.map((a) => (after.has(a) ? encode(after.get(a)!) : accountJson(a))) },
    };
  };
  const methods: Record<string, (params: any[]) => unknown> = {
    getBalance: ([a]) => ({ context: ctx, value: Number(svm.getBalance(address(a)) ?? 0n) }),
    getLatestBlockhash: () => ({ context: ctx, value: { blockhash: svm.latestBlockhash(), lastValidBlockHeight: 300 } }),
    getMinimumBalanceForRentExemption: ([size]) => Number(svm.minimumBalanceForRentExemption(BigInt(size))),
    getAccountInfo: ([a, config]) => ({ context: ctx, value: config?.encoding === 'base64' ? accountBase64(a) : accountJson(a) }),
    getEpochInfo: () => ({ epoch: Number(svm.getClock().epoch), absoluteSlot: Number(svm.getClock().slot), slotIndex: 0, slotsInEpoch: 432_000 }),
    simulateTransaction: ([wire, config]) => simulate(wire, config?.accounts?.addresses ?? []),
    getTokenAccountsByOwner: ([owner, { programId }]) => ({
      context: ctx,
      value: svm
        .getProgramAccounts(address(programId))
        .filter((acc) => acc.data.length >= ACCOUNT_SIZE)
        .map((acc) => ({ pubkey: acc.address as string, account: accountJson(acc.address) }))
        .filter((x) => (x.account?.data as any)?.parsed?.info?.owner === owner),
    }),
    sendTransaction: ([wire]) => {
      const tx = getTransactionDecoder().decode(base64.decode(wire));
      const r = svm.sendTransaction(tx);
      if (r instanceof FailedTransactionMetadata) {
        throw { code: -32002, message: `Transaction simulation failed: ${String(r.err())}`, data: { logs: r.meta().logs() } };
      }
      return base58.encode(r.signature());
    },
  };
  const calls: string[] = [];
  const fetchImpl: typeof globalThis.fetch = (async (_url: string, init?: RequestInit) => {
    const req = JSON.parse(String(init?.body));
    calls.push(req.method);
    const handler = methods[req.method];
    if (!handler) return new Response(JSON.stringify({ jsonrpc: '2.0', id: req.id, error: { code: -32601, message: 'Method not found' } }));
    try {
      return new Response(JSON.stringify({ jsonrpc: '2.0', id: req.id, result: handler(req.params) }));
    } catch (e) {
      return new Response(JSON.stringify({ jsonrpc: '2.0', id: req.id, error: e }));
    }
  }) as unknown as typeof globalThis.fetch;
  return { fetch: fetchImpl, calls };
}

/** A mint's data: the classic length, or a Token-2022 mint's with extensions (account type 1 after the padded base). */
function isMint(data: Uint8Array): boolean {
  return data.length === MINT_SIZE || (data.length > ACCOUNT_SIZE && data[ACCOUNT_SIZE] === 1);
}

export function setMint(svm: LiteSVM, mint: string, decimals: number, program = SPL_TOKEN_PROGRAM_ID, supply = 1_000_000_000_000n) {
  const data = Buffer.alloc(MINT_SIZE);
  MintLayout.encode(
    {
      mintAuthorityOption: 1,
      mintAuthority: new PublicKey(TEST_WALLET),
      supply,
      decimals,
      isInitialized: true,
      freezeAuthorityOption: 0,
      freezeAuthority: PublicKey.default,
    },
    data,
  );
  svm.setAccount({
    address: address(mint),
    data,
    executable: false,
    lamports: lamports(svm.minimumBalanceForRentExemption(BigInt(MINT_SIZE))),
    programAddress: address(program),
    space: BigInt(MINT_SIZE),
  });
}

/** A token account; `nativeReserve` makes it a wrapped-SOL account holding `amount` above that rent. */
export function setTokenAccount(
  svm: LiteSVM,
  at: string,
  mint: string,
  owner: string,
  amount: bigint,
  program = SPL_TOKEN_PROGRAM_ID,
  o: { nativeReserve?: bigint } = {},
) {
  const data = Buffer.alloc(ACCOUNT_SIZE);
  const rent = svm.minimumBalanceForRentExemption(BigInt(ACCOUNT_SIZE));
  AccountLayout.encode(
    {
      mint: new PublicKey(mint),
      owner: new PublicKey(owner),
      amount,
      delegateOption: 0,
      delegate: PublicKey.default,
      state: 1,
      isNativeOption: o.nativeReserve !== undefined ? 1 : 0,
      isNative: o.nativeReserve ?? 0n,
      delegatedAmount: 0n,
      closeAuthorityOption: 0,
      closeAuthority: PublicKey.default,
    },
    data,
  );
  const held = o.nativeReserve !== undefined ? o.nativeReserve + amount : rent;
  svm.setAccount({ address: address(at), data, executable: false, lamports: lamports(held), programAddress: address(program), space: BigInt(ACCOUNT_SIZE) });
}

export function tokenAmount(svm: LiteSVM, at: string): bigint | null {
  const a = svm.getAccount(address(at));
  return a.exists ? AccountLayout.decode(Buffer.from(Uint8Array.from(a.data))).amount : null;
}
