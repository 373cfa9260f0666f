// The program in its loopback mode, started for a browser test: a data folder of its own, and
// the address its door prints once it listens.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// Resolves with { child, url, home } once the program prints its loopback address. `settings`,
// when given, is written as the program's settings file before it starts. A hang guard, not a
// timing: the program prints the address as soon as it listens.
export function startProgram(path, settings = null) {
  const home = mkdtempSync(join(tmpdir(), 'lf-e2e-'));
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
      if (m) {
        clearTimeout(guard);
        ok({ child, url: m[1], home });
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
