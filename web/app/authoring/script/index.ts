// Lumascript in the page: the bytecode, its verifier and the reference interpreter.
export * from './bytecode';
export { verifyScriptBlob, type ScriptVerdict } from './verify';
export { renderScript, type RenderScriptOptions, type ScriptPaletteStop } from './render';
