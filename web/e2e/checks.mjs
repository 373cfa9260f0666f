// The named checks of a browser test: each runs on its own, a failure is printed and counted, and
// finish() prints the tally and ends the process with its verdict.
export function checks() {
  const results = [];
  return {
    async check(name, fn) {
      try {
        await fn();
        results.push([name, null]);
        console.log(`ok   ${name}`);
      } catch (e) {
        results.push([name, e]);
        console.log(`FAIL ${name}: ${e?.message ?? e}`);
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
