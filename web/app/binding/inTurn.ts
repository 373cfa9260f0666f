/**
 * Whole-record writes of one kind, sent to the back end one at a time, in the order they were
 * made. Each write carries the whole record: two in flight may be run in either order, and the
 * older record stored last would undo the newer change. `newest` tells whether the write is still
 * the last one made when its answer comes: when it is not, the answer is older than what the page
 * already shows and would show the newer change undone until the next answer.
 */
export function writesInTurn(): <T>(write: () => Promise<T>) => Promise<{ value: T; newest: boolean }> {
  let turn: Promise<unknown> = Promise.resolve();
  let made = 0;
  return async (write) => {
    const mine = ++made;
    const result = turn.then(write);
    turn = result.catch(() => undefined);
    const value = await result;
    return { value, newest: mine === made };
  };
}
