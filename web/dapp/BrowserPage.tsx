import { ArrowLeft, ArrowRight, CloudOff, Lock, RotateCw, ShieldAlert, Star, TriangleAlert } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { toast } from 'sonner';
import { callCommand } from '../core/platform/commands';
import { errorTextForm, listen } from '../core/platform/hostBridge';
import { openUrl } from '../core/platform/plugins';
import { useWalletStore } from '../core/stores/walletStore';
import { Modal } from '../core/ui/Modal';
import { Button } from '../core/ui/Button';
import { useBrowserStore } from './browserStore';
import { useDAppStore } from './dappStore';
import { loadDappPermissions } from './dappPermissions';
import { networkName } from '../chains/registry';
import { liveRouterDeps, useChainNoticeStore, useDappPromptStore } from './dappRuntime';
import { DappPromptDialog } from './DappPromptDialog';
import { EmbeddedDApp, type ViewRect } from './embeddedDApp';
import { buildDesktopProviderScript } from './provider/providerScript';
import { chainHexOf, createDappRouter, type DappRequestEvent, type DappRouter } from './requestRouter';
import {
  addressInput,
  loadFailureText,
  readBlocked,
  readLoadEvent,
  readMessage,
  readMeta,
  readNavigated,
  readOpenExternal,
  readUnjudged,
  type BlockedPage,
  type NavigatedPage,
  type OpenExternalAsk,
} from './dappEvents';
import { isTestnetMode } from '../core/stores/networkMode';
import { useTamperWarningStore } from '../core/session/tamperWarning';

/*
 * The dApp browser: an address bar, the page in an embedded native view laid
 * over this page's content area, and the wallet's answers to what the page
 * asks. The native view sits above the page's own content, so it is hidden
 * whenever this page shows something in its place (a prompt, a blocked page).
 */

let router: DappRouter | null = null;
function dappRouter(): DappRouter {
  router ??= createDappRouter(liveRouterDeps());
  return router;
}

const BAR_TEXT: Record<NavigatedPage['bar'], string> = {
  verified: 'Verified address',
  provisional: 'Loading',
  unverified: 'Address not verified',
};

