import { Err, type Result } from '../../errors/result';

/** Push registration does not exist on the desktop. */
export interface PushAdapter {
  registerToken(): Promise<Result<never, { kind: 'unsupported' }>>;
  unregister(): Promise<Result<never, { kind: 'unsupported' }>>;
}

export class StubPush implements PushAdapter {
  async registerToken() {
    return Err({ kind: 'unsupported' as const });
  }
  async unregister() {
    return Err({ kind: 'unsupported' as const });
  }
}

/** The in-app web view of other platforms; the desktop uses the dApp browser instead. */
export interface WebViewAdapter {
  open(url: string, options?: Record<string, unknown>): Promise<Result<never, { kind: 'load_failed'; url: string }>>;
}

export class StubWebView implements WebViewAdapter {
  async open(url: string) {
    return Err({ kind: 'load_failed' as const, url });
  }
}
