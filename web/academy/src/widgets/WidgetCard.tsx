// The frame of a widget: kicker, title, hint, actions and body.
import { useId, type ReactNode } from 'react';
import { useL } from '../lang';

export function WidgetCard(props: {
  title: string;
  hint?: ReactNode;
  wide?: boolean;
  actions?: ReactNode;
  className?: string;
  children?: ReactNode;
}) {
  const l = useL();
  const id = useId();
  const cls = ['demo-card', props.wide ? 'demo-wide' : '', props.className ?? ''].filter(Boolean).join(' ');
  return (
    <section className={cls} aria-labelledby={id}>
      <header className="demo-head">
        <div className="demo-kicker">{l('Interaktivní ukázka', 'Interactive demo')}</div>
        <h4 className="demo-title" id={id}>
          {props.title}
        </h4>
        {props.hint && <p className="demo-hint">{props.hint}</p>}
        {props.actions && <div className="demo-actions">{props.actions}</div>}
      </header>
      <div className="demo-body">{props.children}</div>
    </section>
  );
}
