import type { ChainAdapter } from '../chainAdapter';
import type { SupportedNetwork } from '../chainAdapterFactory';
import { EvmAdapter } from './adapter';

/* The EVM family's chunk: loaded on first use of any of the seven EVM networks. */

export function createAdapter(networkId: SupportedNetwork): ChainAdapter {
  return new EvmAdapter(networkId);
}

export {
  EvmAdapter,
  rpcLookup,
  bufferGas,
  chooseGasLimit,
  INVALID_SWAP_TARGET,
  SWAP_WOULD_FAIL,
  type EvmRawTransaction,
  type RawCall,
  type ApproveCall,
} from './adapter';
export { calldataBytes, keccak256, isEvmAddress, ZERO_ADDRESS } from './encoding';
export { classifyEvmAnswer } from './classify';
