// The music, automatic-show and choreography widgets and what they offer to other modules.
export {
  AutoShowDemo,
  BeatAnalysis,
  CurveBaker,
  EaseCurves,
  HeroShow,
  MiniChoreo,
  TrickLab,
  VtgPairs,
} from './MusicWidgets';
export { useAudioPlayer } from './audio';
export { autoShowRig, cueSheet, miniChoreoProject, vtgLeft } from './rules';
export { demoSong, useSong } from './song';
