import { describe, expect, it } from 'vitest';
import { Address, beginCell, type Cell } from '@ton/core';
import { buildStonFiSwapMessage, decodeStonFiSwapBody, stonFiSwapGas, type StonFiSwapRequest } from './stonfiMessages';
import { STONFI_ROUTERS, checkStonFiApiRouter, describeStonFiRouterRefusal, trustedStonFiRouter, type StonFiApiRouter } from './stonfiRouters';

const addr = (n: number) => new Address(0, Buffer.alloc(32, n));
const USER = addr(1);
const ROUTER = addr(2);
const OFFER = addr(3);
const ASK = addr(4);
const REF = addr(5);

function request(over: Partial<StonFiSwapRequest> & { version?: 'v1' | 'v2' } = {}): StonFiSwapRequest {
  const base = {
    kind: 'jetton_to_jetton' as const,
    routerAddress: ROUTER,
    offerWallet: OFFER,
    askJettonWallet: ASK,
    amount: 1_000_000_000n,
    minAsk: 500n,
    user: USER,
    queryId: 7n,
  };
  if (over.version === 'v1') return { ...base, version: 'v1', referral: REF, ...over } as StonFiSwapRequest;
  return { ...base, version: 'v2', poolType: 'constant_product', deadline: 1_800_000_900, referral: { address: REF, bps: 10 }, ...over } as StonFiSwapRequest;
}

function built(r: StonFiSwapRequest) {
  const m = buildStonFiSwapMessage(r);
  if (!m.ok) throw new Error(JSON.stringify(m.error));
  return m.value;
}

function decoded(body: Cell) {
  const d = decodeStonFiSwapBody(body);
  if (!d.ok) throw new Error(d.error.detail);
  return d.value;
}

const malformed = (body: Cell) => {
  const d = decodeStonFiSwapBody(body);
  return d.ok ? null : d.error.detail;
};

