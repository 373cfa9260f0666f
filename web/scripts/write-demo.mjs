// Writes web/demo/demo.lfshow from the committed demo project with the front end's own compiler
// and bundle writer. The same source gives the same bytes: run it after changing the project.
//   node scripts/write-demo.mjs [output path]
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { runnerImport } from 'vite';

const root = fileURLToPath(new URL('..', import.meta.url));
const out = process.argv[2] ?? `${root}demo/demo.lfshow`;
const { module } = await runnerImport(`${root}demo/buildDemo.ts`, { configFile: false, root, logLevel: 'warn' });
const { bundle: bytes, warnings } = module.buildDemoBundle();
// Clips on a rib or an edge name segments only the fan or the cube has; the other props skip them.
const skipped = warnings.filter((w) => w.includes('does not exist on'));
for (const w of warnings) if (!skipped.includes(w)) console.warn(`warning: ${w}`);
writeFileSync(out, bytes);
console.log(`${out}: ${bytes.length} bytes`);
