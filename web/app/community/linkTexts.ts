// The link sheet's failure texts: the sibling edition's local share has its own wording for an
// expired and an unreachable link; every other link error has the text of its code.
import type { Translator } from '../i18n/i18n';
import { LinkError, type LinkErrorCode } from './links';

const CODE_KEYS: Record<LinkErrorCode, string> = {
  invalid_link: 'link.invalid',
  password_required: 'link.passwordNeeded',
  bad_password: 'link.badPassword',
  expired: 'link.expired',
  bad_signature: 'link.badSignature',
  sha_mismatch: 'link.shaMismatch',
  too_large: 'link.tooLarge',
  http: 'link.network',
  network: 'link.network',
};

/** The failure's text; `localHost` is the local share's host when the link is one. */
export function linkErrorText(t: Translator, e: unknown, localHost: string | null): string {
  if (e instanceof LinkError) {
    if (localHost && e.code === 'expired') return t('link.atelierUsed');
    if (localHost && e.code === 'network') return t('link.atelierUnreachable', { host: localHost });
    return t(CODE_KEYS[e.code], { msg: e.message });
  }
  return t('err.other');
}
