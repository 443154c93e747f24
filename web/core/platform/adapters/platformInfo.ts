import { loadAppPlugin, loadOsPlugin, type AppPlugin, type OsPlugin } from '../plugins';

export type PlatformKind = 'macos' | 'windows' | 'linux' | 'ios' | 'android';

export interface HostPlatformInfo {
  kind: PlatformKind;
  family: 'desktop';
  appVersion: string;
  osVersion: string;
}

export function platformKindOf(name: string): PlatformKind {
  switch (name.toLowerCase()) {
    case 'macos':
    case 'darwin':
      return 'macos';
    case 'windows':
    case 'win32':
      return 'windows';
    case 'ios':
      return 'ios';
    case 'android':
      return 'android';
    default:
      return 'linux';
  }
}

async function tryLoad<T>(load: () => Promise<T>): Promise<T | null> {
  try {
    return await load();
  } catch {
    return null;
  }
}

/** Operating-system and application facts; every value that cannot be read keeps its default. */
export async function createHostPlatformInfo(
  loadOs: () => Promise<OsPlugin> = loadOsPlugin,
  loadApp: () => Promise<AppPlugin> = loadAppPlugin,
): Promise<HostPlatformInfo> {
  const info: HostPlatformInfo = { kind: 'linux', family: 'desktop', appVersion: '0.0.0', osVersion: 'unknown' };
  const os = await tryLoad(loadOs);
  const app = await tryLoad(loadApp);
  if (os) {
    try {
      info.kind = platformKindOf(await os.platform());
    } catch {
      // keep the default
    }
    try {
      info.osVersion = await os.version();
    } catch {
      // keep the default
    }
  }
  if (app) {
    try {
      info.appVersion = await app.getVersion();
    } catch {
      // keep the default
    }
  }
  return info;
}
