import { registerGroup } from '../registry';

registerGroup('wiring', ['WiringDiagram', 'DoubleSidedPoi', 'ParallelBranches'], () => import('../wiring/Wiring'));
