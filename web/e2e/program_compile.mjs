// Shows the page compiles, played by the program: inside the program's page (loopback mode,
// chromium) the page's own compiler turns the round-trip fixture and a choreographed show (its
// offstage blackout worked out by the choreography evaluator in the page) into show bundles; each
// goes to the library through `library_import_bytes`, and after `show_open` every `show_slot_lfsb`
// hands back the blob the page compiled, byte for byte. The library entry carries the manifest's
// show id, duration and device count.
//
// Usage: node e2e/program_compile.mjs <lf-stagehand> <artefact folder>
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { checks } from './checks.mjs';
import { launch, openPage } from './harness.mjs';
import { pageShowScript, startProgram, stopProgram } from './program.mjs';

const [programPath, artefacts] = process.argv.slice(2);
if (!programPath || !artefacts) {
  console.error('usage: program_compile.mjs <lf-stagehand> <artefacts>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, expect, finish } = checks();

const script = await pageShowScript();
const browser = await launch();
let program = null;
try {
  program = await startProgram(programPath, { mdns: false, language: 'en' });
  const { page, context, errors } = await openPage(browser, program.url);
  await page.addScriptTag({ content: script });

  // Everything below runs in the page: compile, import, open and read the slots back.
  const shows = await page.evaluate(async () => {
    const { pageShows } = window.LfPageShow;
    // A byte answer as the page binding reads it.
    const toBytes = (v) =>
      v instanceof Uint8Array
        ? v
        : v instanceof ArrayBuffer
          ? new Uint8Array(v)
          : ArrayBuffer.isView(v)
            ? new Uint8Array(v.buffer, v.byteOffset, v.byteLength)
            : Array.isArray(v)
              ? Uint8Array.from(v)
              : new Uint8Array(0);
    const shell = window.__LF_SHELL__;
    const out = [];
    for (const show of pageShows()) {
      const entry = await shell.invoke('library_import_bytes', show.bundle, {
        headers: { 'x-lf-name': encodeURIComponent(`${show.name}.lfshow`) },
      });
      const listed = ((await shell.invoke('library_list', {})) ?? []).find((e) => e.id === entry?.id) ?? null;
      const summary = await shell.invoke('show_open', { id: entry.id });
      const slots = [];
      for (const d of show.manifest.devices) {
        const mine = show.blobs.get(d.slot);
        const theirs = toBytes(await shell.invoke('show_slot_lfsb', { slot: d.slot }));
        let firstDiff = -1;
        const n = Math.max(mine.length, theirs.length);
        for (let i = 0; i < n && firstDiff < 0; i++) if (mine[i] !== theirs[i]) firstDiff = i;
        const layers = show.layers.get(d.slot);
        slots.push({ slot: d.slot, file: d.file, mine: mine.length, theirs: theirs.length, firstDiff, layers });
      }
      out.push({
        name: show.name,
        manifest: show.manifest,
        bundleBytes: show.bundle.length,
        entry,
        listed,
        summary,
        slots,
      });
    }
    return out;
  });

  for (const r of shows) {
    await check(`${r.name}: the page-compiled bundle is in the library with its manifest fields`, async () => {
      const { entry, listed, manifest } = r;
      expect(entry?.id, `the import gave ${JSON.stringify(entry)}`);
      expect(entry.showId === manifest.showId, `show id ${entry.showId}, manifest ${manifest.showId}`);
      expect(entry.durationMs === manifest.durationMs, `duration ${entry.durationMs}, manifest ${manifest.durationMs}`);
      expect(
        entry.deviceCount === manifest.devices.length,
        `device count ${entry.deviceCount}, manifest ${manifest.devices.length}`,
      );
      expect(entry.sizeBytes === r.bundleBytes, `size ${entry.sizeBytes}, bundle ${r.bundleBytes}`);
      expect(listed && listed.showId === manifest.showId, `library_list shows ${JSON.stringify(listed)}`);
      console.log(
        `     ${entry.name}: show ${entry.showId}, ${entry.durationMs} ms, ${entry.deviceCount} devices` +
          (manifest.stage ? `, ${manifest.stage}` : ''),
      );
    });

    await check(`${r.name}: after show_open every slot hands back the page's blob byte for byte`, async () => {
      expect(r.summary, `show_open gave ${JSON.stringify(r.summary)}`);
      expect(r.slots.length === r.manifest.devices.length && r.slots.length >= 2, `slots ${JSON.stringify(r.slots)}`);
      for (const s of r.slots) {
        expect(
          s.mine > 0 && s.mine === s.theirs && s.firstDiff < 0,
          `slot ${s.slot} (${s.file}): page ${s.mine} bytes, program ${s.theirs} bytes, first difference at ${s.firstDiff}`,
        );
        console.log(`     slot ${s.slot}: ${s.file}, ${s.mine} bytes equal`);
      }
    });
  }
  await check("the choreographed show's bound prop has its offstage blackout layer", async () => {
    const r = shows.find((x) => x.manifest.stage);
    const layers = r?.slots.map((s) => s.layers);
    expect(JSON.stringify(layers) === '[2,1]', `layers per slot ${JSON.stringify(layers)}`);
  });
  await check('the choreographed show carries its stage file', async () =>
    expect(
      shows.some((r) => r.manifest.stage === 'stage.json'),
      `manifests ${JSON.stringify(shows.map((r) => r.manifest.stage))}`,
    ),
  );

  await check('the Shows screen lists both page-compiled shows', async () => {
    await page.getByTestId('tab-shows').click();
    for (const r of shows) await page.getByTestId(`show-${r.entry.id}`).waitFor();
    await page.screenshot({ path: join(artefacts, 'page-compiled-shows-440x900-program.png') });
  });
  await check('no page errors', async () => expect(errors.length === 0, `page errors: ${errors.join('; ')}`));
  await context.close();
} finally {
  await browser.close();
  await stopProgram(program);
}

finish();
