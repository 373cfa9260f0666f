/**
 * A back end's writes that wait to be let go: an answer calls `keep(record)`, which waits for its
 * release, then keeps the record as the one stored last and answers it. `held` lists the releases
 * of the writes still waiting, the newest last (`held.pop()!()` lets the newest go, as a back end
 * that runs its latest call first would).
 */
export function heldWrites<T>(): { held: (() => void)[]; last: () => T | null; keep: (record: T) => Promise<T> } {
  const held: (() => void)[] = [];
  let last: T | null = null;
  return {
    held,
    last: () => last,
    keep: async (record) => {
      await new Promise<void>((r) => held.push(r));
      last = record;
      return record;
    },
  };
}
