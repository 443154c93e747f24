import { Address, Cell, TupleBuilder, type Transaction, type TupleItem } from '@ton/core';
import type { Blockchain, SendMessageResult } from '@ton/sandbox';
import type { Endpoint } from '../../registry';
import { z } from '../../../core/zod';

/*
 * A stand-in for toncenter's v3 API answered from an emulated chain: the
 * adapter's requests read and change the sandbox's accounts exactly as they
 * would a real node's.
 */

export const SANDBOX_ENDPOINT: Endpoint = { id: 'toncenter-sandbox', kind: 'toncenter', url: 'https://toncenter.test/api/v3' };

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

function stackIn(items: Array<{ type: string; value: string }>): TupleItem[] {
  const t = new TupleBuilder();
  for (const i of items) {
    if (i.type === 'num') t.writeNumber(BigInt(i.value));
    else if (i.type === 'slice') t.writeSlice(Cell.fromBase64(i.value));
    else t.writeCell(Cell.fromBase64(i.value));
  }
  return t.build();
}

function stackOut(items: TupleItem[]): Array<{ type: string; value: string }> {
  return items.map((i) => {
    if (i.type === 'int') return { type: 'num', value: `0x${i.value.toString(16)}` };
    if (i.type === 'cell' || i.type === 'slice' || i.type === 'builder')
      return { type: i.type === 'cell' ? 'cell' : 'slice', value: i.cell.toBoc().toString('base64') };
    return { type: 'null', value: '' };
  });
}

/** A transaction as toncenter's v3 index writes it: the fields the adapter reads. */
function indexedTransaction(t: Transaction): Record<string, unknown> {
  const d = t.description;
  const generic = d.type === 'generic' ? d : null;
  const compute = generic?.computePhase;
  const action = generic?.actionPhase;
  const raw = (a: unknown) => (a instanceof Address ? a.toRawString().toUpperCase() : null);
  return {
    hash: t.hash().toString('base64'),
    lt: t.lt.toString(),
    now: t.now,
    total_fees: t.totalFees.coins.toString(),
    in_msg: t.inMessage ? { source: raw(t.inMessage.info.src), destination: raw(t.inMessage.info.dest), value: null } : null,
    out_msgs: [...t.outMessages.values()].map((m) => ({
      source: raw(m.info.src),
      destination: raw(m.info.dest),
      value: m.info.type === 'internal' ? m.info.value.coins.toString() : null,
    })),
    description: {
      aborted: generic?.aborted ?? false,
      compute_ph: compute?.type === 'vm' ? { skipped: false, success: compute.success, exit_code: compute.exitCode } : { skipped: true },
      ...(action
        ? {
            action: {
              success: action.success,
              result_code: action.resultCode,
              tot_actions: action.totalActions,
              skipped_actions: action.skippedActions,
              msgs_created: action.messagesCreated,
            },
          }
        : {}),
    },
  };
}

export interface SandboxToncenter {
  fetch: typeof fetch;
  sent: SendMessageResult[];
  requests: string[];
}

/** The wallet's request bodies are JSON objects. */
const RequestBody = z.looseObject({});

export function sandboxToncenter(bc: Blockchain): SandboxToncenter {
  const sent: SendMessageResult[] = [];
  const requests: string[] = [];
  const impl = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = new URL(String(input));
    const path = url.pathname.replace(/^\/api\/v3/, '');
    requests.push(`${init?.method ?? 'GET'} ${path}`);
    const body = typeof init?.body === 'string' ? RequestBody.parse(JSON.parse(init.body)) : {};
    if (path === '/walletInformation' || path === '/addressInformation') {
      const c = await bc.getContract(Address.parse(url.searchParams.get('address') ?? ''));
      const type = c.accountState?.type;
      const status = type === 'active' ? 'active' : type === 'frozen' ? 'frozen' : type === 'uninit' ? 'uninit' : 'nonexist';
      if (path === '/addressInformation') return json(200, { balance: c.balance.toString(), status });
      if (status !== 'active') return json(409, { error: 'not a wallet' });
      let seqno: number;
      try {
        seqno = (await c.get('seqno')).stackReader.readNumber();
      } catch {
        return json(409, { error: 'not a wallet' });
      }
      return json(200, { balance: c.balance.toString(), status, seqno, wallet_type: 'wallet v4 r2' });
    }
    if (path === '/runGetMethod') {
      const address = Address.parse(String(body.address));
      const c = await bc.getContract(address);
      if (c.accountState?.type !== 'active') return json(200, { gas_used: 0, exit_code: -13, stack: [] });
      try {
        const r = await c.get(String(body.method), stackIn((body.stack ?? []) as Array<{ type: string; value: string }>));
        return json(200, { gas_used: Number(r.gasUsed), exit_code: r.exitCode, stack: stackOut(r.stack) });
      } catch (e) {
        const code = (e as { exitCode?: number }).exitCode ?? 11;
        return json(200, { gas_used: 0, exit_code: code, stack: [] });
      }
    }
    if (path === '/message') {
      const cell = Cell.fromBase64(String(body.boc));
      try {
        sent.push(await bc.sendMessage(cell));
      } catch (e) {
        return json(500, { error: `cannot apply external message to current state: ${String((e as Error).message)}` });
      }
      return json(200, { message_hash: cell.hash().toString('base64'), message_hash_norm: cell.hash().toString('base64') });
    }
    if (path === '/transactionsByMessage') {
      // The transaction a sent message caused, found by the hash of the message as the chain recorded it.
      const hash = url.searchParams.get('msg_hash') ?? '';
      const found = sent.flatMap((r) => r.transactions).filter((t) => t.raw.refs[0]?.refs[0]?.hash().toString('base64') === hash);
      return json(200, { transactions: found.map(indexedTransaction) });
    }
    return json(404, { error: `no route ${path}` });
  };
  return { fetch: impl as typeof fetch, sent, requests };
}
