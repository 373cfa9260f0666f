// Shared set-up of every test file. Waiting helpers (waitFor, findBy…) bound a hang, never a
// speed: a widget's module compiled on first import can take seconds on two busy cores.
// A file that runs in plain node has no DOM to render into and does without the testing library,
// which would otherwise be loaded into each such file's module graph.
if (typeof document !== 'undefined') {
  const { configure } = await import('@testing-library/react');
  configure({ asyncUtilTimeout: 30_000 });
}

// A module, for the await above.
export {};
