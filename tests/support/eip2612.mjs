// EIP-2612's Permit struct as tokens such as USDC define it: the test dApps,
// the fake sponsor and the readers' tests sign and read permits of this shape.
export const PERMIT_FIELDS = [
  { name: 'owner', type: 'address' },
  { name: 'spender', type: 'address' },
  { name: 'value', type: 'uint256' },
  { name: 'nonce', type: 'uint256' },
  { name: 'deadline', type: 'uint256' },
];

/** The `types` member of an EIP-2612 permit (without EIP712Domain). */
export const PERMIT_TYPES = { Permit: PERMIT_FIELDS };
