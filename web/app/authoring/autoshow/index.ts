// Shows generated from a song analysis.
export { envelopeCurve, type EnvelopeShaping, type EnvelopeSource } from './envelope';
export { generateAutoShow, type AutoShowOptions, type AutoShowResult, type AutoShowLabels } from './generate';
export { STYLE_PRESETS, type AutoShowStyle, type StylePreset } from './presets';
export { seededRandom, mulberry32, weightedPick } from './random';
