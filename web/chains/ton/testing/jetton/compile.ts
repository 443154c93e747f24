import { readFileSync } from 'node:fs';
import { Cell } from '@ton/core';
import { compileFunc } from '@ton-community/func-js';

/** Compiles the test jetton's minter and wallet from their FunC sources beside this file. */
export async function compileTestJetton(): Promise<{ minter: Cell; wallet: Cell }> {
  const read = (name: string) => readFileSync(new URL(`./${name}`, import.meta.url), 'utf8');
  const sources = { 'common.fc': read('common.fc'), 'minter.fc': read('minter.fc'), 'wallet.fc': read('wallet.fc') };
  const build = async (target: string) => {
    const r = await compileFunc({ targets: [target], sources });
    if (r.status !== 'ok') throw new Error(`${target}: ${r.message}`);
    return Cell.fromBase64(r.codeBoc);
  };
  return { minter: await build('minter.fc'), wallet: await build('wallet.fc') };
}
