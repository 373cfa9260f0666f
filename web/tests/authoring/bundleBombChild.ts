// Run by the bundle test as a child process (bundled to one module first): reads the bundle file
// named by the first argument and prints the reader's error text (empty when it read) and the
// process's peak resident size, so the test can bound what a crafted archive costs.
import { readFileSync } from 'node:fs';
import { readShowBundle } from '../../app/authoring/compiler/bundle';

const bytes = new Uint8Array(readFileSync(process.argv[2]!));
let error = '';
try {
  readShowBundle(bytes);
} catch (e) {
  error = (e as Error).message;
}
process.stdout.write(JSON.stringify({ error, maxRssKiB: process.resourceUsage().maxRSS }));
