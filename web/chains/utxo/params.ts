import type { Network } from 'bitcoinjs-lib';
import { networks } from 'bitcoinjs-lib';
import type { NetworkMode } from '../chainAdapter';
import type { NetworkIdOfType } from '../registry';

/*
 * What differs between the three Bitcoin-family networks: address encodings,
 * the kind of address the wallet's key is shown as (as the native signer's
 * derivation path implies: BIP-84 native SegWit for bitcoin and litecoin,
 * BIP-44 pay-to-public-key-hash for dogecoin), the dust limit and the least
 * fee rate a node relays.
 */

export type UtxoNetworkId = NetworkIdOfType<'utxo'>;
export type AddressType = 'p2wpkh' | 'p2pkh';

export interface UtxoParams {
  networkId: UtxoNetworkId;
  mode: NetworkMode;
  network: Network;
  addressType: AddressType;
  /** The smallest output the network relays, in base units; change below it goes to the fee. */
  dustLimit: bigint;
  /** The least fee rate, base units per virtual byte. */
  minFeeRate: bigint;
  /** A fee rate above this (base units per virtual byte) is refused as an unusually high fee. */
  maxFeeRate: bigint;
  /** Whether the network has SegWit: without it, a witness output is spendable by anyone. */
  segwit: boolean;
}

const LITECOIN: Network = {
  messagePrefix: '\x19Litecoin Signed Message:\n',
  bech32: 'ltc',
  bip32: { public: 0x019da462, private: 0x019d9cfe },
  pubKeyHash: 0x30,
  scriptHash: 0x32,
  wif: 0xb0,
};

const LITECOIN_TESTNET: Network = {
  messagePrefix: '\x19Litecoin Signed Message:\n',
  bech32: 'tltc',
  bip32: { public: 0x0436f6e1, private: 0x0436ef7d },
  pubKeyHash: 0x6f,
  scriptHash: 0x3a,
  wif: 0xef,
};

// Dogecoin has no SegWit addresses: its bech32 prefix is a placeholder, and the adapter refuses witness outputs there.
const DOGECOIN: Network = {
  messagePrefix: '\x19Dogecoin Signed Message:\n',
  bech32: 'doge-none',
  bip32: { public: 0x02facafd, private: 0x02fac398 },
  pubKeyHash: 0x1e,
  scriptHash: 0x16,
  wif: 0x9e,
};

const DOGECOIN_TESTNET: Network = {
  messagePrefix: '\x19Dogecoin Signed Message:\n',
  bech32: 'tdoge-none',
  bip32: { public: 0x043587cf, private: 0x04358394 },
  pubKeyHash: 0x71,
  scriptHash: 0xc4,
  wif: 0xf1,
};

export function utxoParams(networkId: UtxoNetworkId, mode: NetworkMode): UtxoParams {
  const testnet = mode === 'testnet';
  switch (networkId) {
    case 'bitcoin':
      return {
        networkId,
        mode,
        network: testnet ? networks.testnet : networks.bitcoin,
        addressType: 'p2wpkh',
        dustLimit: 546n,
        minFeeRate: 1n,
        maxFeeRate: 2_000n,
        segwit: true,
      };
    case 'litecoin':
      return {
        networkId,
        mode,
        network: testnet ? LITECOIN_TESTNET : LITECOIN,
        addressType: 'p2wpkh',
        dustLimit: 546n,
        minFeeRate: 1n,
        maxFeeRate: 2_000n,
        segwit: true,
      };
    case 'dogecoin':
      // 0.01 DOGE a kilobyte is the relay minimum, and 0.01 DOGE the dust limit.
      return {
        networkId,
        mode,
        network: testnet ? DOGECOIN_TESTNET : DOGECOIN,
        addressType: 'p2pkh',
        dustLimit: 1_000_000n,
        minFeeRate: 1_000n,
        maxFeeRate: 1_000_000n,
        segwit: false,
      };
  }
}

/*
 * Virtual sizes used for fee estimates. Inputs are counted with a 72-byte
 * signature, the largest a low-S DER signature reaches, so the estimate is
 * never below the signed size.
 */
export const TX_OVERHEAD_VBYTES: Record<AddressType, number> = { p2wpkh: 11, p2pkh: 10 };
export const INPUT_VBYTES: Record<AddressType, number> = { p2wpkh: 68, p2pkh: 148 };

/** The virtual size of an output with a script of this length. */
export function outputVbytes(scriptLength: number): number {
  return 8 + (scriptLength < 0xfd ? 1 : 3) + scriptLength;
}
