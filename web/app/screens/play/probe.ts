// The Play screen's preview loop reachable from a benchmark driving the built page: loaded only
// when the address asks for it (?lf-play-probe), never by a screen. It puts on window the shared
// engine, the preview registration, one frame of the loop, the transport the loop follows and the
// LED strip preview.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { monotonicNow, session } from '../../session/sessionStore';
import { LedStrip, type LedStripProps } from './LedStrip';
import { drawPreviews, previewEngine, showPreview } from './previews';

export interface PlayProbe {
  previewEngine: typeof previewEngine;
  showPreview: typeof showPreview;
  drawPreviews: typeof drawPreviews;
  monotonicNow: typeof monotonicNow;
  applyTransport: typeof session.applyTransport;
  /** Renders the LED strip preview into `el`; the returned function unmounts it. */
  mountLedStrip(el: HTMLElement, props: LedStripProps): () => void;
}

declare global {
  interface Window {
    __lfPlayProbe?: PlayProbe;
  }
}

window.__lfPlayProbe = {
  previewEngine,
  showPreview,
  drawPreviews,
  monotonicNow,
  applyTransport: (t) => session.applyTransport(t),
  mountLedStrip(el, props) {
    const root = createRoot(el);
    root.render(createElement(LedStrip, props));
    return () => root.unmount();
  },
};
