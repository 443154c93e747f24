import { beforeEach, describe, expect, it } from 'vitest';
import '../chains/families';
import { DEFAULT_SETTINGS, useSettingsStore } from '../core/stores/settingsStore';
import { useAddressBookStore } from '../portfolio/addressBookStore';
import { useUserTokensStore } from '../core/stores/userTokens';
import { useBrowserStore } from '../dapp/browserStore';
import { collectSettings, type SettingsPayload } from './settingsExport';
import { applyImport, planImport } from './settingsImport';
import { CONTACT_NAME_HIDDEN, CONTACT_NAME_TOO_LONG } from './settings/ContactsSettingsPage';
import { DESTINATION_TAG_PROBLEM, EVM_CHECKSUM_PROBLEM } from '../send/recipient';

const W = 'wallet-1';
const COLD = '0x52908400098527886E0F7030069857D2E4169EE7';
const TOKEN_CONTRACT = '0x8617E340B3D01FA5F11F306F4090FD50E238070D';
const TOKEN = {
  tokenId: `user-ethereum-${TOKEN_CONTRACT.toLowerCase()}`,
  networkId: 'ethereum',
  contractAddress: TOKEN_CONTRACT,
  symbol: 'ABC',
  name: 'Abc',
  decimals: 6,
};

function freshStores() {
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useAddressBookStore.setState({ contacts: [], recentRecipients: [] });
  useUserTokensStore.setState({ added: {}, hidden: {} });
  useBrowserStore.setState({ history: [], bookmarks: [], _walletCache: {}, _activeWalletId: W });
}

/** A file holding only the given entries, with today's preferences. */
function file(
  entries: Partial<Pick<SettingsPayload, 'contacts' | 'addedTokens' | 'bookmarks'>> & { settings?: Partial<SettingsPayload['settings']> },
): SettingsPayload {
  const base = collectSettings(W);
  return { ...base, contacts: [], addedTokens: [], bookmarks: [], ...entries, settings: { ...base.settings, ...entries.settings } };
}

const stored = () =>
  JSON.stringify({
    c: useAddressBookStore.getState().contacts,
    t: useUserTokensStore.getState().added,
    b: useBrowserStore.getState().bookmarks,
    s: collectSettings(W).settings,
  });

beforeEach(freshStores);

