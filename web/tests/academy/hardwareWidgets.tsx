// Mounting a registered handbook widget as a page does, in its demo slot, for the hardware
// widgets' tests.
import { render, screen, waitFor } from '@testing-library/react';
import { expect, vi } from 'vitest';
import { LangContext } from '../../academy/src/lang';
import { DemoSlot } from '../../academy/src/widgets/DemoSlot';
import type { WidgetProps } from '../../academy/src/widgets/registry';
import type { Lang } from '../../academy/src/toc';

/** Renders the widget in its slot (mounted at once) and waits for its card titled `title`. */
export async function mountWidget(lang: Lang, name: string, title: string, props: WidgetProps = {}) {
  vi.stubGlobal('IntersectionObserver', undefined);
  const view = render(
    <LangContext.Provider value={lang}>
      <DemoSlot name={name} props={props} />
    </LangContext.Provider>,
  );
  const card = await waitFor(() => screen.getByRole('region', { name: title }));
  expect(view.container.querySelector('.demo-error')).toBeNull();
  return { ...view, card };
}
