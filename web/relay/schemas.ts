import { z } from '../core/zod';

/*
 * Schemas of the remote answers that the swap providers read, and the one
 * validation entry point whose error names every issue.
 */

type Issue = { path: readonly PropertyKey[]; message: string };

function describeIssue(i: Issue): string {
  const path = i.path.map((p) => String(p)).join('.');
  return `${path}: ${i.message}`;
}

/** The value when it matches; otherwise throws "Invalid <label> response: <path>: <issue>; ...". */
export function safeParseOrThrow<S extends z.ZodType>(schema: S, value: unknown, label: string): z.infer<S> {
  const r = schema.safeParse(value);
  if (r.success) return r.data;
  throw new Error(`Invalid ${label} response: ${r.error.issues.map(describeIssue).join('; ')}`);
}

/** A text of decimal digits only: an amount in base units. */
export const UintStringSchema = z.string().regex(/^[0-9]+$/, 'expected an integer amount');

const TextOrNumber = z.union([z.string(), z.number()]);
const NonEmpty = z.string().min(1);

// ---- 0x (allowance-holder quotes)

export const ZeroXNoLiquiditySchema = z.object({ liquidityAvailable: z.literal(false) });

export const ZeroXFeeSchema = z.object({ amount: UintStringSchema, token: z.string() });

export const ZeroXQuoteSchema = z.object({
  buyAmount: UintStringSchema,
  sellAmount: UintStringSchema,
  minBuyAmount: UintStringSchema.optional(),
  buyToken: z.string().optional(),
  sellToken: z.string().optional(),
  fees: z
    .object({
      integratorFee: ZeroXFeeSchema.nullish(),
      zeroExFee: ZeroXFeeSchema.nullish(),
    })
    .nullish(),
  transaction: z.object({
    to: z.string(),
    data: z.string(),
    value: z.string().optional(),
    gas: z.string().nullish(),
    gasPrice: z.string().nullish(),
  }),
  estimatedPriceImpact: TextOrNumber.nullish(),
  issues: z.object({ allowance: z.object({ spender: z.string() }).nullish() }).nullish(),
});

// ---- Jupiter

export const JupiterQuoteSchema = z.looseObject({
  inAmount: z.string(),
  outAmount: z.string(),
  otherAmountThreshold: z.string().optional(),
  priceImpactPct: TextOrNumber.optional(),
  platformFee: z.object({ amount: z.string(), feeBps: z.number().int().nonnegative() }).nullish(),
  routePlan: z.array(z.looseObject({ swapInfo: z.looseObject({ label: z.string().optional() }).optional() })).optional(),
});

export const JupiterSwapSchema = z.object({ swapTransaction: z.string().min(1) });

// ---- LI.FI

export const LiFiQuoteSchema = z.object({
  estimate: z.object({
    fromAmount: UintStringSchema,
    toAmount: z.string(),
    toAmountMin: z.string().optional(),
    executionDuration: z.number().optional(),
    fromAmountUSD: z.string().optional(),
    toAmountUSD: z.string().optional(),
    gasCosts: z
      .array(
        z.object({
          amount: z.string(),
          token: z.object({ decimals: z.number().optional(), symbol: z.string().optional() }).optional(),
        }),
      )
      .optional(),
    feeCosts: z
      .array(
        z.object({
          amount: z.string(),
          feeSplit: z.object({ integratorFee: UintStringSchema.optional() }).optional(),
        }),
      )
      .optional(),
  }),
  transactionRequest: z
    .object({
      to: z.string().optional(),
      data: z.string().optional(),
      value: z.string().optional(),
      from: z.string().optional(),
      chainId: z.number().optional(),
      gasLimit: z.string().optional(),
      gasPrice: z.string().optional(),
    })
    .optional(),
  tool: z.string().optional(),
  toolDetails: z.object({ name: z.string().optional(), logoURI: z.string().optional() }).optional(),
});

// ---- STON.fi

export const StonFiQuoteSchema = z.looseObject({
  offer_address: NonEmpty,
  ask_address: NonEmpty,
  ask_jetton_wallet: NonEmpty,
  router: z.looseObject({
    address: NonEmpty,
    major_version: z.number().int(),
    minor_version: z.number().int(),
    pton_master_address: NonEmpty,
    pton_wallet_address: NonEmpty,
    pton_version: NonEmpty,
    router_type: NonEmpty,
  }),
  offer_units: UintStringSchema,
  ask_units: UintStringSchema,
  min_ask_units: UintStringSchema,
  price_impact: TextOrNumber.optional(),
});

