// Starter shows: finished shows with their own synthesised songs, for users without music.
export { buildStarterShow, ownRig, type StarterOptions, type StarterShow } from './build';
export {
  FONT_CHARS,
  hsv,
  renderCount,
  renderHeart,
  renderRainbowWave,
  renderStar,
  renderText,
  toPng,
} from './pictures';
export { applyRigLayout, layoutRig, propsFromRoster, seededIds, type RosterEntry } from './rig';
export { encodeWav, SONG_SAMPLE_RATE, synthSong, synthTemplateSong } from './song';
export { STARTER_TEMPLATES, getStarterTemplate, type StarterTemplate } from './templates';
