import { registerGroup } from '../registry';

registerGroup('scan', ['ScanExplainer'], () => import('../scan/ScanExplainer'));
