// Shared set-up of every test file. Waiting helpers (waitFor, findBy…) bound a hang, never a
// speed: a widget's module compiled on first import can take seconds on two busy cores.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 30_000 });