describe('STON.fi swap messages', () => {
  it('attaches the gas of the table: TON sells on v2 pay the pTON transfer too', () => {
    const v2tonSell = built(request({ kind: 'ton_to_jetton' }));
    expect(v2tonSell.value).toBe(1_310_000_000n);
    expect(v2tonSell.to.equals(OFFER)).toBe(true);
    expect(v2tonSell.bounce).toBe(true);
    const env = decoded(v2tonSell.body).envelope;
    expect(env).toMatchObject({ op: 'pton_ton_transfer', amount: 1_000_000_000n, queryId: 7n });
    expect(env.op === 'pton_ton_transfer' && env.refund.equals(USER)).toBe(true);

    const v1tonSell = built(request({ version: 'v1', kind: 'ton_to_jetton' }));
    expect(v1tonSell.value).toBe(1_185_000_000n);
    expect(decoded(v1tonSell.body).envelope).toMatchObject({
      op: 'jetton_transfer',
      amount: 1_000_000_000n,
      forwardTon: 185_000_000n,
      responseDestination: null,
    });

    const weighted = built(request({ poolType: 'weighted_stableswap' } as Partial<StonFiSwapRequest>));
    expect(weighted.value).toBe(479_000_000n);
    const wenv = decoded(weighted.body).envelope;
    expect(wenv).toMatchObject({ op: 'jetton_transfer', forwardTon: 419_000_000n });
    expect(wenv.op === 'jetton_transfer' && wenv.responseDestination?.equals(USER) && wenv.destination.equals(ROUTER)).toBe(true);

    expect(stonFiSwapGas({ version: 'v1' }, 'jetton_to_ton')).toEqual({ attached: 170_000_000n, forward: 125_000_000n });
    expect(stonFiSwapGas({ version: 'v2', poolType: 'stableswap' }, 'ton_to_jetton')).toEqual({ attached: 339_000_000n, forward: 329_000_000n });
  });

  it.each([
    ['v1 jetton transfer', request({ version: 'v1' })],
    ['v1 without referral, TON sell', request({ version: 'v1', kind: 'ton_to_jetton', referral: null } as Partial<StonFiSwapRequest>)],
    ['v2 jetton transfer', request({ kind: 'jetton_to_ton' })],
    ['v2 pTON transfer without referral', request({ kind: 'ton_to_jetton', referral: null } as Partial<StonFiSwapRequest>)],
  ])('reads back what it wrote: %s', (_name, r) => {
    const d = decoded(built(r).body);
    const p = d.payload;
    expect(p.version).toBe(r.version);
    expect(p.askJettonWallet.equals(ASK) && p.receiver.equals(USER)).toBe(true);
    expect(p.minAsk).toBe(500n);
    expect(d.envelope.queryId).toBe(7n);
    if (r.version === 'v1') {
      expect(p.referral === null ? null : p.referral.toRawString()).toBe(r.referral === null ? null : REF.toRawString());
    } else if (p.version === 'v2') {
      expect(p.refund.equals(USER) && p.excesses.equals(USER)).toBe(true);
      expect(p.deadline).toBe(1_800_000_900n);
      expect(p.referralBps).toBe(r.referral?.bps ?? 0);
      expect(p.referral === null ? null : p.referral.toRawString()).toBe(r.referral === null ? null : REF.toRawString());
    }
  });

  it('refuses to write values out of range, first field first', () => {
    const cases: [Partial<StonFiSwapRequest>, string][] = [
      [{ amount: 0n }, 'amount'],
      [{ amount: 1n << 120n, minAsk: 0n }, 'amount'],
      [{ minAsk: 0n }, 'minAsk'],
      [{ queryId: 1n << 64n }, 'queryId'],
      [{ deadline: 0 } as Partial<StonFiSwapRequest>, 'deadline'],
      [{ deadline: 1.5 } as Partial<StonFiSwapRequest>, 'deadline'],
      [{ referral: { address: REF, bps: 101 } } as Partial<StonFiSwapRequest>, 'referralBps'],
      [{ kind: 'ton_to_jetton', amount: (1n << 120n) - 1n }, 'amount'],
    ];
    for (const [over, field] of cases) {
      const m = buildStonFiSwapMessage(request(over));
      expect(
        m.ok ? null : m.error.field,
        JSON.stringify(over, (_k, v) => (typeof v === 'bigint' ? String(v) : v)),
      ).toBe(field);
    }
  });

  describe('the strict reader', () => {
    const order = (extra?: (b: ReturnType<typeof beginCell>) => void, bps = 10, refundPayload = false) => {
      const p = beginCell()
        .storeCoins(500n)
        .storeAddress(USER)
        .storeCoins(0n)
        .storeMaybeRef(null)
        .storeCoins(0n)
        .storeMaybeRef(refundPayload ? beginCell().endCell() : null)
        .storeUint(bps, 16)
        .storeAddress(REF);
      extra?.(p);
      return beginCell()
        .storeUint(0x6664de2a, 32)
        .storeAddress(ASK)
        .storeAddress(USER)
        .storeAddress(USER)
        .storeUint(1_800_000_900, 64)
        .storeRef(p.endCell())
        .endCell();
    };
    const transfer = (
      o: Cell,
      { destination = ROUTER as Address | null, tail }: { destination?: Address | null; tail?: (b: ReturnType<typeof beginCell>) => void } = {},
    ) => {
      const b = beginCell()
        .storeUint(0x0f8a7ea5, 32)
        .storeUint(7, 64)
        .storeCoins(1000n)
        .storeAddress(destination)
        .storeAddress(null)
        .storeBit(0)
        .storeCoins(1n)
        .storeBit(1)
        .storeRef(o);
      tail?.(b);
      return b.endCell();
    };

    it('accepts an absent response address but not an absent destination', () => {
      expect(decoded(transfer(order())).envelope).toMatchObject({ responseDestination: null });
      expect(malformed(transfer(order(), { destination: null }))).toBe('an address that is not a plain addr_std (anycast, external or none)');
    });

    it.each([
      ['a referral of 101 bps', () => transfer(order(undefined, 101)), 'referral of 101 bps is above 100'],
      ['a bit after the parameters', () => transfer(order((b) => b.storeBit(0))), '1 bits and 0 references left over'],
      ['a reference after the order', () => transfer(order(), { tail: (b) => b.storeRef(beginCell().endCell()) }), '0 bits and 1 references left over'],
      ['a refund payload', () => transfer(order(undefined, 10, true)), 'the swap order carries a refund payload'],
      [
        'an inline forward payload',
        () =>
          beginCell()
            .storeUint(0x0f8a7ea5, 32)
            .storeUint(7, 64)
            .storeCoins(1000n)
            .storeAddress(ROUTER)
            .storeAddress(null)
            .storeBit(0)
            .storeCoins(1n)
            .storeBit(0)
            .endCell(),
        'the swap order is not a referenced forward payload',
      ],
      ['an unknown operation', () => beginCell().storeUint(0xdeadbeef, 32).endCell(), 'unknown operation 0xdeadbeef'],
      [
        'a pTON transfer of a v1 order',
        () => {
          const v1 = beginCell().storeUint(0x25938561, 32).storeAddress(ASK).storeCoins(5n).storeAddress(USER).storeBit(0).endCell();
          return beginCell().storeUint(0x01f3835d, 32).storeUint(7, 64).storeCoins(1000n).storeAddress(USER).storeBit(1).storeRef(v1).endCell();
        },
        'a pTON v2.1 transfer carries a v1 swap order',
      ],
      [
        'an external address',
        () => {
          const ext = beginCell().storeUint(0b01, 2).storeUint(8, 9).storeUint(0xab, 8).endCell().beginParse();
          return beginCell().storeUint(0x0f8a7ea5, 32).storeUint(7, 64).storeCoins(1000n).storeSlice(ext).endCell();
        },
        'an address that is not a plain addr_std (anycast, external or none)',
      ],
    ])('refuses %s', (_name, body, detail) => {
      expect(malformed(body())).toBe(detail);
    });

    it('refuses a body that ends early without throwing', () => {
      expect(malformed(beginCell().storeUint(0x0f8a7ea5, 32).endCell())).toEqual(expect.any(String));
    });
  });
});

