import { registerGroup, type WidgetModule } from '../registry';

registerGroup('sync', ['SyncDiagram', 'SyncSim'], () => import('../live/SyncWidgets'));
registerGroup('latency', ['LatencyCalibration'], () => import('../live/LatencyCalibration'));
registerGroup('decisions', ['NetworkChooser', 'TroubleshootTree'], () =>
  import('../live/Decisions').then((m) => m as unknown as WidgetModule),
);
registerGroup('mock-up', ['StagehandMockup'], () => import('../live/StagehandMockup'));
registerGroup('timecode', ['TimecodeVisualiser'], () =>
  import('../live/TimecodeVisualiser').then((m) => m as unknown as WidgetModule),
);
registerGroup('jam', ['JamStagehandDemo'], () => import('../live/JamStagehandDemo'));
registerGroup('runbook', ['RunbookCard'], () =>
  import('../live/RunbookCard').then((m) => m as unknown as WidgetModule),
);
registerGroup('OSC console', ['OscConsole'], () =>
  import('../live/OscConsole').then((m) => m as unknown as WidgetModule),
);
registerGroup('status', ['StatusDecoder'], () => import('../live/StatusDecoder'));
