// Lumascript in the page: the bytecode, its verifier, the reference interpreter and the compiler.
export * from './bytecode';
export { verifyScriptBlob, type ScriptVerdict } from './verify';
export { renderScript, type RenderScriptOptions, type ScriptPaletteStop } from './render';
export { compileScript, scriptControlValue, type CompileResult, type ScriptControl, type ScriptCost } from './compile';
export { SNIPPETS, type ScriptSnippet } from './snippets';
export type { Diagnostic, Severity } from './diagnostics';
