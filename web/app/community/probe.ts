// The show-link download reachable from a test driving the built page in the desktop window:
// loaded only when the address asks for it (?lf-link-probe), never by a screen. It puts the link
// reader, the link information and the download on window, as the link sheet calls them.
import { downloadLink, LinkError, linkInfo, parseLink } from './links';

export interface LinkProbe {
  parseLink: typeof parseLink;
  linkInfo: typeof linkInfo;
  downloadLink: typeof downloadLink;
  LinkError: typeof LinkError;
}

declare global {
  interface Window {
    __lfLinkProbe?: LinkProbe;
  }
}

window.__lfLinkProbe = { parseLink, linkInfo, downloadLink, LinkError };
