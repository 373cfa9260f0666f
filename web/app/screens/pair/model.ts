// The pairing screen's stored network name and the SSID the platform reports.
export const PAIR_STORAGE_KEY = 'lf.stagehand.pairWifi';

/** The stored network name; never a password. */
export function loadPairSsid(storage: Storage = localStorage): string {
  try {
    const v = JSON.parse(storage.getItem(PAIR_STORAGE_KEY) ?? 'null') as { ssid?: unknown } | null;
    return typeof v?.ssid === 'string' ? v.ssid : '';
  } catch {
    return '';
  }
}

export function storePairSsid(ssid: string, storage: Storage = localStorage): void {
  try {
    storage.setItem(PAIR_STORAGE_KEY, JSON.stringify({ ssid }));
  } catch {
    /* storage may be full or off; the name is typed again next time */
  }
}

/** The `wifiSsid` of the diagnostics' platform part, without quotes; empty when unknown. */
export function ssidFromDiagnostics(diag: unknown): string {
  const raw = (diag as { platform?: { wifiSsid?: unknown } } | null)?.platform?.wifiSsid;
  if (typeof raw !== 'string') return '';
  const s = raw.trim().replace(/^"(.*)"$/s, '$1');
  return /unknown ssid/i.test(s) ? '' : s;
}
