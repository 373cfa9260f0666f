// Steps the show-log checks share: a row of the More screen opened, and PLAY held until the
// transport plays.

// Opens the More screen and there the row named `text`.
export async function openMoreRow(page, text) {
  await page.getByTestId('tab-more').click();
  // A tap on the tab already shown goes back to its first screen.
  await page.locator('main [data-testid^="screen-"]:visible').first().waitFor();
  if (!(await page.getByTestId('screen-more').isVisible())) await page.getByTestId('tab-more').click();
  await page.getByTestId('screen-more').waitFor();
  // The row on the More screen: the home screen, kept behind it, names the log too.
  await page.getByTestId('screen-more').getByText(text, { exact: true }).first().click();
}

// Holds Enter on PLAY in the demo until its transport plays. The button is made anew whenever the
// gate above it changes (a device row arriving late under load): the hold on the old one is lost
// with its focus, so it is taken again on the button now shown. The bound only guards a hang.
export async function holdPlayUntilPlaying(page, boundMs = 60000) {
  const end = Date.now() + boundMs;
  const look = () =>
    page.evaluate(async () => ({
      play: (await window.__lfDemo.transportGet()).state === 'play',
      held: document.activeElement?.getAttribute('data-testid') === 'play-hold',
    }));
  for (let hold = 1; ; hold++) {
    const button = page.getByTestId('play-hold');
    await button.waitFor({ timeout: Math.max(1, end - Date.now()) });
    await button.focus();
    await page.keyboard.down('Enter');
    // Either the show plays, or the focused button went away and the hold with it.
    let seen = await look();
    while (!seen.play && seen.held && Date.now() < end) {
      await page.waitForTimeout(100);
      seen = await look();
    }
    await page.keyboard.up('Enter');
    if (seen.play) return hold;
    if (Date.now() >= end) {
      // What held the screen instead, for the log of the failed check.
      const state = await page.evaluate(async () => ({
        focused: document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.tagName,
        gate: document.querySelector('[data-testid="gate"]')?.textContent ?? null,
        toasts: [...document.querySelectorAll('[role="status"], [role="alert"]')].map((t) => t.textContent),
        transport: await window.__lfDemo.transportGet(),
      }));
      throw new Error(`PLAY held ${hold} time(s) for ${boundMs} ms, no play: ${JSON.stringify(state)}`);
    }
    console.log(`     the PLAY button lost its focus during hold ${hold}; holding it again`);
  }
}
