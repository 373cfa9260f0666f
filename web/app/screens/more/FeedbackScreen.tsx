// The feedback screen: the form on a page of its own, its kind from the route's `type`.
import { useT } from '../../i18n/useT';
import type { ScreenProps } from '../../nav/routes';
import { asFeedbackType } from './feedback';
import { FeedbackForm } from './FeedbackForm';
import './more.css';

export default function FeedbackScreen({ params }: ScreenProps) {
  const t = useT();
  const type = asFeedbackType(params.type);
  return (
    <div className="more-screen" data-testid="screen-feedback">
      <h1 className="screen-title" tabIndex={-1}>
        {t('fb.title')}
      </h1>
      <FeedbackForm key={type} initialType={type} />
    </div>
  );
}
