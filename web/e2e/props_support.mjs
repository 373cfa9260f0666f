// Steps the Props roads share, against the demo back end and against the program alike.
import { axe, until } from './harness.mjs';

// Fails the running check with `expect` when axe finds a serious violation.
export async function axeClean(page, expect, where) {
  const v = await axe(page);
  expect(v.length === 0, `axe on ${where}: ${JSON.stringify(v)}`);
}

// From an open radio sheet over its prop sheet: both closed by Escape, then the network key
// opened from the header with its prop rows, shot and checked with axe, and closed again.
export async function radioToNetKey(page, expect, shot) {
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await until(page, () => !document.querySelector('[data-testid="prop-sheet"]'));
  await page.getByTestId('open-netkey').click();
  await page.getByTestId('netkey-sheet').waitFor();
  await page.getByTestId('nk-row').first().waitFor();
  await shot('4-netkey');
  await axeClean(page, expect, 'the network key');
  await page.keyboard.press('Escape');
  await until(page, () => !document.querySelector('[data-testid="netkey-sheet"]'));
}