// ---- SunSwap

export const SunSwapRouterSchema = z.object({
  code: z.number(),
  message: z.string().optional(),
  data: z
    .array(
      z.looseObject({
        amountIn: TextOrNumber,
        amountOut: TextOrNumber,
        impact: TextOrNumber.optional(),
        tokens: z.array(z.string()).optional(),
        symbols: z.array(z.string()).optional(),
        poolVersions: z.array(z.string()).optional(),
        poolFees: z.array(z.string()).optional(),
      }),
    )
    .optional(),
});

// ---- THORChain

export const ThorChainSwapQuoteSchema = z.object({
  routes: z
    .array(
      z.object({
        sellAsset: z.string(),
        buyAsset: z.string(),
        sellAmount: z.string(),
        expectedBuyAmount: z.string().regex(/^[0-9]+(\.[0-9]+)?$/, 'expected a decimal amount'),
        expectedBuyAmountMaxSlippage: z.string().optional(),
        fees: z.array(z.object({ type: z.string(), amount: z.string(), asset: z.string() })).optional(),
        inboundAddress: z.string().optional(),
        targetAddress: z.string(),
        destinationAddress: z.string(),
        memo: z.string(),
        expiration: z.string(),
        estimatedTime: z.object({ total: z.number().optional() }).optional(),
        providers: z.array(z.string()),
        meta: z
          .object({
            approvalAddress: z.string().optional(),
            slippageBps: z.number().optional(),
            totalBps: z.number().optional(),
          })
          .optional(),
      }),
    )
    .optional(),
  providerErrors: z.array(z.object({ provider: z.string().optional(), error: z.string() })).optional(),
});

export const ThorNodeSwapQuoteSchema = z.object({
  inbound_address: z.string().optional(),
  router: z.string().optional(),
  memo: NonEmpty,
  expected_amount_out: UintStringSchema,
  expiry: z.number(),
  fees: z.object({
    asset: z.string(),
    affiliate: UintStringSchema.optional(),
    outbound: UintStringSchema,
    liquidity: UintStringSchema,
    total_bps: z.number().optional(),
  }),
  recommended_min_amount_in: UintStringSchema.optional(),
  inbound_confirmation_seconds: z.number().optional(),
  outbound_delay_seconds: z.number().optional(),
  total_swap_seconds: z.number().optional(),
});

// ---- NEAR Intents (1Click)

const Nullish = <T extends z.ZodType>(s: T) => s.nullable().optional();

export const OneClickQuoteResponseSchema = z.looseObject({
  quoteRequest: z.looseObject({
    dry: z.boolean(),
    swapType: z.string(),
    slippageTolerance: z.number(),
    originAsset: z.string(),
    depositType: z.string(),
    destinationAsset: z.string(),
    amount: UintStringSchema,
    refundTo: z.string(),
    refundType: z.string(),
    recipient: z.string(),
    recipientType: z.string(),
    deadline: z.string(),
    quoteWaitingTimeMs: Nullish(z.number()),
    referral: Nullish(z.string()),
    virtualChainRecipient: Nullish(z.string()),
    virtualChainRefundRecipient: Nullish(z.string()),
    customRecipientMsg: Nullish(z.string()),
    appFees: Nullish(z.array(z.looseObject({ recipient: z.string(), fee: z.number() }))),
  }),
  quote: z.looseObject({
    amountIn: UintStringSchema,
    minAmountIn: UintStringSchema,
    amountOut: UintStringSchema,
    minAmountOut: UintStringSchema,
    amountInFormatted: z.string(),
    amountOutFormatted: z.string(),
    amountInUsd: z.string().optional(),
    amountOutUsd: z.string().optional(),
    depositAddress: z.string().optional(),
    depositMemo: z.string().optional(),
    deadline: z.string().optional(),
    timeWhenInactive: z.string().optional(),
    refundFee: z.string().optional(),
    withdrawFee: z.string().optional(),
    timeEstimate: z.number().optional(),
  }),
  signature: z.string(),
  timestamp: z.string(),
});
