// The Play screen's preview loop reachable from a benchmark driving the built page: loaded only
// when the address asks for it (?lf-play-probe), never by a screen. It puts on window the shared
// engine, the preview registration, one frame of the loop and the transport the loop follows.
import { monotonicNow, session } from '../../session/sessionStore';
import { drawPreviews, previewEngine, showPreview } from './previews';

export interface PlayProbe {
  previewEngine: typeof previewEngine;
  showPreview: typeof showPreview;
  drawPreviews: typeof drawPreviews;
  monotonicNow: typeof monotonicNow;
  applyTransport: typeof session.applyTransport;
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
};
