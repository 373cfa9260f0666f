import { registerGroup } from '../registry';

registerGroup('power', ['PowerBudget', 'ChargeCurrent'], () => import('../power/Power'));
