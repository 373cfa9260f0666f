import { registerGroup } from '../registry';

registerGroup('board', ['BoardDiagram'], () => import('../board/BoardDiagram'));
