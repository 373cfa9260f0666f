// The hosted community service: a primary and a fail-over alias. Build configuration
// (VITE_LF_CLOUD_PRIMARY / VITE_LF_CLOUD_ALIAS); tests never reach these, they pass local servers.
const env = (import.meta.env ?? {}) as Record<string, string | undefined>;

export const HOSTED_PRIMARY = env.VITE_LF_CLOUD_PRIMARY || 'https://cloud.dawnvessel.com';
export const HOSTED_ALIAS = env.VITE_LF_CLOUD_ALIAS || 'https://lumaforge.dawnvessel.net';

/** The hosted service's own pages, used when its configuration names none. */
export const HOSTED_PRIVACY = `${HOSTED_PRIMARY}/privacy`;
export const HOSTED_TERMS = `${HOSTED_PRIMARY}/terms`;

/** The local development server that a stored choice may still name; never a default. */
export function isDevServer(address: string): boolean {
  try {
    const u = new URL(address);
    return u.port === '8787' && ['localhost', '127.0.0.1', '[::1]'].includes(u.hostname);
  } catch {
    return false;
  }
}
