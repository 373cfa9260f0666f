// The firmware update every path shares (banner, sheet, custom file): one busy flag, the update
// through the store's `run`, and the toast with the counts.
import { create } from 'zustand';
import { pushToast } from '../../errors/toasts';
import { currentLang } from '../../i18n/current';
import { translate } from '../../i18n/i18n';
import { session } from '../../session/sessionStore';
import { otaSummary } from './model';

export const useOta = create<{ busy: boolean }>(() => ({ busy: false }));

export async function updateFirmware(
  macs: string[],
  opts: { imagePath?: string | null; force: boolean; sigPath?: string | null },
): Promise<void> {
  useOta.setState({ busy: true });
  try {
    const rows = await session.run((b) => b.otaUpdate(macs, opts.imagePath ?? null, opts.force, opts.sigPath ?? null));
    if (!rows) return;
    const s = otaSummary(rows);
    const text = translate(currentLang(), 'props.otaToast', { ok: s.ok, skip: s.skip, fail: s.fail });
    if (s.fail > 0) pushToast('warning', `${text}: ${s.errors.join('; ')}`);
    else pushToast('success', text);
  } finally {
    useOta.setState({ busy: false });
  }
}
