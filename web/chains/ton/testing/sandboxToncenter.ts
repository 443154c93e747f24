import { Address, Cell, TupleBuilder, type TupleItem } from '@ton/core';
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
    return json(404, { error: `no route ${path}` });
  };
  return { fetch: impl as typeof fetch, sent, requests };
}
