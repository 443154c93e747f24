import { errorJson } from './hostBridge';
import { PlatformBiometricAdapter, type BiometricAdapter } from './adapters/biometric';
import { GetUserMediaCameraAdapter, type CameraAdapter } from './adapters/camera';
import { HostClipboardAdapter, type ClipboardAdapter } from './adapters/clipboard';
import { FetchNetworkAdapter, type NetworkAdapter } from './adapters/network';
import { HostNotificationAdapter, type NotificationAdapter } from './adapters/notification';
import { createHostPlatformInfo, type HostPlatformInfo } from './adapters/platformInfo';
import { KeyringSecureKeyAdapter, type SecureKeyAdapter } from './adapters/secureKey';
import { DEFAULT_WALLET_ID, NativeSignerAdapter, type NativeSigner, type WalletIdSource } from './adapters/signer';
import { SQLCipherStorageAdapter, type StorageAdapter, type StorageCredentials } from './adapters/storage';
import { StubPush, StubWebView, type PushAdapter, type WebViewAdapter } from './adapters/stubs';

export interface PlatformContainer {
  storage: StorageAdapter;
  secureKey: SecureKeyAdapter;
  biometric: BiometricAdapter;
  notification: NotificationAdapter;
  push: PushAdapter;
  clipboard: ClipboardAdapter;
  camera: CameraAdapter;
  webview: WebViewAdapter;
  network: NetworkAdapter;
  platformInfo: HostPlatformInfo;
  signer: NativeSigner;
}

let container: PlatformContainer | null = null;
let storageInstance: StorageAdapter | null = null;

export function setContainer(c: PlatformContainer): void {
  if (container) throw new Error('PlatformContainer already set — registration must happen exactly once at bootstrap');
  container = c;
}

export function getContainer(): PlatformContainer {
  if (!container) throw new Error('PlatformContainer not set — call registerMobileAdapters or registerDesktopAdapters at bootstrap');
  return container;
}

export function hasContainer(): boolean {
  return container !== null;
}

/** Forgets the container; only tests start a second page life in one process. */
export function resetContainerForTests(): void {
  container = null;
  storageInstance = null;
}

async function initStorage(storage: StorageAdapter, creds: StorageCredentials): Promise<void> {
  const r = await storage.init(creds);
  if (!r.ok) throw new Error(`Desktop storage init failed: ${errorJson(r.error)}`);
}

/** Builds and registers the desktop adapters; the signer resolves its wallet at every call. */
export async function registerDesktopAdapters(options: { storage?: StorageCredentials; walletId?: WalletIdSource } = {}): Promise<PlatformContainer> {
  const storage = new SQLCipherStorageAdapter();
  storageInstance = storage;
  if (options.storage) await initStorage(storage, options.storage);
  const platformInfo = await createHostPlatformInfo();
  const biometric = new PlatformBiometricAdapter();
  const c: PlatformContainer = {
    storage,
    secureKey: new KeyringSecureKeyAdapter(() => biometric.isAvailable()),
    biometric,
    notification: new HostNotificationAdapter(),
    push: new StubPush(),
    clipboard: new HostClipboardAdapter(),
    camera: new GetUserMediaCameraAdapter(),
    webview: new StubWebView(),
    network: new FetchNetworkAdapter(),
    platformInfo,
    signer: new NativeSignerAdapter(options.walletId ?? DEFAULT_WALLET_ID),
  };
  setContainer(c);
  return c;
}

/** Opens the encrypted database once its credentials are known. */
export async function initDesktopStorage(creds: StorageCredentials): Promise<StorageAdapter> {
  if (!storageInstance) throw new Error('initDesktopStorage called before registerDesktopAdapters — bootstrap order violation');
  await initStorage(storageInstance, creds);
  return storageInstance;
}
