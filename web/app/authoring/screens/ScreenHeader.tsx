// The heading of an authoring screen: its kicker over its title, the heading the shell focuses when
// the screen opens (hence focusable by script only), and any lines below them.
import type { ReactNode } from 'react';

export function ScreenHeader({
  kicker,
  title,
  children,
}: {
  kicker: ReactNode;
  title: ReactNode;
  children?: ReactNode;
}) {
  return (
    <header>
      <div className="kicker">{kicker}</div>
      <h1 className="screen-title" tabIndex={-1}>
        {title}
      </h1>
      {children}
    </header>
  );
}
