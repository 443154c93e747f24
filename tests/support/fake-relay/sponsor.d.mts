// Types of the stand-in sponsor's constants (sponsor.mjs).
export const SOLANA_ATTACKER: string;
export const SOLANA_OTHER_MINT: string;
export const TRON_ATTACKER: string;
export const EVM_ATTACKER: string;
