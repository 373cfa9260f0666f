// The QR show import: how a show gets from the laptop to this device, and a button that opens the
// link sheet with the camera scan already started.
import { useState } from 'react';
import { ImportLinkSheet } from '../../community/ImportLinkSheet';
import { useT } from '../../i18n/useT';
import { Button } from '../../ui/Button';

export default function QrTool() {
  const t = useT();
  const [open, setOpen] = useState(false);
  return (
    <div className="tool-body" data-testid="tool-qr">
      <div className="tool-inputs">
        <p className="tool-note">{t('tools.qr.how')}</p>
        <p className="tool-note">{t('tools.qr.verified')}</p>
      </div>
      <div className="tool-results">
        <Button variant="primary" size="lg" block onClick={() => setOpen(true)} data-testid="qr-scan">
          {t('tools.qr.scan')}
        </Button>
      </div>
      <ImportLinkSheet open={open} startScan onClose={() => setOpen(false)} />
    </div>
  );
}
