export declare const PERMIT_FIELDS: Array<{ name: string; type: string }>;
export declare const PERMIT_TYPES: { Permit: Array<{ name: string; type: string }> };
