import { callCommand, type CommandArgs, type CommandName } from '../core/platform/commands';
import { errorTextForm } from '../core/platform/hostBridge';

/*
 * The browser page's handle on one embedded dApp view: it names the view,
 * opens it with the provider script, places, shows, hides and drives it, and
 * while it is open asks the native core every two seconds to check that the
 * address the bar shows is still the page's own.
 */

export const RECONCILE_INTERVAL_MS = 2_000;

export interface ViewRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

type DappCommand =
  | 'dapp_open_embedded'
  | 'dapp_close_embedded'
  | 'dapp_resize_embedded'
  | 'dapp_set_embedded_visible'
  | 'dapp_reload_embedded'
  | 'dapp_navigate_embedded'
  | 'dapp_back_embedded'
  | 'dapp_forward_embedded'
  | 'dapp_post_message'
  | 'dapp_reconcile';

export interface EmbeddedDAppDeps {
  call<N extends DappCommand & CommandName>(name: N, args: CommandArgs[N]): Promise<unknown>;
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  /** Where "pagehide" is heard; the reconcile timer stops when the page unloads. */
  win?: Pick<Window, 'addEventListener' | 'removeEventListener'>;
}

const defaultDeps = (): EmbeddedDAppDeps => ({
  call: (name, args) => callCommand(name, args),
  now: Date.now,
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  win: typeof window === 'undefined' ? undefined : window,
});

let labelCounter = 0;

/** A fresh view label: "dapp-emb-" + a counter + "-" + the time in milliseconds; never the same twice. */
export function nextDappLabel(now: () => number = Date.now): string {
  labelCounter += 1;
  return `dapp-emb-${labelCounter}-${Math.max(0, Math.floor(now()))}`;
}

/** Rounds a rectangle to the whole logical pixels the native side places views on. */
export function roundRect(r: ViewRect): ViewRect {
  return { x: Math.round(r.x), y: Math.round(r.y), width: Math.max(1, Math.round(r.width)), height: Math.max(1, Math.round(r.height)) };
}

export class EmbeddedDApp {
  readonly label: string;
  #deps: EmbeddedDAppDeps;
  #timer: unknown = null;
  #open = false;
  #onPageHide = () => this.#stopReconcile();

  constructor(deps: Partial<EmbeddedDAppDeps> = {}) {
    this.#deps = { ...defaultDeps(), ...deps };
    this.label = nextDappLabel(this.#deps.now);
  }

  get isOpen(): boolean {
    return this.#open;
  }

  /** Opens the view at `url` with `script` as its start script; a refusal rejects with the native error record. */
  async open(url: string, script: string, rect: ViewRect, allowPhishingHost: string | null = null): Promise<void> {
    await this.#deps.call('dapp_open_embedded', {
      label: this.label,
      url,
      injectedScript: script,
      allowPhishingHost,
      ...roundRect(rect),
    });
    this.#open = true;
    this.#startReconcile();
  }

  async close(): Promise<void> {
    const wasOpen = this.#open;
    this.#open = false;
    this.#stopReconcile();
    if (wasOpen) await this.#deps.call('dapp_close_embedded', { label: this.label });
  }

  resize(rect: ViewRect): Promise<unknown> {
    return this.#deps.call('dapp_resize_embedded', { label: this.label, ...roundRect(rect) });
  }

  setVisible(visible: boolean, rect: ViewRect): Promise<unknown> {
    return this.#deps.call('dapp_set_embedded_visible', { label: this.label, visible, ...roundRect(rect) });
  }

  navigate(url: string, allowPhishingHost: string | null = null): Promise<unknown> {
    return this.#deps.call('dapp_navigate_embedded', { label: this.label, url, allowPhishingHost });
  }

  reload(): Promise<unknown> {
    return this.#deps.call('dapp_reload_embedded', { label: this.label });
  }

  back(): Promise<unknown> {
    return this.#deps.call('dapp_back_embedded', { label: this.label });
  }

  forward(): Promise<unknown> {
    return this.#deps.call('dapp_forward_embedded', { label: this.label });
  }

  /** Hands a host message to the page of `generation`; the native side refuses it for a page that has moved on. */
  post(generation: number, message: unknown): Promise<unknown> {
    return this.#deps.call('dapp_post_message', { label: this.label, generation, messageJson: JSON.stringify(message) });
  }

  #startReconcile(): void {
    this.#stopReconcile();
    this.#timer = this.#deps.setInterval(() => {
      this.#deps.call('dapp_reconcile', { label: this.label }).catch((e: unknown) => {
        console.warn('[EmbeddedDApp] dapp_reconcile failed', errorTextForm(e));
      });
    }, RECONCILE_INTERVAL_MS);
    this.#deps.win?.addEventListener('pagehide', this.#onPageHide);
  }

  #stopReconcile(): void {
    if (this.#timer !== null) this.#deps.clearInterval(this.#timer);
    this.#timer = null;
    this.#deps.win?.removeEventListener('pagehide', this.#onPageHide);
  }
}
