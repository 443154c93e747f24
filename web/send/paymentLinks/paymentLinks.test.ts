import { describe, expect, it } from 'vitest';
import { tokenRegistry } from '../../chains/tokens';
import { HIDDEN_IN_TEXT_WARNING } from '../../safety/visibleText';
import { COIN_WITH_TOKEN, FRACTION_OF_UNIT, namedRecipient, notAPayment, readLinkNumber, unknownChain } from './eip681';
import { MALFORMED_LINK, REPEATED_PARAM, unknownRequiredParam, type PaymentLink } from './paymentLink';
import { planLinkSend } from './planLinkSend';
import { NOT_A_PAYMENT_LINK, readPaymentLink } from './readPaymentLink';
import { TRANSACTION_REQUEST } from './solanaPay';

const read = (text: string, chosen: string | null = null) => readPaymentLink(text, chosen);
const ok = (link: PaymentLink) => ({ ok: true, link });
const no = (problem: string) => ({ ok: false, problem });

const BTC = '175tWpb8K1S7NmH4Zx6rewF9WQrcZv245W';
const SEGWIT = 'bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq';
const TOKEN = '0x89205a3a3b2a69de6dbf7f01ed13b2108b2c43e7';
const PAYEE = '0x8e23ee67d1332ad560396262c48ffbb01f93d052';
const USDC_ETH = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';
const SOL_PAYEE = 'mvines9iiHiQTysrwkJjGf2gb9Ex9jXJX8ns3qwf2kN';
const SOL_REF = '82ZJ7nbGpixjeDCmEhUcmwXYfvurzAgGdtSMuHnUgyny';
const USDC_SOL = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
const TON = 'EQCxE6mUtQJKFnGfaROTKOt1lZbDiiX1kCixRv7Nw2Id_sDs';

describe('BIP-21 links', () => {
  it.each([
    // The standard's own examples.
    [`bitcoin:${BTC}`, ok({ networkId: 'bitcoin', recipient: BTC })],
    [`bitcoin:${BTC}?label=Luke-Jr`, ok({ networkId: 'bitcoin', recipient: BTC, label: 'Luke-Jr' })],
    [`bitcoin:${BTC}?amount=20.3&label=Luke-Jr`, ok({ networkId: 'bitcoin', recipient: BTC, amount: '20.3', label: 'Luke-Jr' })],
    [
      `bitcoin:${BTC}?amount=50&label=Luke-Jr&message=Donation%20for%20project%20xyz`,
      ok({ networkId: 'bitcoin', recipient: BTC, amount: '50', label: 'Luke-Jr', message: 'Donation for project xyz' }),
    ],
    [`bitcoin:${BTC}?somethingyoudontunderstand=50&somethingelseyoudontget=999`, ok({ networkId: 'bitcoin', recipient: BTC })],
    [`bitcoin:${BTC}?req-somethingyoudontunderstand=50&req-somethingelseyoudontget=999`, no(unknownRequiredParam('req-somethingyoudontunderstand'))],
    // Scheme in capitals and a bech32 address in capitals, as QR codes write them.
    [`BITCOIN:${SEGWIT.toUpperCase()}?amount=0.00100000`, ok({ networkId: 'bitcoin', recipient: SEGWIT, amount: '0.001' })],
    ['litecoin:LM2WMpR1Rp6j3Sa59cMXMs1SPzj9eXpGc1?amount=1.5', ok({ networkId: 'litecoin', recipient: 'LM2WMpR1Rp6j3Sa59cMXMs1SPzj9eXpGc1', amount: '1.5' })],
    ['dogecoin:DH5yaieqoZN36fDVciNyRueRGvGLR3mr7L?amount=100', ok({ networkId: 'dogecoin', recipient: 'DH5yaieqoZN36fDVciNyRueRGvGLR3mr7L', amount: '100' })],
    // Malformed.
    [`bitcoin:${BTC}?amount=.5`, ok({ networkId: 'bitcoin', recipient: BTC, amount: '0.5' })],
    [`bitcoin:${BTC}?amount=20.`, ok({ networkId: 'bitcoin', recipient: BTC, amount: '20' })],
    [`bitcoin:${BTC}?amount=.`, no(MALFORMED_LINK)],
    [`bitcoin:${BTC}?amount=`, no(MALFORMED_LINK)],
    [`bitcoin:${BTC}?amount=1.2.3`, no(MALFORMED_LINK)],
    [`bitcoin:${BTC}?amount=1e3`, no(MALFORMED_LINK)],
    [`bitcoin:${BTC}?amount=-1`, no(MALFORMED_LINK)],
    [`bitcoin:${BTC}?amount=1,5`, no(MALFORMED_LINK)],
    [`bitcoin:${BTC}?amount=1&amount=2`, no(REPEATED_PARAM('amount'))],
    [`bitcoin:${BTC}?message=%E0%A4%A`, no(MALFORMED_LINK)],
    [`bitcoin://${BTC}`, no(MALFORMED_LINK)],
    ['bitcoin:?amount=1', no(MALFORMED_LINK)],
  ])('%s', (text, want) => expect(read(text)).toEqual(want));
});

