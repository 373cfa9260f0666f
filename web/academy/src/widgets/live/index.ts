// The show-day widgets by name, and the logic they share with the tools and the tests.
export { SyncDiagram, SyncSim } from './SyncWidgets';
export { LatencyCalibration } from './LatencyCalibration';
export { NetworkChooser, TroubleshootTree } from './Decisions';
export { StagehandMockup } from './StagehandMockup';
export { TimecodeVisualiser } from './TimecodeVisualiser';
export { JamStagehandDemo } from './JamStagehandDemo';
export { OscConsole } from './OscConsole';
export { StatusDecoder } from './StatusDecoder';
export { RunbookCard } from './RunbookCard';
export { SyncFilter } from '../../../../app/explore/tools/syncFilter';
export { artTimeCode, toSmpte } from './timecode';
export { gridBeats, nextBoundaryMs, sceneShowTime } from './jam';
export { encodeOsc, parseLine, parseOsc } from './osc';
export { STATUSES, TREES } from './statuses';
