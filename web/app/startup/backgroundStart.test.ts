import { describe, expect, it, vi } from 'vitest';
import { createBackgroundStart } from './backgroundStart';

describe('createBackgroundStart', () => {
  it('holds tasks until the first screen is up, then starts them in order, and later ones at once', () => {
    const gate = createBackgroundStart();
    const ran: string[] = [];
    gate.run(() => ran.push('enrolment'));
    gate.run(() => ran.push('warm-up'));
    expect(ran).toEqual([]);
    gate.open();
    expect(ran).toEqual(['enrolment', 'warm-up']);
    gate.run(() => ran.push('registration'));
    gate.open();
    expect(ran).toEqual(['enrolment', 'warm-up', 'registration']);
  });

  it('a task that throws is logged and the ones after it still start', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const gate = createBackgroundStart();
    const ran: string[] = [];
    gate.run(() => {
      throw new Error('module missing');
    });
    gate.run(() => ran.push('after'));
    gate.open();
    expect(ran).toEqual(['after']);
    expect(warn).toHaveBeenCalledWith('[main] a background start failed:', 'module missing');
    warn.mockRestore();
  });
});
