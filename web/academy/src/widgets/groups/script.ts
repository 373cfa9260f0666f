import { registerGroup } from '../registry';

registerGroup('script', ['ScriptPlayground', 'ScriptBuiltins', 'ScriptSnippets'], () => import('../script'));
