// The program in its loopback mode, started for a browser test: a data folder of its own, and
// the address its door prints once it listens.
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { tempFolder } from './tempfolder.mjs';

// Resolves with { child, url, home } once the program prints its loopback address. `settings`,
// when given, is written as the program's settings file before it starts; `reuse.home` starts it
// again on the data folder of an earlier start. A hang guard, not a timing: the program prints
// the address as soon as it listens.
// A data folder made here goes when the process ends, after every start that reuses it.

export function startProgram(path, settings = null, reuse = {}) {
  let home = reuse.home;
  if (!home) home = tempFolder('lf-e2e-');
  if (settings) {
    const data = join(home, 'data', 'org.lumaforge.stagehand');
    mkdirSync(data, { recursive: true });
    writeFileSync(join(data, 'settings.json'), JSON.stringify(settings));
  }
  const child = spawn(path, ['--loopback'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config') },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((ok, fail) => {
    const guard = setTimeout(() => fail(new Error('the program printed no loopback address')), 60000);
    child.on('exit', (code) => fail(new Error(`the program ended with ${code}`)));
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^loopback: (\S+)/.exec(line);
      if (!m) return;
      clearTimeout(guard);
      try {
        ok({ child, url: new URL(m[1]).toString(), home });
      } catch {
        fail(new Error(`the program printed no address that reads: ${JSON.stringify(line)}`));
      }
    });
  });
}

// Ends a program started by startProgram and resolves once it has gone.
export function stopProgram(program) {
  if (!program) return Promise.resolve();
  program.child.removeAllListeners('exit');
  if (program.child.exitCode !== null || program.child.signalCode !== null) return Promise.resolve();
  return new Promise((ok) => {
    program.child.once('exit', () => ok());
    program.child.kill('SIGTERM');
  });
}

// Polls `fn` in node until it answers truthy and returns that answer; the bound only guards
// against a hang.
export async function eventually(what, fn, timeout = 60000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`not within ${timeout} ms: ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// The page's compiler and its choreographed fixture (tests/authoring/pageShow.ts) as one classic
// script, built in memory with the page's own bundler: it defines `window.LfPageShow`.
export async function pageShowScript() {
  const { build } = await import('vite');
  const root = fileURLToPath(new URL('..', import.meta.url));
  const out = await build({
    root,
    configFile: false,
    logLevel: 'error',
    build: {
      write: false,
      minify: false,
      target: 'es2022',
      lib: { entry: join(root, 'tests/authoring/pageShow.ts'), formats: ['iife'], name: 'LfPageShow' },
    },
  });
  const chunk = (Array.isArray(out) ? out : [out]).flatMap((o) => o.output).find((o) => o.type === 'chunk');
  if (!chunk) throw new Error('the page module was not built');
  return chunk.code;
}
