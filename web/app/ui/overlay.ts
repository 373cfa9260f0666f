// The overlay stack: open sheets and dialogs register a back handler; the back action asks the
// topmost one first. A handler returning false refuses and the next one below is asked.
export type BackHandler = () => boolean | void;

const stack: { h: BackHandler; close?: () => void }[] = [];

export const overlays = {
  register(h: BackHandler, close?: () => void): () => void {
    const entry = close ? { h, close } : { h };
    stack.push(entry);
    return () => {
      const i = stack.indexOf(entry);
      if (i >= 0) stack.splice(i, 1);
    };
  },
  runBack(): boolean {
    for (let i = stack.length - 1; i >= 0; i--) {
      const entry = stack[i];
      if (entry && entry.h() !== false) return true;
    }
    return false;
  },
  count(): number {
    return stack.length;
  },
  closeAll(): void {
    for (const e of [...stack].reverse()) (e.close ?? e.h)();
  },
};
