// The types the fakes of the back end are checked with, from the generated API types: a fake's
// answer may leave keys out, but every key it gives must be one the back end writes, with the
// type the back end writes it with.
import type { AnswerOf, ArgsOf, CommandId } from '../app/binding/commands';

/** What a fake may answer for a record: any of its keys (nested too), each of its declared type. */
export type Fake<T> = T extends Uint8Array
  ? unknown
  : T extends readonly (infer E)[]
    ? Fake<E>[]
    : T extends object
      ? { [K in keyof T]?: Fake<T[K]> }
      : T;
export type FakeAnswer<C extends CommandId> = (args: ArgsOf<C>) => Fake<AnswerOf<C>> | Promise<Fake<AnswerOf<C>>>;

/**
 * R with every key that T does not declare turned into `never`, at every depth: a fake that
 * carries a key the back end does not write fails to compile (object literals returned from a
 * function are otherwise not checked for extra keys).
 */
export type OnlyDeclared<T, R> = unknown extends T
  ? R
  : R extends PromiseLike<unknown>
    ? R
    : R extends readonly unknown[]
      ? NonNullable<T> extends readonly (infer E)[]
        ? { [I in keyof R]: OnlyDeclared<E, R[I]> }
        : R
      : R extends object
        ? NonNullable<T> extends object
          ? { [K in keyof R]: K extends keyof NonNullable<T> ? OnlyDeclared<NonNullable<T>[K], R[K]> : never }
          : R
        : R;

/** A table of fake answers by command name, each checked as FakeBridge's `answers.set` checks it. */
export type CheckedTable<T> = {
  [C in keyof T]: C extends CommandId
    ? T[C] extends (...args: any[]) => infer R
      ? (args: ArgsOf<C>) => R & OnlyDeclared<AnswerOf<C>, R> & ReturnType<FakeAnswer<C>>
      : never
    : T[C];
};
