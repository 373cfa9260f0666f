// The inputs of the timeline view: tracks with their clips, keys, annotations and automation lanes,
// and the tempo, markers, loop and snapping settings. Times are milliseconds from the show's start.
import type { BezierHandles, CurveShape } from '../../../../app/authoring/model/schema';

export interface TimelineTempo {
  bpm: number;
  offsetMs: number;
  beatsPerBar: number;
}

export interface TimelineMarker {
  id: string;
  t: number;
  endT?: number;
  label: string;
  color: string;
}

export interface TimelineLoop {
  start: number;
  end: number;
  enabled: boolean;
}

/** A lane point's segment shape: the show model's shapes, or a Bézier timing curve. */
export type LaneShape = CurveShape | 'bezier';

export interface LanePoint {
  t: number;
  v: number;
  shape: LaneShape;
  /** Control points of a Bézier segment; a `bezier` point without them uses the standard ease-in-out. */
  cp?: BezierHandles;
}

export interface TimelineLane {
  id: string;
  name: string;
  color: string;
  points: LanePoint[];
  min?: number;
  max?: number;
  defaultValue?: number;
  height?: number;
  formatValue?: (v: number) => string;
}

export interface TimelineClip {
  id: string;
  start: number;
  end: number;
  color: string;
  label: string;
  sublabel?: string;
  fadeIn?: number;
  fadeOut?: number;
  muted?: boolean;
  locked?: boolean;
  derived?: boolean;
  linked?: boolean;
  warning?: boolean;
  envelope?: LanePoint[];
  ticks?: number;
}

export interface TimelineKey {
  id: string;
  t: number;
  color?: string;
  shape?: 'diamond' | 'circle' | 'square';
  locked?: boolean;
}

export type AnnotationTone = 'warning' | 'danger' | 'info';

export const ANNOTATION_COLORS: Record<AnnotationTone, string> = {
  warning: '#ffb020',
  danger: '#ff5263',
  info: '#5cc8ff',
};

export interface TimelineAnnotation {
  id: string;
  t: number;
  endT?: number;
  tone: AnnotationTone;
  label: string;
}

export interface TimelineTrack {
  id: string;
  name: string;
  color: string;
  height?: number;
  subtitle?: string;
  muted?: boolean;
  solo?: boolean;
  locked?: boolean;
  collapsed?: boolean;
  showLanes?: boolean;
  folderId?: string;
  dragGroup?: string;
  lanes?: TimelineLane[];
  clips: TimelineClip[];
  keys?: TimelineKey[];
  annotations?: TimelineAnnotation[];
}

export interface TimelineFolder {
  id: string;
  name: string;
  color: string;
  collapsed?: boolean;
}

export type SnapTarget = 'beat' | 'bar' | 'marker' | 'clip';
export type SnapSetting = 'off' | SnapTarget | readonly SnapTarget[];

/** The visible time window: the time at the left edge, the zoom and the width of the time area. */
export interface TimelineView {
  startMs: number;
  pxPerMs: number;
  width: number;
}
