// A question with a confirming and a cancelling button, shown as a sheet.
import type { ReactNode } from 'react';
import { useT } from '../i18n/useT';
import { Button } from './Button';
import { Sheet } from './Sheet';

export interface ConfirmProps {
  open: boolean;
  title: ReactNode;
  confirmText: string;
  cancelText?: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  testId?: string;
}

export function Confirm({ open, title, confirmText, cancelText, danger, onConfirm, onCancel, testId }: ConfirmProps) {
  const t = useT();
  return (
    <Sheet
      open={open}
      onClose={onCancel}
      title={title}
      noClose
      testId={testId}
      footer={
        <div className="confirm-buttons">
          <Button variant="ghost" onClick={onCancel}>
            {cancelText ?? t('common.cancel')}
          </Button>
          <Button variant={danger ? 'danger' : 'primary'} onClick={onConfirm} data-testid="confirm-yes">
            {confirmText}
          </Button>
        </div>
      }
    />
  );
}
