// What the widgets build on, in one place: the card, the controls, the clock and player, the demo
// project, the checksums, the picture builders and the views.
export { WidgetCard } from './WidgetCard';
export {
  ControlGrid,
  RangeControl,
  SegmentedChoice,
  SelectChoice,
  Stat,
  Stats,
  rangeText,
  type ChoiceOption,
  type RangeControlProps,
  type StatTone,
} from './controls';
export { DemoClock } from './DemoClock';
export { DemoPlayer, useDemoPlayer, type AssetMap, type PlayerState } from './DemoPlayer';
export { builtinProfile, demoProject, type DemoLayer } from './demoProject';
export { crc32, fnv1a32 } from './checksums';
export { pictureAsset, testCard, textPicture, TEXT_COLOURS } from './pictures';
export { PropStage, type PropStageProps, type ShowClock } from './PropStage';
export { StripView, type StripDevice, type StripViewProps } from './StripView';
export { drawThumbnail, type ThumbnailOptions, type ThumbnailView } from './thumbnail';
export { displayLevel } from './gamma';
export { useParentWidth } from './parentWidth';
