// A small key-value store of the explore screens: one JSON value per key on this device.
import { readJson, writeJson } from './storage';

const PREFIX = 'lf.stagehand.explore.';

export const exploreStore = {
  read<T>(key: string, fallback: T): T {
    return readJson<T>(PREFIX + key, fallback);
  },
  write(key: string, value: unknown): void {
    writeJson(PREFIX + key, value);
  },
};
