// A stand-in for the shell's bridge: records every invoke and answers from a table; events are
// delivered by `emit`, listener registrations can be held back to test unsubscribe ordering.
import type { InvokeOptions, TauriInternals } from '../app/binding/bridge';
import type { AnswerOf, ArgsOf, CommandId } from '../app/binding/commands';
import type { FakeAnswer, OnlyDeclared } from './fakeTypes';

export type { Fake, FakeAnswer, OnlyDeclared } from './fakeTypes';

/** The fake's answers by command, typed by the generated API types (the shell's plugins untyped). */
export class Answers {
  private readonly table = new Map<string, (args: any) => unknown>();
  set<C extends CommandId | `plugin:${string}`, const R>(
    cmd: C,
    answer: C extends CommandId
      ? (args: ArgsOf<C>) => R & OnlyDeclared<AnswerOf<C>, R> & ReturnType<FakeAnswer<C>>
      : (args: any) => R,
  ): this {
    this.table.set(cmd, answer as (args: any) => unknown);
    return this;
  }
  get(cmd: string): ((args: any) => unknown) | undefined {
    return this.table.get(cmd);
  }
}

export interface Call {
  cmd: string;
  args: unknown;
  options?: InvokeOptions | undefined;
}

export class FakeBridge implements TauriInternals {
  calls: Call[] = [];
  answers = new Answers();
  private cbs = new Map<number, (p: unknown) => void>();
  private nextCb = 1;
  private nextEvent = 100;
  listeners = new Map<number, { event: string; cb: number }>();
  holdListen: Promise<void> | null = null;

  async invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown> {
    this.calls.push({ cmd, args, options });
    if (cmd === 'plugin:event|listen') {
      if (this.holdListen) await this.holdListen;
      const a = args as { event: string; handler: number };
      const id = this.nextEvent++;
      this.listeners.set(id, { event: a.event, cb: a.handler });
      return id;
    }
    if (cmd === 'plugin:event|unlisten') {
      this.listeners.delete((args as { eventId: number }).eventId);
      return null;
    }
    const a = this.answers.get(cmd);
    if (!a) return null;
    return a(args);
  }

  transformCallback(cb: (p: unknown) => void): number {
    const id = this.nextCb++;
    this.cbs.set(id, cb);
    return id;
  }

  emit(event: string, payload: unknown): void {
    for (const [id, l] of this.listeners) if (l.event === event) this.cbs.get(l.cb)?.({ event, id, payload });
  }

  sendToCallback(id: number, payload: unknown): void {
    this.cbs.get(id)?.(payload);
  }

  argsOf(cmd: string): unknown {
    return this.calls.find((c) => c.cmd === cmd)?.args;
  }
}
