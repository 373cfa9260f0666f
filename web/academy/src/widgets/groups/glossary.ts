import { registerGroup } from '../registry';

registerGroup('glossary', ['GlossaryGrid'], () => import('../glossary/GlossaryGrid'));
