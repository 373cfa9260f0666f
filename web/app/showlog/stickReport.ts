// The light stick's report of the virtual prop for the show log: the screen hands over the status
// it shows, and takes it back when it changes or closes (the virtual prop stops with the screen).
import type { VdevStatus } from '../binding/api.gen';

let current: VdevStatus | null = null;

/** Reports the virtual prop's status; the answer withdraws it (an effect's cleanup). */
export function reportStick(status: VdevStatus | null): () => void {
  current = status;
  return () => {
    if (current === status) current = null;
  };
}

export const stickStatus = (): VdevStatus | null => current;
