/** The network mode every chain module reads when it picks providers, chain ids and explorers. */
let testnet = false;

export function isTestnetMode(): boolean {
  return testnet;
}

export function setTestnetMode(flag: boolean): void {
  testnet = flag === true;
}

export type NetworkModeName = 'mainnet' | 'testnet';

export function currentNetworkMode(): NetworkModeName {
  return testnet ? 'testnet' : 'mainnet';
}
