// The show compiler and its byte formats, as one import for the screens.
export * from './lfsb';
export * from './bundle';
export * from './zip';
export * from './encode';
export * from './pictures';
export * from './choreo';
export * from './choreoEvaluator';
export * from './compile';
export { tempoKnots, beatPositionAt, bpmAt } from '../timeline/tempo';
