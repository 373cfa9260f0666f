import { registerGroup } from '../registry';

registerGroup('compile pipeline', ['CompilePipeline'], () => import('../pipeline/CompilePipeline'));