describe('known STON.fi routers', () => {
  it('holds the 51 routers, one v1, with sampled rows as published', () => {
    expect(STONFI_ROUTERS).toHaveLength(51);
    expect(new Set(STONFI_ROUTERS.map((r) => r.address)).size).toBe(51);
    expect(STONFI_ROUTERS.filter((r) => r.kind.version === 'v1')).toHaveLength(1);
    expect(trustedStonFiRouter('0:779dcc815138d9500e449c5291e7f12738c23d575b5310000f6a253bd607384e')).toMatchObject({
      minor: 0,
      ptonVersion: '1.0',
      ptonWallet: '0:1150b518b2626ad51899f98887f8824b70065456455f7fe2813f012699a4061f',
    });
    expect(trustedStonFiRouter('0:f0ca38239d35c954f8d78e2dce3ed52295c0a371e19540e2c6c2bf7fb112e322')).toMatchObject({
      minor: 1,
      kind: { version: 'v2', poolType: 'constant_product' },
    });
    expect(trustedStonFiRouter('0:6a8024ddaed4a877be94adc39e00b4a22c2a775ae348150050bf28e395032fc0')).toMatchObject({
      minor: 2,
      kind: { poolType: 'stableswap' },
      ptonWallet: '0:6fc1d68cd8b4fd24f64661da98302b48b8bce38c0a870d275a256f1f12b014ec',
    });
    expect(trustedStonFiRouter('0:e079b10c03acab888ed231f7c4eb90c8540f6bcd24667c657f832df294884b89')).toMatchObject({
      minor: 2,
      kind: { poolType: 'weighted_stableswap' },
      ptonWallet: '0:e05c4a3a7fde01abdd1e1c615354ad0bca119a78f0e15c4822bf524ae8b1c511',
    });
  });

  it('finds a router from its user-friendly form and refuses unknown or unreadable ones', () => {
    const raw = '0:222d5ebbec1807357114b832770b0f0ae563a22523bceb187c610ab62ed84912';
    const friendly = Address.parse(raw).toString({ bounceable: true });
    expect(trustedStonFiRouter(friendly)).toBe(trustedStonFiRouter(raw));
    expect(trustedStonFiRouter(raw)).not.toBeNull();
    expect(trustedStonFiRouter(addr(9).toRawString())).toBeNull();
    expect(trustedStonFiRouter('not an address')).toBeNull();
  });

  it('accepts an API router only as the table describes it', () => {
    const entry = STONFI_ROUTERS[44]!;
    const api: StonFiApiRouter = {
      address: Address.parse(entry.address).toString(),
      major_version: 2,
      minor_version: 2,
      router_type: 'StableSwap',
      pton_master_address: entry.ptonMaster,
      pton_wallet_address: Address.parse(entry.ptonWallet).toString(),
      pton_version: '2.1',
    };
    expect(checkStonFiApiRouter(api)).toEqual({ ok: true, value: entry });
    const cases: [Partial<StonFiApiRouter>, string][] = [
      [{ minor_version: 1 }, 'version'],
      [{ major_version: 1 }, 'version'],
      [{ router_type: 'ConstantProduct' }, 'pool type'],
      [{ pton_master_address: STONFI_ROUTERS[0]!.ptonMaster }, 'pTON master'],
      [{ pton_wallet_address: STONFI_ROUTERS[0]!.ptonWallet }, 'pTON wallet'],
      [{ pton_version: '1.0' }, 'pTON version'],
    ];
    for (const [over, field] of cases) {
      const r = checkStonFiApiRouter({ ...api, ...over });
      expect(r.ok ? null : r.error).toEqual({ kind: 'router_mismatch', address: api.address, field });
    }
    const unknown = checkStonFiApiRouter({ ...api, address: addr(9).toRawString() });
    expect(unknown.ok ? '' : describeStonFiRouterRefusal(unknown.error)).toBe(`STON.fi named a router this app does not know (${addr(9).toRawString()})`);
    const v1 = STONFI_ROUTERS[0]!;
    expect(
      checkStonFiApiRouter({
        address: v1.address,
        major_version: 1,
        minor_version: 0,
        router_type: 'ConstantProduct',
        pton_master_address: v1.ptonMaster,
        pton_wallet_address: v1.ptonWallet,
        pton_version: '1.0',
      }).ok,
    ).toBe(true);
  });
});