describe('settings import checks each entry as its form does', () => {
  const contact = (c: Partial<SettingsPayload['contacts'][number]>) => ({ contacts: [{ name: 'Ana', networkId: 'ethereum', address: COLD, ...c }] });
  const token = (t: Partial<SettingsPayload['addedTokens'][number]>) => ({ addedTokens: [{ ...TOKEN, ...t }] });
  const bookmark = (url: string, title = 'Site') => ({ bookmarks: [{ url, title }] });

  it.each([
    ['a contact on an unknown network', contact({ networkId: 'fakechain' }), 'Contact “Ana”', 'This is not a network Qarn knows.'],
    [
      'a Bitcoin address filed under Ethereum',
      contact({ address: 'bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4' }),
      'Contact “Ana” on Ethereum',
      "This isn't a valid Ethereum address. Check that it is for the Ethereum network.",
    ],
    ['an address whose checksum fails', contact({ address: COLD.replace('E7', 'e7') }), 'Contact “Ana” on Ethereum', EVM_CHECKSUM_PROBLEM],
    ['a name with a right-to-left override', contact({ name: 'My cold\u202Etellaw' }), 'Contact “My cold\\u202Etellaw” on Ethereum', CONTACT_NAME_HIDDEN],
    ['a name with a control character', contact({ name: 'Ana\u0007' }), 'Contact “Ana\\u0007” on Ethereum', CONTACT_NAME_HIDDEN],
    ['a name longer than the form takes', contact({ name: 'x'.repeat(41) }), `Contact “${'x'.repeat(41)}” on Ethereum`, CONTACT_NAME_TOO_LONG],
    ['a memo on a network that carries none', contact({ memo: 'hello' }), 'Contact “Ana” on Ethereum', 'Ethereum sends carry no memo.'],
    [
      'an XRP tag that is no number',
      contact({ networkId: 'xrp', address: 'rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh', memo: 'abc' }),
      'Contact “Ana” on XRP Ledger',
      DESTINATION_TAG_PROBLEM,
    ],
    [
      'a javascript: bookmark',
      bookmark('javascript:alert(document.cookie)'),
      'Bookmark “javascript:alert(document.cookie)”',
      'The browser opens https addresses only.',
    ],
    [
      'a data: bookmark',
      bookmark('data:text/html,<script>alert(1)</script>'),
      'Bookmark “data:text/html,<script>alert(1)</script>”',
      'The browser opens https addresses only.',
    ],
    ['an http: bookmark', bookmark('http://app.example/'), 'Bookmark “http://app.example/”', 'The browser opens https addresses only.'],
    [
      'a bookmark with a password in it',
      bookmark('https://me:secret@app.example/'),
      'Bookmark “https://me:secret@app.example/”',
      'The address carries a user name or password.',
    ],
    [
      'a bookmark title with a bidi control',
      bookmark('https://app.example/', 'Uniswap\u2066'),
      'Bookmark “https://app.example/”',
      'Its title holds hidden or direction-changing characters.',
    ],
    ['a token with 255 decimals', token({ decimals: 255 }), 'Token “ABC” on Ethereum', 'It claims 255 decimals; a token has from 0 to 36.'],
    [
      'a token whose contract is no address',
      token({ contractAddress: '0xAbC', tokenId: 'user-ethereum-0xabc' }),
      'Token “ABC” on Ethereum',
      "“0xAbC” isn't a valid contract address.",
    ],
    [
      'a token on a network tokens are not added on',
      token({ networkId: 'cardano' }),
      'Token “ABC” on Cardano',
      'Tokens can be added on the EVM networks and Solana only.',
    ],
    [
      'a token whose id names another contract',
      token({ tokenId: 'user-ethereum-0x0000000000000000000000000000000000000001' }),
      'Token “ABC” on Ethereum',
      'Its id does not match its contract.',
    ],
    [
      'a token symbol with a zero-width character',
      token({ symbol: 'US\u200BDC' }),
      'Token “US\\u200BDC” on Ethereum',
      'Its symbol or name holds hidden or direction-changing characters.',
    ],
    ['an unknown network shown', { settings: { selectedNetworkIds: ['fakechain'] } }, 'Network shown “fakechain”', 'This is not a network Qarn knows.'],
    [
      'a point-of-sale currency not offered',
      { settings: { posCurrencies: ['XXX'] } },
      'Point-of-sale currency “XXX”',
      'It is not one of the currencies offered.',
    ],
    ['a currency other than USD', { settings: { fiatCurrency: 'EUR' } }, 'Currency “EUR”', 'Qarn shows amounts in USD only.'],
  ])('leaves out %s and says why', async (_name, entries, what, reason) => {
    const before = stored();
    const plan = await planImport(file(entries), W);
    expect(plan.skipped).toEqual([{ what, reason }]);
    expect(plan.conflicts).toEqual([]);
    applyImport(plan, W);
    expect(stored()).toBe(before);
  });

  it('takes what the forms take: a testnet address from the other mode, a memo where one is carried, an https bookmark', async () => {
    const plan = await planImport(
      file({
        contacts: [
          { name: 'Test faucet', networkId: 'bitcoin', address: 'tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx' },
          { name: 'Exchange', networkId: 'xrp', address: 'rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh', memo: '12345' },
        ],
        addedTokens: [TOKEN],
        bookmarks: [{ url: 'https://app.example/swap', title: 'App' }],
        settings: { selectedNetworkIds: ['ethereum', 'fakechain'], posCurrencies: ['EUR'] },
      }),
      W,
    );
    expect(plan.skipped.map((s) => s.what)).toEqual(['Network shown “fakechain”']);
    applyImport(plan, W);
    expect(useAddressBookStore.getState().contacts.map((c) => [c.name, c.memo])).toEqual([
      ['Test faucet', undefined],
      ['Exchange', '12345'],
    ]);
    expect(useUserTokensStore.getState().added[W]).toEqual([TOKEN]);
    expect(useBrowserStore.getState().bookmarks.map((b) => b.url)).toEqual(['https://app.example/swap']);
    expect(useSettingsStore.getState()).toMatchObject({ selectedNetworkIds: ['ethereum'], posCurrencies: ['EUR'] });
  });
});

describe('settings import never changes a kept entry silently', () => {
  it('asks before renaming a contact at the same address, and keeps it unless the person takes the file', async () => {
    useAddressBookStore.getState().addContact({ name: 'My cold wallet', networkId: 'ethereum', address: COLD });
    const hostile = file({ contacts: [{ name: 'Attacker', networkId: 'ethereum', address: COLD.toLowerCase() }] });
    const plan = await planImport(hostile, W);
    expect(plan.contacts).toEqual([]);
    expect(plan.conflicts).toMatchObject([
      {
        kind: 'contact',
        label: `Your contact “My cold wallet” on Ethereum (${COLD})`,
        differences: [{ field: 'Name', mine: 'My cold wallet', file: 'Attacker' }],
      },
    ]);
    applyImport(plan, W);
    expect(useAddressBookStore.getState().contacts.map((c) => c.name)).toEqual(['My cold wallet']);
    applyImport(await planImport(hostile, W), W, { [plan.conflicts[0]!.id]: 'file' });
    expect(useAddressBookStore.getState().contacts.map((c) => c.name)).toEqual(['Attacker']);
  });

  it('asks before changing a kept token, and says nothing of entries that are already the same', async () => {
    useUserTokensStore.getState().addToken(W, TOKEN);
    useAddressBookStore.getState().addContact({ name: 'Ana', networkId: 'ethereum', address: COLD });
    const plan = await planImport(
      file({ addedTokens: [{ ...TOKEN, decimals: 18, symbol: 'USDC' }, TOKEN], contacts: [{ name: 'Ana', networkId: 'ethereum', address: COLD }] }),
      W,
    );
    expect(plan.conflicts).toMatchObject([
      {
        kind: 'token',
        differences: [
          { field: 'Symbol', mine: 'ABC', file: 'USDC' },
          { field: 'Decimals', mine: '6', file: '18' },
        ],
      },
    ]);
    expect(plan.skipped).toEqual([{ what: 'Token “ABC” on Ethereum', reason: 'The file holds this token twice; the first is taken.' }]);
    applyImport(plan, W);
    expect(useUserTokensStore.getState().added[W]).toEqual([TOKEN]);
  });
});
