import { legacySigner, type RequestSigner } from './protocol';
import { getPublicConfig } from './publicConfig';

/*
 * The credential that signs relay requests: the installation key once the
 * relay has enrolled it, else the build's shared key, else none.
 */

let installation: RequestSigner | null = null;

export function setInstallationSigner(s: RequestSigner | null): void {
  installation = s;
}

export function currentSigner(): RequestSigner | null {
  if (installation) return installation;
  try {
    return legacySigner(getPublicConfig().proxyHmacKey);
  } catch {
    return null;
  }
}
