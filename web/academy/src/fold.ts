// Folding and slugs: the search compares folded texts, and a heading's anchor is its slug. The
// index builder and the page headings share these, so an index anchor always names a heading.

/** Canonical decomposition, combining marks removed, lower case. */
export function fold(text: string): string {
  return text
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase();
}

/** The folded text with every run of other characters than a-z and 0-9 made one '-'. */
export function slug(text: string): string {
  return fold(text)
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 64);
}
