// The single-prop preview of the help pages: one prop on the showroom stage, its colours from the
// widget (a demo player's frames), at the widget's clock when it hangs still.
import { useCallback, useMemo, useRef, type ReactNode } from 'react';
import type { ParamValue } from '../../../app/explore/rig/presets';
import type { PropProfile } from '../../../app/authoring/props/profile';
import { previewSpec, usePreviewFocus } from '../../../app/explore/stage/PropPreview3D';
import type { GetColors } from '../../../app/explore/stage/stageFrame';
import { StageView, type StageTime } from '../../../app/explore/stage/StageView';

export interface ShowClock {
  getShowTimeUs(): number;
}

export interface PropStageProps {
  profile: PropProfile;
  getColors: GetColors;
  clock?: ShowClock | null;
  motionPresetId?: string;
  motionParams?: Record<string, ParamValue>;
  autoRotate?: boolean;
  lighting?: 'stage' | 'showroom';
  className?: string;
  overlay?: ReactNode;
  deviceId?: string;
}

const isStatic = (id: string) => id === 'static' || id === 'builtin:static';

export function PropStage(props: PropStageProps) {
  const deviceId = props.deviceId ?? 'preview';
  const presetId = props.motionPresetId ?? 'static';
  const still = isStatic(presetId);
  const paramsKey = JSON.stringify(props.motionParams ?? null);
  const devices = useMemo(
    () => [previewSpec(props.profile, deviceId, presetId, props.motionParams)],
    // The key stands for the parameters: a new object with the same values keeps the device.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [props.profile, deviceId, presetId, paramsKey],
  );

  const live = useRef(props);
  live.current = props;
  const start = useRef(performance.now());
  const time = useMemo<StageTime>(() => {
    const clock = props.clock;
    if (still && clock) return { getShowTimeUs: () => clock.getShowTimeUs(), playing: true };
    return { getShowTimeUs: () => (performance.now() - start.current) * 1000, playing: true };
  }, [still, props.clock]);
  const getColors = useCallback<GetColors>(
    (_id, tUs, out, inputs) => live.current.getColors(deviceId, tUs, out, inputs),
    [deviceId],
  );

  const { view, box, first } = usePreviewFocus(deviceId);

  return (
    <div ref={box} className={props.className ?? 'viewport viewport-3d'}>
      <StageView
        ref={view}
        devices={devices}
        time={time}
        getColors={getColors}
        quality="medium"
        lighting={props.lighting ?? 'showroom'}
        trails={still ? 'off' : 'eye'}
        autoRotate={props.autoRotate ?? true}
        camera="free"
        onFirstFrame={first}
        testId="prop-stage"
        ariaLabel={props.profile.name}
      />
      {props.overlay !== undefined && props.overlay !== null && <div className="viewport-overlay">{props.overlay}</div>}
    </div>
  );
}
