import { registerGroup } from '../registry';

registerGroup('timeline', ['MiniTimeline', 'EnvelopeDemo'], () => import('../timeline/TimelineWidgets'));
