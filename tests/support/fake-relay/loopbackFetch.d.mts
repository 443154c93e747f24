export function loopbackFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response>;
