import { registerGroup } from '../registry';

registerGroup('props', ['PropViewer', 'PropBuilderSandbox'], () => import('../props/PropWidgets'));
