// One prop alone on the showroom stage, for the prop and effect screens: spinning with its type's
// moving preset when asked and it has one, else hanging still and turning slowly.
import { useCallback, useEffect, useMemo, useRef } from 'react';
import type { PropProfile } from '../../authoring/props/profile';
import { clampShowTimeUs, type ShowHandle } from '../engine/engineWasm';
import type { StageDeviceSpec } from '../rig/deviceRig';
import type { ParamValue } from '../rig/presets';
import { DEFAULT_PRESET_BY_TYPE } from '../rig/presets';
import { rainbowColours } from './stageMath';
import { StageView, type StageTime, type StageViewHandle } from './StageView';

export interface PropPreview3DProps {
  profile: PropProfile;
  spinning?: boolean;
  /** Colours from this show; without one a moving rainbow. */
  handle?: ShowHandle | null;
  /** The show time in ms to draw; without one the preview's own clock. */
  clockMs?: () => number;
  className?: string;
  testId?: string;
  ariaLabel?: string;
  onFirstFrame?: (backend: string) => void;
}

/** A preview's one device at the preview's place, with this motion preset; a still poi hangs down. */
export function previewSpec(
  profile: PropProfile,
  id: string,
  motionPresetId: string,
  motionParams?: Record<string, ParamValue>,
): StageDeviceSpec {
  const still = motionPresetId === 'static' || motionPresetId === 'builtin:static';
  const hangs = still && (profile.type === 'poi' || profile.type === 'visual_poi');
  return {
    id,
    profile,
    stage: {
      position: [0, 1.2, 0],
      rotationDeg: hangs ? [0, 0, -90] : 0,
      motionPresetId: still ? 'builtin:static' : motionPresetId,
      ...(motionParams !== undefined ? { motionParams } : {}),
    },
  };
}

/** The preview's single device: moving when asked and the type has a moving default preset. */
export function previewDevice(profile: PropProfile, spinning: boolean): { device: StageDeviceSpec; moving: boolean } {
  const preset = DEFAULT_PRESET_BY_TYPE[profile.type];
  const moving = spinning && !!preset && preset !== 'static';
  return { moving, device: previewSpec(profile, 'preview', moving ? `builtin:${preset}` : 'builtin:static') };
}

/** Keeps a preview's camera on its device: at the first frame, shortly after, and on every resize
 *  of the box. */
export function usePreviewFocus(deviceId: string, onFirstFrame?: (backend: string) => void) {
  const view = useRef<StageViewHandle>(null);
  const box = useRef<HTMLDivElement>(null);
  const focus = useCallback(() => view.current?.focusDevice(deviceId), [deviceId]);
  const first = useCallback(
    (backend: string) => {
      focus();
      setTimeout(focus, 250);
      onFirstFrame?.(backend);
    },
    [focus, onFirstFrame],
  );
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => focus());
    ro.observe(el);
    return () => ro.disconnect();
  }, [focus]);
  return { view, box, first };
}

/** The colour source of the preview: the show's frame at the clamped time, or the rainbow. */
export function previewColours(handle: ShowHandle | null | undefined, clockMs: (() => number) | undefined) {
  return (_id: string, tUs: number, out: Uint8Array) => {
    if (handle && !handle.closed) {
      const t = clockMs ? clockMs() * 1000 : tUs;
      const frame = handle.render8(clampShowTimeUs(t, handle.durationMs));
      out.fill(0);
      out.set(frame.subarray(0, Math.min(frame.length, out.length)));
      return;
    }
    rainbowColours(out.length / 3, tUs / 1e6, out);
  };
}

export function PropPreview3D(props: PropPreview3DProps) {
  const { device, moving } = useMemo(
    () => previewDevice(props.profile, props.spinning ?? false),
    [props.profile, props.spinning],
  );
  const devices = useMemo(() => [device], [device]);
  const start = useRef(performance.now());
  const time = useMemo<StageTime>(
    () => ({ getShowTimeUs: () => (performance.now() - start.current) * 1000, playing: true }),
    [],
  );
  const getColors = useMemo(() => previewColours(props.handle, props.clockMs), [props.handle, props.clockMs]);
  const { view, box, first } = usePreviewFocus('preview', props.onFirstFrame);
  return (
    <div ref={box} className={props.className} style={{ width: '100%', height: '100%' }}>
      <StageView
        ref={view}
        devices={devices}
        time={time}
        getColors={getColors}
        quality="medium"
        lighting="showroom"
        trails={moving ? 'eye' : 'off'}
        autoRotate={!moving}
        camera="free"
        onFirstFrame={first}
        testId={props.testId ?? 'prop-preview-3d'}
        ariaLabel={props.ariaLabel}
      />
    </div>
  );
}
