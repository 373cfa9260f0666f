// Whether motion is to be reduced: the document's preference attributes (written by the
// preferences store) or the system's setting.
export function reducedMotion(): boolean {
  if (typeof document === 'undefined') return false;
  const root = document.documentElement;
  if (root.getAttribute('data-reduced-motion') === 'true' || root.getAttribute('data-stage') === 'true') return true;
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}
