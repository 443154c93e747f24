import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { SCHEME_BY_NETWORK } from '../core/platform/adapters/signer';
import { getAllNetworks, UTXO_NETWORK_IDS } from './registry';

/*
 * The page's registry and the native signer's compiled-in table name the same
 * networks. The signer's table is read as text, so a row added on one side
 * only fails here until the other side has it too, or the difference is
 * named below with its reason.
 */

const SOURCE = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src', 'security', 'signer_networks.cpp'), 'utf8');
const HEADER = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src', 'security', 'signer_networks.hpp'), 'utf8');

/** Networks the signer derives keys for that the page does not list. */
const NATIVE_ONLY: Record<string, string> = { linea: 'an EVM row of the signer that the page does not list' };
/** Networks the page lists that have no key of their own in the signer. */
const PAGE_ONLY: Record<string, string> = { spark: 'the hidden Lightning entry, served by the bitcoin adapter' };

interface NativeRow {
  id: string;
  path: string;
  scheme: string;
}

function one(re: RegExp, text: string, what: string): string {
  const m = re.exec(text);
  if (!m?.[1]) throw new Error(`signer table: ${what} not found`);
  return m[1];
}

function stringList(name: string): string[] {
  const body = one(new RegExp(`\\b${name}\\s*=\\s*\\{([^}]*)\\}`), SOURCE, name);
  return [...body.matchAll(/"([^"]+)"/g)].map((m) => m[1] as string);
}

function nativeTable(): { rows: NativeRow[]; cardano: string; cardanoPath: string } {
  // The wire text of each scheme, from scheme_text's switch.
  const wire = new Map([...SOURCE.matchAll(/case SignatureScheme::(\w+):\s*return "([^"]+)";/g)].map((m) => [m[1] as string, m[2] as string]));
  // The short names the table rows use for schemes and shared paths.
  const alias = new Map([...SOURCE.matchAll(/constexpr auto (\w+) = SignatureScheme::(\w+);/g)].map((m) => [m[1] as string, wire.get(m[2] as string)]));
  const pathAlias = new Map([...SOURCE.matchAll(/constexpr std::string_view (\w+) = "([^"]+)";/g)].map((m) => [m[1] as string, m[2] as string]));
  const table = one(/NetworkSpec, \d+> NETWORKS = \{\{([\s\S]*?)\}\};/, SOURCE, 'NETWORKS');
  const rows = [...table.matchAll(/\{"([a-z0-9]+)",\s*("[^"]*"|\w+),\s*(\w+),\s*(\w+)\}/g)].map((m) => {
    const pathText = m[2] as string;
    const path = pathText.startsWith('"') ? pathText.slice(1, -1) : pathAlias.get(pathText);
    const scheme = alias.get(m[3] as string);
    if (path === undefined || scheme === undefined) throw new Error(`signer table: row ${m[1]} not understood`);
    return { id: m[1] as string, path: path.replace('{account}', '0'), scheme };
  });
  const declared = Number(one(/NetworkSpec, (\d+)> NETWORKS/, SOURCE, 'row count'));
  if (rows.length !== declared) throw new Error(`signer table: read ${rows.length} of ${declared} rows`);
  const cardano = one(/CARDANO = "([^"]+)"/, HEADER, 'CARDANO');
  const cardanoPath = one(/cardano_payment_path\(std::uint32_t account\)\s*\{\s*return fmt::format\("([^"]+)"/, SOURCE, 'cardano path').replaceAll('{}', '0');
  return { rows, cardano, cardanoPath };
}

describe('page registry beside the native signer table', () => {
  const { rows, cardano, cardanoPath } = nativeTable();
  const nativeIds = [...rows.map((r) => r.id), cardano];
  const pageIds = getAllNetworks().map((n) => n.id);

  it('lists the same networks, but for the named differences', () => {
    expect(nativeIds.filter((id) => !pageIds.includes(id)).sort()).toEqual(Object.keys(NATIVE_ONLY).sort());
    expect(pageIds.filter((id) => !nativeIds.includes(id)).sort()).toEqual(Object.keys(PAGE_ONLY).sort());
  });

  it("gives each network the signer's signature scheme", () => {
    expect(Object.keys(SCHEME_BY_NETWORK).sort()).toEqual([...nativeIds].sort());
    for (const row of rows) expect(SCHEME_BY_NETWORK[row.id], row.id).toBe(row.scheme);
  });

  it("states the signer's account-0 path wherever the registry names one", () => {
    const paths = new Map([...rows.map((r) => [r.id, r.path] as const), [cardano, cardanoPath]]);
    const stated = getAllNetworks().filter((n) => n.derivationPath !== undefined);
    expect(stated.length).toBeGreaterThan(0);
    for (const n of stated) expect(n.derivationPath, n.id).toBe(paths.get(n.id));
  });

  it('agrees on which networks are EVM and which spend unspent outputs', () => {
    const pageEvm = getAllNetworks()
      .filter((n) => n.type === 'evm')
      .map((n) => n.id);
    expect(stringList('EVM_NETWORKS').sort()).toEqual([...pageEvm, ...Object.keys(NATIVE_ONLY)].sort());
    expect(stringList('UTXO_NETWORKS')).toEqual([...UTXO_NETWORK_IDS]);
  });
});