describe('EIP-681 links', () => {
  it.each([
    // The standard's own examples: a coin payment with an exponent, and an ERC-20 transfer.
    [
      'ethereum:0xfb6916095ca1df60bb79Ce92ce3ea74c37c5d359?value=2.014e18',
      ok({ networkId: 'ethereum', recipient: '0xfb6916095ca1df60bb79Ce92ce3ea74c37c5d359', amountRaw: 2_014_000_000_000_000_000n }),
    ],
    [`ethereum:${TOKEN}/transfer?address=${PAYEE}&uint256=1`, ok({ networkId: 'ethereum', recipient: PAYEE, token: TOKEN, amountRaw: 1n })],
    // The chain id picks the network; the fee figures are left to the wallet.
    [`ethereum:pay-${PAYEE}@137?value=1e18&gasLimit=21000&gasPrice=5e10`, ok({ networkId: 'polygon', recipient: PAYEE, amountRaw: 10n ** 18n })],
    [`ethereum:${USDC_ETH}@1/transfer?address=${PAYEE}&uint256=2.5e6`, ok({ networkId: 'ethereum', recipient: PAYEE, token: USDC_ETH, amountRaw: 2_500_000n })],
    [`ethereum:${PAYEE}@5`, no(unknownChain('5'))],
    [`ethereum:${PAYEE}@0x1`, no(MALFORMED_LINK)],
    [`ethereum:${TOKEN}/approve?address=${PAYEE}&uint256=1`, no(notAPayment('approve'))],
    [`ethereum:${TOKEN}/transfer?address=${PAYEE}&uint256=1&value=1`, no(COIN_WITH_TOKEN)],
    [`ethereum:${TOKEN}/transfer?uint256=1`, no(MALFORMED_LINK)],
    [`ethereum:${TOKEN}/transfer?address=${PAYEE}&uint256=1&bytes=0xdead`, no(unknownRequiredParam('bytes'))],
    [`ethereum:${PAYEE}?value=1&data=0x00`, no(unknownRequiredParam('data'))],
    // Over-precise and negative numbers.
    [`ethereum:${PAYEE}?value=1.5`, no(FRACTION_OF_UNIT)],
    [`ethereum:${PAYEE}?value=1.25e1`, no(FRACTION_OF_UNIT)],
    [`ethereum:${PAYEE}?value=-1e18`, no(FRACTION_OF_UNIT)],
    [`ethereum:${PAYEE}?value=lots`, no(MALFORMED_LINK)],
    ['ethereum:alice.eth?value=1e18', no(namedRecipient('alice.eth'))],
    ['ethereum:0x1234?value=1', no(MALFORMED_LINK)],
    [`ethereum:foo-${PAYEE}`, no(MALFORMED_LINK)],
  ])('%s', (text, want) => expect(read(text)).toEqual(want));

  it('is for the EVM network chosen when the link names no chain', () => {
    expect(read(`ethereum:${PAYEE}?value=1`, 'base')).toMatchObject({ link: { networkId: 'base' } });
    expect(read(`ethereum:${PAYEE}?value=1`, 'bitcoin')).toMatchObject({ link: { networkId: 'ethereum' } });
  });

  it.each([
    ['1', 1n],
    ['+5', 5n],
    ['1E3', 1000n],
    ['2.014e18', 2_014_000_000_000_000_000n],
    ['1.50e1', 15n],
    ['0.0', 0n],
    ['1.5', 'fraction'],
    ['-0', 0n],
    ['', null],
    ['.', null],
    ['1e999', null],
    ['0x10', null],
  ] as const)('reads the number %s', (text, want) => expect(readLinkNumber(text)).toBe(want));
});