function rectOf(el: HTMLElement): ViewRect {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

export default function BrowserPage() {
  const [typed, setTyped] = useState('');
  const [verdict, setVerdict] = useState<{ url: string; text: string; blocked: boolean } | null>(null);
  const [nav, setNav] = useState<NavigatedPage | null>(null);
  const [title, setTitle] = useState('');
  const [blocked, setBlocked] = useState<BlockedPage | null>(null);
  const [unjudged, setUnjudged] = useState<string | null>(null);
  const [external, setExternal] = useState<OpenExternalAsk | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [opened, setOpened] = useState(false);
  // The current document's load: null until a document commits, then whether it finished.
  const [loaded, setLoaded] = useState<boolean | null>(null);
  const [loadFailed, setLoadFailed] = useState<{ url: string; text: string } | null>(null);
  const [listAgeDays, setListAgeDays] = useState<number | null>(null);
  const content = useRef<HTMLDivElement>(null);
  const view = useRef<EmbeddedDApp | null>(null);
  const navRef = useRef<NavigatedPage | null>(null);
  const prompting = useDappPromptStore((s) => s.queue.length > 0);
  const switchedTo = useChainNoticeStore((s) => (nav?.origin ? s.notices[nav.origin] : undefined));
  const wcWaiting = useDAppStore((s) => s.pendingProposal !== null || s.pendingRequest !== null);
  const history = useBrowserStore((s) => s.history);
  const bookmarks = useBrowserStore((s) => s.bookmarks);
  const walletId = useWalletStore((s) => s.activeWalletId);

  // The debugger warning before a permit is drawn by the page: the native view must not hide it.
  const warning = useTamperWarningStore((s) => s.pending !== null);
  const covered = prompting || wcWaiting || warning || blocked !== null || unjudged !== null || external !== null || loadFailed !== null;

  // A list older than its refresh period (the built-in list of a build that never refreshed) is said with its age.
  useEffect(() => {
    let live = true;
    callCommand('phishing_status', {}).then(
      (st) => live && setListAgeDays(st.stale && st.ageDays !== null ? st.ageDays : null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  // Events of the views: only those of this page's view are taken.
  useEffect(() => {
    void loadDappPermissions();
    const mine = (label: string) => view.current?.label === label;
    const subs = [
      listen('dapp:navigated', (p) => {
        const n = readNavigated(p);
        if (!n || !mine(n.label)) return;
        navRef.current = n;
        setNav(n);
        // Each document sees the chain its site chose, not the one of the page before it in this view.
        void dappRouter().pushChain(n.label, n.origin, n.generation);
        setUnjudged(null);
        if (n.url) {
          setTyped(n.url);
          useBrowserStore.getState().addVisit(n.url);
        }
      }),
      listen('dapp:load_event', (p) => {
        const e = readLoadEvent(p);
        if (!e || !mine(e.label)) return;
        if (e.phase === 'failed') {
          setLoadFailed({ url: e.url, text: loadFailureText(e.url, e.reason) });
          setLoaded(false);
        } else if (e.phase === 'started') {
          setLoadFailed(null);
          setLoaded(false);
        } else {
          setLoaded(true);
        }
      }),
      listen('dapp:message', (p) => {
        const m = readMessage(p);
        if (!m || !mine(m.label)) return;
        void dappRouter().route(m);
      }),
      listen('dapp:meta', (p) => {
        const m = readMeta(p);
        if (!m || !mine(m.label)) return;
        setTitle(m.title);
        const url = navRef.current?.url;
        if (url && m.title) useBrowserStore.getState().setTitle(url, m.title);
      }),
      listen('dapp:blocked', (p) => {
        const b = readBlocked(p);
        if (b && mine(b.label)) setBlocked(b);
      }),
      listen('dapp:unjudged', (p) => {
        const u = readUnjudged(p);
        if (u && mine(u.label)) setUnjudged(u.url);
      }),
      listen('dapp:open_external', (p) => {
        const o = readOpenExternal(p);
        if (o && mine(o.label)) setExternal(o);
      }),
    ];
    return () => {
      for (const s of subs) void s.then((un) => un()).catch(() => {});
      const v = view.current;
      view.current = null;
      useDappPromptStore.getState().declineAll();
      if (v) {
        dappRouter().forgetView(v.label);
        void v.close().catch(() => {});
      }
    };
  }, []);

  // The view follows the content area, and hides while something covers it.
  useEffect(() => {
    const el = content.current;
    const v = view.current;
    if (!el || !v || !opened) return;
    const place = () => {
      if (!view.current?.isOpen) return;
      void view.current.setVisible(!covered, rectOf(el)).catch(() => {});
    };
    place();
    const ro = new ResizeObserver(place);
    ro.observe(el);
    window.addEventListener('resize', place);
    return () => {
      ro.disconnect();
      window.removeEventListener('resize', place);
    };
  }, [opened, covered]);

  // A wallet switch tells the page which accounts it may see now.
  useEffect(() => {
    const n = navRef.current;
    const v = view.current;
    if (!n || !v) return;
    void dappRouter().pushAccounts(v.label, n.origin, n.generation);
  }, [walletId]);

  const go = useCallback(async (text: string) => {
    const url = addressInput(text);
    setError(null);
    if (!url) {
      setError('Enter an https address, such as https://app.uniswap.org.');
      return;
    }
    setTyped(url);
    try {
      const v = await callCommand('phishing_check', { url });
      setVerdict(
        v.verdict === 'blocked'
          ? { url, text: `On the phishing list (${v.matched})`, blocked: true }
          : v.verdict === 'allowed'
            ? { url, text: 'Not on the phishing list', blocked: false }
            : { url, text: 'Not checked against the phishing list', blocked: false },
      );
    } catch {
      setVerdict(null);
    }
    setBlocked(null);
    setUnjudged(null);
    setLoadFailed(null);
    const el = content.current;
    if (!el) return;
    try {
      if (view.current?.isOpen) {
        await view.current.navigate(url);
      } else {
        const v = new EmbeddedDApp();
        view.current = v;
        await v.open(
          url,
          buildDesktopProviderScript({
            chainId: chainHexOf(dappRouter().networkOf(new URL(url).origin), isTestnetMode()),
            solanaChain: isTestnetMode() ? 'solana:devnet' : 'solana:mainnet',
          }),
          rectOf(el),
        );
        setOpened(true);
      }
    } catch (e) {
      if (view.current && !view.current.isOpen) view.current = null;
      const kind = (e as { kind?: unknown } | null)?.kind;
      if (kind === 'phishing_blocked') {
        const b = e as { host: string; matched: string; source: string };
        setBlocked({ label: '', generation: 0, url, host: b.host, matched: b.matched, source: b.source, stage: 'navigation' });
        return;
      }
      setError(
        kind === 'scheme_not_allowed'
          ? 'Only https addresses open in the browser.'
          : kind === 'phishing_unavailable'
            ? 'Phishing protection is not ready yet, so Qarn does not open sites. Try again in a moment.'
            : `The site could not be opened: ${errorTextForm(e)}`,
      );
    }
  }, []);

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    void go(typed);
  };

  const current = nav?.url ?? null;
  // The lock only for a committed https document that loaded; until then the bar says it is loading.
  const secure = nav?.bar === 'verified' && loaded === true && loadFailed === null && current?.startsWith('https://') === true;
  const barState: NavigatedPage['bar'] = nav?.bar === 'verified' && !secure ? (loadFailed ? 'unverified' : 'provisional') : (nav?.bar ?? 'provisional');
  const bookmarked = current !== null && bookmarks.some((b) => b.url === current);

  return (
    <section className="flex h-full flex-col" data-testid="browser-page">
      <form onSubmit={onSubmit} className="flex items-center gap-2 border-b border-border bg-surface px-4 py-3">
        <Button variant="ghost" size="sm" title="Back" label="Back" disabled={!opened} onPress={() => void view.current?.back().catch(() => {})}>
          <ArrowLeft size={18} aria-hidden />
        </Button>
        <Button variant="ghost" size="sm" title="Forward" label="Forward" disabled={!opened} onPress={() => void view.current?.forward().catch(() => {})}>
          <ArrowRight size={18} aria-hidden />
        </Button>
        <Button variant="ghost" size="sm" title="Reload" label="Reload" disabled={!opened} onPress={() => void view.current?.reload().catch(() => {})}>
          <RotateCw size={18} aria-hidden />
        </Button>
        <div className="flex min-w-0 flex-1 items-center gap-2 rounded-xl border border-border bg-background px-3">
          {nav ? (
            <span
              data-testid="browser-bar-state"
              data-bar={barState}
              title={loadFailed ? 'The page did not load' : BAR_TEXT[barState]}
              className={barState === 'verified' ? 'text-success' : barState === 'provisional' ? 'text-warning' : 'text-error'}
            >
              {barState === 'verified' ? <Lock size={16} aria-label={BAR_TEXT.verified} /> : <TriangleAlert size={16} aria-label={BAR_TEXT[barState]} />}
            </span>
          ) : null}
          <input
            data-testid="browser-address"
            aria-label="Address"
            className="h-10 min-w-0 flex-1 bg-transparent text-[15px] text-text outline-none"
            placeholder="https://"
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            spellCheck={false}
            autoComplete="off"
          />
        </div>
        <Button type="submit" size="sm">
          Go
        </Button>
        <Button
          variant="ghost"
          size="sm"
          title={bookmarked ? 'Remove bookmark' : 'Bookmark'}
          label={bookmarked ? 'Remove bookmark' : 'Bookmark'}
          disabled={current === null}
          onPress={() => current && useBrowserStore.getState().toggleBookmark(current, title)}
        >
          <Star size={18} className={bookmarked ? 'fill-current' : ''} />
        </Button>
      </form>
      <div className="flex items-center gap-3 px-4 py-1 text-[12px] leading-[16px] text-text-secondary" data-testid="browser-status">
        {nav ? <span>{nav.bar === 'unverified' ? BAR_TEXT.unverified : (nav.origin ?? '')}</span> : null}
        {title ? <span className="truncate">{title}</span> : null}
        {verdict ? (
          <span data-testid="browser-verdict" className={verdict.blocked ? 'text-error' : ''}>
            {verdict.text}
          </span>
        ) : null}
        {listAgeDays !== null ? (
          <span data-testid="browser-list-age" className="text-warning">
            The phishing list in use is {listAgeDays === 1 ? '1 day' : `${listAgeDays} days`} old.
          </span>
        ) : null}
        {nav && nav.phishing.bypass !== 'none' ? <span className="text-warning">Opened despite the phishing list</span> : null}
        {switchedTo ? (
          <span data-testid="browser-chain-notice" className="text-warning">
            The site switched to {networkName(switchedTo)}.{' '}
            <button type="button" className="underline" onClick={() => nav?.origin && useChainNoticeStore.getState().dismiss(nav.origin)}>
              OK
            </button>
          </span>
        ) : null}
      </div>
      {error ? (
        <p role="alert" className="px-4 py-2 text-[14px] text-error">
          {error}
        </p>
      ) : null}
      <div ref={content} className="relative min-h-0 flex-1" data-testid="browser-content">
        {blocked ? (
          <div data-testid="dapp-blocked-page" className="mx-auto flex max-w-[36rem] flex-col gap-4 px-8 py-12">
            <ShieldAlert size={40} className="text-error" />
            <h1 className="text-[24px] leading-[30px] font-bold text-text">This site is blocked</h1>
            <p className="text-[15px] leading-[20px] text-text-secondary">
              Qarn stopped <span className="break-all font-semibold text-text">{blocked.url}</span> because {blocked.host} is on the phishing list (
              {blocked.source}, matched {blocked.matched}). Sites like this try to steal recovery phrases and funds.
            </p>
            <div className="flex gap-3">
              <Button
                variant="secondary"
                onPress={() => {
                  setBlocked(null);
                  if (blocked.stage !== 'navigation') void view.current?.back().catch(() => {});
                }}
              >
                Go back
              </Button>
            </div>
          </div>
        ) : loadFailed !== null ? (
          <div data-testid="browser-load-failed" role="alert" className="mx-auto flex max-w-[36rem] flex-col gap-4 px-8 py-12">
            <CloudOff size={40} className="text-text-secondary" aria-hidden />
            <h1 className="text-[24px] leading-[30px] font-bold text-text">This page did not load</h1>
            <p className="text-[15px] leading-[20px] text-text-secondary" data-testid="browser-load-failed-text">
              {loadFailed.text}
            </p>
            <div className="flex gap-3">
              <Button onPress={() => void go(loadFailed.url)}>Try again</Button>
            </div>
          </div>
        ) : unjudged !== null ? (
          <div data-testid="dapp-unjudged-page" className="mx-auto flex max-w-[36rem] flex-col gap-4 px-8 py-12">
            <h1 className="text-[24px] leading-[30px] font-bold text-text">Qarn could not check this site</h1>
            <p className="text-[15px] leading-[20px] text-text-secondary">{unjudged} could not be checked against the phishing list, so it was not opened.</p>
            <Button variant="secondary" onPress={() => setUnjudged(null)}>
              Close
            </Button>
          </div>
        ) : !opened ? (
          <div className="mx-auto flex max-w-[36rem] flex-col gap-4 px-8 py-10">
            <h1 className="text-[24px] leading-[30px] font-bold text-text">Browser</h1>
            <p className="text-[15px] leading-[20px] text-text-secondary">
              Open a dApp by its https address. Qarn checks every address against the phishing list.
            </p>
            {[...bookmarks, ...history.filter((h) => !bookmarks.some((b) => b.url === h.url))].slice(0, 12).map((e) => (
              <button key={e.url} type="button" className="truncate text-left text-[14px] text-primary-text hover:underline" onClick={() => void go(e.url)}>
                {e.title || e.url}
              </button>
            ))}
          </div>
        ) : null}
      </div>
      <DappPromptDialog />
      <Modal
        open={external !== null}
        onOpenChange={(o) => !o && setExternal(null)}
        title={external?.blocked ? 'Link blocked' : 'Open in your browser?'}
        description={external?.url}
      >
        {external?.blocked ? (
          <p className="text-[15px] leading-[20px] text-text-secondary">
            {external.origin ?? 'The page'} asked to open a site on the phishing list. Qarn did not open it.
          </p>
        ) : (
          <div className="flex gap-3">
            <Button variant="secondary" className="flex-1" onPress={() => setExternal(null)}>
              Cancel
            </Button>
            <Button
              className="flex-1"
              onPress={() => {
                const url = external?.url;
                setExternal(null);
                if (url) openUrl(url).catch((e: unknown) => toast.error(`Could not open the link: ${errorTextForm(e)}`));
              }}
            >
              Open
            </Button>
          </div>
        )}
      </Modal>
    </section>
  );
}

export type { DappRequestEvent };
