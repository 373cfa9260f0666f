// The script group: the playground, the table of built-ins and the snippet gallery.
import './script.css';
export { ScriptBuiltins } from './ScriptBuiltins';
export { ScriptPlayground } from './ScriptPlayground';
export { ScriptSnippets } from './ScriptSnippets';
