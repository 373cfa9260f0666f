// The screen of a route whose screen is not part of this version: it names the screen so that
// navigation can be followed, and does nothing else.
import { useLang } from '../i18n/current';
import { translate } from '../i18n/i18n';
import { getRoute, type ScreenProps } from '../nav/routes';

export default function Placeholder({ routeId, params }: ScreenProps) {
  const lang = useLang((s) => s.lang);
  const title = getRoute(routeId)?.title(lang) ?? routeId;
  const extra = Object.entries(params);
  return (
    <section className="screen-placeholder" data-testid={`screen-${routeId}`}>
      <h1 className="screen-title" tabIndex={-1}>
        {title}
      </h1>
      <p className="muted">{translate(lang, 'shell.placeholder', { name: title })}</p>
      {extra.length > 0 && (
        <dl className="params">
          {extra.map(([k, v]) => (
            <div key={k}>
              <dt>{k}</dt>
              <dd>{v}</dd>
            </div>
          ))}
        </dl>
      )}
    </section>
  );
}
