import { registerGroup } from '../registry';

registerGroup('parts list', ['BomBuilder'], () => import('../partslist/BomBuilder'));
