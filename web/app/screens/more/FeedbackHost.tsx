// The feedback sheet host: the sheet opened from anywhere with a kind, and the queue sent once at
// start and whenever the page comes back online.
import { useEffect } from 'react';
import { useT } from '../../i18n/useT';
import { Sheet } from '../../ui/Sheet';
import { FeedbackForm } from './FeedbackForm';
import { feedbackSheet, flushFeedback, useFeedbackSheet } from './feedbackStore';
import './more.css';

export function FeedbackHost() {
  const t = useT();
  const { open, type } = useFeedbackSheet();
  useEffect(() => {
    void flushFeedback();
    const on = () => void flushFeedback();
    window.addEventListener('online', on);
    return () => window.removeEventListener('online', on);
  }, []);
  return (
    <Sheet open={open} onClose={feedbackSheet.close} title={t('fb.title')} testId="feedback-sheet">
      <FeedbackForm key={type} initialType={type} onDone={feedbackSheet.close} />
    </Sheet>
  );
}
