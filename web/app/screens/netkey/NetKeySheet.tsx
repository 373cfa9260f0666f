// The network-key section in a sheet, opened from the Props tab, so that it is at hand before the
// Settings screen hosts the same section. Closing the sheet drops a revealed key with it.
import { useT } from '../../i18n/useT';
import { Sheet } from '../../ui/Sheet';
import { NetKeySection } from './NetKeySection';

export function NetKeySheet({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = useT();
  return (
    <Sheet open={open} onClose={onClose} title={t('nk.title')} testId="netkey-sheet">
      {open && <NetKeySection />}
    </Sheet>
  );
}