describe('Solana Pay transfer requests', () => {
  it.each([
    // The standard's own examples.
    [`solana:${SOL_PAYEE}`, ok({ networkId: 'solana', recipient: SOL_PAYEE })],
    [
      `solana:${SOL_PAYEE}?amount=1&label=Michael&message=Thanks%20for%20all%20the%20fish&memo=OrderId12345`,
      ok({ networkId: 'solana', recipient: SOL_PAYEE, amount: '1', label: 'Michael', message: 'Thanks for all the fish', memo: 'OrderId12345' }),
    ],
    [`solana:${SOL_PAYEE}?amount=0.01&spl-token=${USDC_SOL}`, ok({ networkId: 'solana', recipient: SOL_PAYEE, amount: '0.01', token: USDC_SOL })],
    [`solana:${SOL_PAYEE}?reference=${SOL_REF}&reference=${USDC_SOL}`, ok({ networkId: 'solana', recipient: SOL_PAYEE, references: [SOL_REF, USDC_SOL] })],
    // The transaction-request form, plain and percent-encoded.
    ['solana:https://example.com/solana-pay', no(TRANSACTION_REQUEST)],
    ['solana:https%3A%2F%2Fexample.com%2Fsolana-pay%3Forder%3D12345', no(TRANSACTION_REQUEST)],
    // Malformed.
    [`solana:${SOL_PAYEE}?amount=.5`, no(MALFORMED_LINK)],
    [`solana:${SOL_PAYEE}?amount=1e9`, no(MALFORMED_LINK)],
    [`solana:${SOL_PAYEE}?spl-token=notamint`, no(MALFORMED_LINK)],
    [`solana:${SOL_PAYEE}?reference=0OIl`, no(MALFORMED_LINK)],
    [`solana:${SOL_PAYEE}?amount=1&amount=2`, no(REPEATED_PARAM('amount'))],
    ['solana:1111', no(MALFORMED_LINK)],
  ])('%s', (text, want) => expect(read(text)).toEqual(want));
});

describe('TON transfer links', () => {
  it.each([
    [`ton://transfer/${TON}`, ok({ networkId: 'ton', recipient: TON })],
    [`ton://transfer/${TON}?amount=1500000000&text=invoice%20123`, ok({ networkId: 'ton', recipient: TON, amount: '1.5', memo: 'invoice 123' })],
    [`ton://transfer/0:${'ab'.repeat(32)}?amount=1`, ok({ networkId: 'ton', recipient: `0:${'ab'.repeat(32)}`, amount: '0.000000001' })],
    [`ton://transfer/${TON}?amount=1.5`, no(MALFORMED_LINK)],
    [`ton://transfer/${TON}?bin=te6cckEBAQEAAgAAAEysuc0%3D`, no(unknownRequiredParam('bin'))],
    [`ton://transfer/${TON}?init=te6cc`, no(unknownRequiredParam('init'))],
    [`ton://transfer/${TON}?jetton=${TON}&amount=1`, no(unknownRequiredParam('jetton'))],
    [`ton://pay/${TON}`, no(MALFORMED_LINK)],
    ['ton://transfer/short', no(MALFORMED_LINK)],
  ])('%s', (text, want) => expect(read(text)).toEqual(want));
});

describe('other text', () => {
  it.each([
    [`  ${PAYEE} `, ok({ networkId: null, recipient: PAYEE })],
    [`0:${'ab'.repeat(32)}`, ok({ networkId: null, recipient: `0:${'ab'.repeat(32)}` })],
    ['wc:abc@2?relay-protocol=irn', no(NOT_A_PAYMENT_LINK)],
    ['https://example.com/pay', no(NOT_A_PAYMENT_LINK)],
    ['two words', no(NOT_A_PAYMENT_LINK)],
  ])('%s', (text, want) => expect(read(text)).toEqual(want));
});

