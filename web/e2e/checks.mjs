// The named checks of a browser test: each runs on its own, a failure is printed and counted, and
// finish() prints the tally and ends the process with its verdict.

const failureHooks = [];
const startHooks = [];

// `hook` runs after each failed check, to add to its log what only that moment shows (the harness
// describes the pages still open); its own failure is logged, not counted.
export function onCheckFailure(hook) {
  failureHooks.push(hook);
}

// `hook` runs before each check, to forget what the one before left for a failure's log.
export function onCheckStart(hook) {
  startHooks.push(hook);
}

export function checks() {
  const results = [];
  return {
    async check(name, fn) {
      const started = performance.now();
      const took = () => `(${((performance.now() - started) / 1000).toFixed(1)} s)`;
      for (const hook of startHooks) hook();
      try {
        await fn();
        results.push([name, null]);
        console.log(`ok   ${name} ${took()}`);
      } catch (e) {
        results.push([name, e]);
        console.log(`FAIL ${name} ${took()}: ${e?.message ?? e}`);
        for (const hook of failureHooks) {
          try {
            await hook();
          } catch (err) {
            console.log(`     (after the failure: ${err?.message ?? err})`);
          }
        }
      }
    },
    expect(cond, msg) {
      if (!cond) throw new Error(msg);
    },
    finish() {
      const failed = results.filter(([, e]) => e).length;
      console.log(`${results.length - failed} passed, ${failed} failed`);
      process.exit(failed ? 1 : 0);
    },
  };
}