describe('a link on the send form', () => {
  const token = (id: string) => tokenRegistry.getById(id)!;
  const plan = (text: string, chosen: string) => {
    const r = read(text, token(chosen).networkId);
    if (!r.ok) throw new Error(r.problem);
    return planLinkSend(r.link, token(chosen));
  };

  it('fills the form of the coin or token it asks for, the amount in the token decimals', () => {
    expect(plan(`bitcoin:${SEGWIT}?amount=0.001&label=Shop`, 'btc-bitcoin')).toEqual({
      kind: 'fill',
      to: SEGWIT,
      amount: '0.001',
      memo: null,
      references: [],
      notes: { lines: ['Label: Shop'], warning: null },
    });
    expect(plan(`ethereum:${USDC_ETH}@1/transfer?address=${PAYEE}&uint256=2500000`, 'usdc-ethereum')).toMatchObject({ kind: 'fill', to: PAYEE, amount: '2.5' });
    expect(plan(`ton://transfer/${TON}?amount=10&text=42`, 'ton-ton')).toMatchObject({ kind: 'fill', amount: '0.00000001', memo: '42' });
    expect(plan(PAYEE, 'eth-ethereum')).toMatchObject({ kind: 'fill', to: PAYEE, amount: null });
    expect(plan(`solana:${SOL_PAYEE}?amount=1.5&reference=${SOL_REF}&memo=OrderId12345`, 'sol-solana')).toMatchObject({
      kind: 'fill',
      amount: '1.5',
      memo: 'OrderId12345',
      references: [SOL_REF],
    });
  });

  it('offers the coin or token the link is for when another is chosen', () => {
    expect(plan(`bitcoin:${SEGWIT}?amount=1`, 'eth-ethereum')).toEqual({
      kind: 'switch',
      tokenId: 'btc-bitcoin',
      problem: 'This link is for BTC on Bitcoin, not ETH on Ethereum.',
      offer: 'Send BTC on Bitcoin instead',
    });
    expect(plan(`ethereum:${USDC_ETH}/transfer?address=${PAYEE}&uint256=1`, 'eth-ethereum')).toMatchObject({ kind: 'switch', tokenId: 'usdc-ethereum' });
    expect(plan(`ethereum:${PAYEE}@8453?value=1`, 'eth-ethereum')).toMatchObject({
      kind: 'switch',
      tokenId: 'eth-base',
      problem: 'This link is for ETH on Base, not ETH on Ethereum.',
    });
  });

  it.each([
    // A token the wallet does not offer on that network.
    [`ethereum:${TOKEN}/transfer?address=${PAYEE}&uint256=1`, 'eth-ethereum', `This link asks for a token Qarn Wallet does not offer on Ethereum (${TOKEN}).`],
    // An amount finer than the token's decimals.
    [`bitcoin:${SEGWIT}?amount=0.000000001`, 'btc-bitcoin', 'BTC has 8 decimal places: enter at most 8 digits after the point.'],
    [`solana:${SOL_PAYEE}?amount=0.0000001&spl-token=${USDC_SOL}`, 'usdc-solana', 'USDC has 6 decimal places: enter at most 6 digits after the point.'],
  ])('refuses %s', (text, chosen, problem) => expect(plan(text, chosen)).toEqual({ kind: 'refuse', problem }));

  it('shows the payee words escaped, and warns of hidden characters in them or in the memo', () => {
    const p = plan(`ton://transfer/${TON}?text=ref%E2%80%AE321`, 'ton-ton');
    expect(p).toMatchObject({ kind: 'fill', memo: 'ref\u202e321', notes: { lines: ['Memo: ref\\u202E321'], warning: HIDDEN_IN_TEXT_WARNING } });
    const q = plan(`bitcoin:${SEGWIT}?label=Sh%E2%80%8Bop&message=line%0Atwo`, 'btc-bitcoin');
    expect(q).toMatchObject({ kind: 'fill', notes: { lines: ['Label: Sh\\u200Bop', 'Message: line\\u000Atwo'], warning: HIDDEN_IN_TEXT_WARNING } });
  });
});
